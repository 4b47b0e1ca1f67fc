/*
 * Builds the modal filter dialog and converts between stored filter texts (terms separated by TAB)
 * and editor lines, one term a line. Each editor pairs with an any/all radio pair. EditFilters
 * makes the window on the stack and blocks in exec(). Result reads the widgets at any moment, and
 * the accepted signal copies it into the caller's FilterTexts, so Cancel and Escape leave that
 * object untouched.
 */
#include "ui/filter_window.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace vantrel::ui {

namespace {
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

std::string FilterTextAsLines(const std::string& terms) {
    std::string lines;
    // Each TAB becomes a newline and every other character stays: "a\tb" gives "a\nb".
    for (const char c : terms) lines += c == '\t' ? std::string("\n") : std::string(1, c);
    return lines;
}

std::string LinesAsFilterText(const std::string& lines) {
    std::string terms;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only the CR of a CR LF pair is dropped, so "a\r\nb" gives "a\tb"; a lone CR is kept as
        // text.
        if (lines[i] == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n')
            continue;  // CR LF is one line end
        terms += lines[i] == '\n' ? '\t' : lines[i];
    }
    // Leading and trailing TABs go, while inner empty lines stay as double TABs: "\na\n\nb\n"
    // gives "a\t\tb". Empty input, or input made only of TABs, gives "".
    const std::size_t start = terms.find_first_not_of('\t');
    if (start == std::string::npos)
        return "";
    // find_last_not_of cannot be npos here, because start already found a character that is not a
    // TAB.
    return terms.substr(start, terms.find_last_not_of('\t') - start + 1);
}

FilterWindow::FilterWindow(QWidget* mainWindow, const app::KeyedTable& t, FilterTexts& filters)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(Q(t.Find("TXT00132") + " - " + t.Find("Program_Name")));
    setFixedSize(640, 560);  // on a 768-pixel screen at 125 % too, title bar included
    setModal(true);
    const auto text = [this](const std::string& caption, int x, int y, int w, int h, int points,
                             bool semibold) {
        // Every widget is parented to the dialog, so Qt deletes it with the window.
        auto* label = new QLabel(Q(caption), this);
        label->setGeometry(x, y, w, h);
        QFont font = label->font();
        font.setPointSize(points);
        font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
        label->setFont(font);
        label->setWordWrap(true);
        return label;
    };
    const auto editor = [this](const std::string& content, int y) {
        auto* edit = new QPlainTextEdit(Q(FilterTextAsLines(content)), this);
        edit->setGeometry(20, y, 600, 130);
        edit->setTabChangesFocus(true);  // terms are one a line: Tab moves on to the next control
        return edit;
    };
    // "AND" exactly combines all terms; any other text (even "and") any of them.
    const auto options = [&](const std::string& combination, int y) {
        auto* any = new QRadioButton(Q(t.Find("TXT00135")), this);
        auto* all = new QRadioButton(Q(t.Find("TXT00136")), this);
        any->setGeometry(20, y, 290, 20);
        all->setGeometry(320, y, 290, 20);
        auto* group = new QButtonGroup(this);
        group->addButton(any);
        group->addButton(all);
        (combination == "AND" ? all : any)->setChecked(true);
        // Only the "all" button is kept. The button group makes the pair exclusive, so "any" is
        // exactly "all" unchecked.
        return all;
    };
    text(t.Find("TXT00131"), 20, 20, 400, 25, 11, true);
    text(t.Find("TXT00133"), 20, 60, 600, 20, 10, false);
    include_ = editor(filters.FilterInclude, 85);
    includeAnd_ = options(filters.OptionInclude, 220);
    text(t.Find("TXT00134"), 20, 255, 600, 20, 10, false);
    exclude_ = editor(filters.FilterExclude, 280);
    excludeAnd_ = options(filters.OptionExclude, 415);
    text(t.Find("TXT00137") + "\n" + t.Find("TXT00138"), 20, 450, 600, 40, 9, false);
    auto* cancel = new QPushButton(Q(t.Find("TXT00111")), this);
    cancel->setObjectName("CancelButton");
    cancel->setGeometry(430, 510, 90, 30);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OkButton");
    ok->setGeometry(530, 510, 90, 30);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Cancel precedes OK in the tab order, matching their places from left to right.
    setTabOrder(cancel, ok);
    // Only OK keeps what was typed; Escape (QDialog's reject) leaves the filters as they were.
    connect(this, &QDialog::accepted, this, [this, &filters] { filters = Result(); });
}

FilterTexts FilterWindow::Result() const {
    FilterTexts result;
    result.FilterInclude = LinesAsFilterText(include_->toPlainText().toStdString());
    // The stored option is "AND" when the all button is checked and "OR" otherwise.
    result.OptionInclude = includeAnd_->isChecked() ? "AND" : "OR";
    result.FilterExclude = LinesAsFilterText(exclude_->toPlainText().toStdString());
    result.OptionExclude = excludeAnd_->isChecked() ? "AND" : "OR";
    return result;
}

void EditFilters(QWidget* mainWindow, const app::KeyedTable& table, FilterTexts& filters) {
    FilterWindow window(mainWindow, table, filters);
    window.exec();
}

}  // namespace vantrel::ui
