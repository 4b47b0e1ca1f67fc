#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <set>

namespace vantrel::ui {

namespace {

constexpr int kClientWidth = 965;
constexpr int kClientHeight = 676;
constexpr int kStatusFieldWidths[3] = {300, 200, 400};

struct FontRule {
    const char* face;
    int points;
    int weight;
};

// Faces of the original design; where one is not installed the desktop's own font is used
// at the same size and weight.
FontRule RuleFor(FontSlot slot) {
    switch (slot) {
        case FontSlot::Title:
            return {"Segoe UI", 22, QFont::Bold};
        case FontSlot::Text:
            return {"Segoe UI", 10, QFont::Normal};
        case FontSlot::LargeButton:
            return {"Segoe UI Semibold", 14, QFont::DemiBold};
        case FontSlot::Label:
            return {"Segoe UI Semibold", 11, QFont::DemiBold};
        case FontSlot::Button:
            return {"Segoe UI", 12, QFont::Normal};
        case FontSlot::Option:
            return {"Segoe UI Semibold", 10, QFont::DemiBold};
        case FontSlot::Symbol:
        case FontSlot::Default:
            break;
    }
    return {"Segoe UI", 9, QFont::Normal};
}

// The way to a tree's selected folder open and the folder in view: again each time the tree
// has read a folder in the background, as the way may not have existed before.
void ShowSelection(QTreeView* tree) {
    const QModelIndex index = tree->currentIndex();
    if (!index.isValid())
        return;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        tree->expand(parent);
    tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// Alt+letters for captions, each its own and none of `taken`: a matching of captions to the
// letters they hold (the first letters of words tried first), so that every caption gets one
// wherever the letters allow it. Returns the captions with "&" before their letters.
QStringList WithAltLetters(const QStringList& captions, const QString& taken) {
    struct Candidate {
        QChar letter;
        qsizetype at;
    };
    std::vector<std::vector<Candidate>> candidates(static_cast<std::size_t>(captions.size()));
    for (qsizetype i = 0; i < captions.size(); ++i) {
        const QString& text = captions[i];
        for (const bool wordStarts : {true, false}) {
            for (qsizetype at = 0; at < text.size(); ++at) {
                const QChar letter = text[at].toLower();
                const bool wordStart = at == 0 || !text[at - 1].isLetterOrNumber();
                auto& list = candidates[static_cast<std::size_t>(i)];
                const bool listed = std::any_of(list.begin(), list.end(),
                                                [&](const Candidate& c) { return c.letter == letter; });
                if (letter >= 'a' && letter <= 'z' && !taken.contains(letter) && !listed &&
                    wordStart == wordStarts)
                    list.push_back({letter, at});
            }
        }
    }
    std::map<QChar, std::size_t> owner;                    // letter -> caption
    std::vector<qsizetype> chosen(candidates.size(), -1);  // caption -> position of its letter
    std::function<bool(std::size_t, std::set<QChar>&)> give = [&](std::size_t item, std::set<QChar>& seen) {
        for (const Candidate& c : candidates[item]) {
            if (!seen.insert(c.letter).second)
                continue;
            const auto held = owner.find(c.letter);
            if (held == owner.end() || give(held->second, seen)) {
                owner[c.letter] = item;
                chosen[item] = c.at;
                return true;
            }
        }
        return false;
    };
    for (std::size_t item = 0; item < candidates.size(); ++item) {
        std::set<QChar> seen;
        give(item, seen);
    }
    QStringList marked;
    for (qsizetype i = 0; i < captions.size(); ++i) {
        QString text = captions[i];
        const qsizetype at = chosen[static_cast<std::size_t>(i)];
        if (at >= 0)
            text.insert(at, '&');
        marked << text;
    }
    return marked;
}

}  // namespace

MainWindow::MainWindow(const app::KeyedTable& table) : table_(table) {
    setWindowTitle(Caption("Program_Name"));
    setWindowIcon(QIcon(":/vantrel/icons/256.png"));
    BuildMenu();
    BuildStatusBar();
    BuildGadgets();
    setAcceptDrops(true);
    // By default the client area of the table plus the menu and status bars; the layouts set
    // the least size, under which a control would be out of reach.
    resize(DefaultSize());
}

QSize MainWindow::DefaultSize() const {
    return {kClientWidth, kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height()};
}

QString MainWindow::Caption(const char* key) const {
    // Text keys and constants come from the table; anything else is a literal caption.
    const std::string text = table_.Find(key);
    return QString::fromStdString(text.empty() ? std::string(key) : text);
}

QFont MainWindow::FontFor(FontSlot slot) const {
    const FontRule rule = RuleFor(slot);
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains(rule.face))
        font.setFamily(rule.face);
    font.setPointSize(rule.points);
    font.setWeight(static_cast<QFont::Weight>(rule.weight));
    return font;
}

void MainWindow::BuildMenu() {
    struct Item {
        int event;
        const char* text;
        const char* shortcut;
    };
    const auto addMenu = [this](const char* title, std::initializer_list<Item> items) {
        QMenu* menu = menuBar()->addMenu(Caption(title));
        for (const Item& item : items) {
            if (item.event == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(Caption(item.text));
            if (item.shortcut[0] != '\0')
                action->setShortcut(QKeySequence(item.shortcut));
            action->setShortcutContext(Qt::WindowShortcut);
            const int event = item.event;
            connect(action, &QAction::triggered, this, [this, event] {
                if (onMenuEvent)
                    onMenuEvent(event);
            });
        }
    };
    addMenu("MEN00001", {{SaveConfigurationMenu, "MEN00020", "Ctrl+S"},
                         {OpenConfigurationMenu, "MEN00021", "Ctrl+O"},
                         {0, "", ""},
                         {QuitMenu, "MEN00002", "Ctrl+Q"}});
    // The shortcuts belong to the window: Ctrl+X, Ctrl+C and Ctrl+V raise 5, 4 and 6 wherever
    // the focus is.
    addMenu("MEN00100", {{CutMenu, "MEN00103", "Ctrl+X"},
                         {CopyMenu, "MEN00104", "Ctrl+C"},
                         {PasteMenu, "MEN00105", "Ctrl+V"}});
    addMenu("MEN00006", {{HelpMenu, "MEN00007", "F1"},
                         {WebMenu, "MEN00008", ""},
                         {MoreToolsMenu, "MEN00009", ""},
                         {0, "", ""},
                         {SignatureMenu, "MEN00034", ""},
                         {VersionCheckMenu, "MEN00035", ""},
                         {0, "", ""},
                         {AboutMenu, "MEN00010", ""}});
}

void MainWindow::BuildStatusBar() {
    // The fields keep their widths as long as the window is as wide as they are; narrower, they
    // share what there is.
    for (int field = 0; field < 3; ++field) {
        statusFields_[field] = new QLabel(this);
        statusFields_[field]->setMinimumWidth(kStatusFieldWidths[field] / 3);
        statusFields_[field]->setMaximumWidth(kStatusFieldWidths[field]);
        statusBar()->addWidget(statusFields_[field], kStatusFieldWidths[field]);
    }
    SetStatusField(0, Caption("Copyright_Short"));
}

void MainWindow::SetStatusField(int field, const QString& text) {
    statusFields_[field]->setText(text);
}

QString MainWindow::StatusField(int field) const {
    return statusFields_[field]->text();
}

void MainWindow::BuildGadgets() {
    auto* client = new QWidget(this);
    setCentralWidget(client);

    QWidget* header = nullptr;
    for (std::size_t i = 0; i < kGadgetCount; ++i) {
        const Gadget& gadget = kGadgets[i];
        const bool inHeader =
            gadget.id == TitleText || gadget.id == SubtitleText || gadget.id == DescriptionText;
        QWidget* widget = MakeGadget(gadget, inHeader ? header : client);
        widget->setObjectName(gadget.name);
        widget->setFont(FontFor(gadget.font));
        if (gadget.toolTip[0] != '\0')
            widget->setToolTip(Caption(gadget.toolTip));
        gadgets_[gadget.id] = widget;
        if (gadget.id == HeaderPanel)
            header = widget;
    }
    ArrangeGadgets(client);
    GiveAltLetters();
    gadgets_[DeviceTree]->hide();
    ConnectPathField(SourcePathField, SourceTree);
    ConnectPathField(TargetPathField, TargetTree);
    for (const GadgetId tree : {SourceTree, TargetTree}) {
        As<QTreeView>(tree)->viewport()->setAcceptDrops(true);
        As<QTreeView>(tree)->viewport()->installEventFilter(this);
    }
    for (const GadgetId id : {SourceTree, TargetTree, DeviceTree}) {
        auto* tree = qobject_cast<QAbstractItemView*>(gadgets_[id]);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tree, &QWidget::customContextMenuRequested, this, [this, id, tree](const QPoint& at) {
            if (onTreePopup)
                onTreePopup(id, tree->viewport()->mapToGlobal(at));
        });
    }
    gadgets_[CancelButton]->setEnabled(false);
    SelectCopyMode(0);
}

void MainWindow::GiveAltLetters() {
    // Letters the menu bar's titles do not use; the buttons a job needs choose first.
    QString taken;
    for (const QAction* menu : menuBar()->actions()) {
        const qsizetype at = menu->text().indexOf('&');
        if (at >= 0 && at + 1 < menu->text().size())
            taken += menu->text()[at + 1].toLower();
    }
    constexpr GadgetId kByImportance[] = {
        StartButton,        TestButton,          CancelButton,        CloseButton,      LogsButton,
        RecurseCheckBox,    OverwriteCheckBox,   ChangedOnlyCheckBox, VerifyCheckBox,   SortCheckBox,
        FilterCheckBox,     FilterButton,        CopyContentsOption,  CopyFolderOption, SourceBrowseButton,
        TargetBrowseButton, SourceDesktopButton, TargetDesktopButton};
    QStringList captions;
    for (const GadgetId id : kByImportance) captions << As<QAbstractButton>(id)->text();
    const QStringList marked = WithAltLetters(captions, taken);
    for (std::size_t i = 0; i < std::size(kByImportance); ++i)
        As<QAbstractButton>(kByImportance[i])->setText(marked[static_cast<qsizetype>(i)]);
}

QWidget* MainWindow::MakeGadget(const Gadget& gadget, QWidget* parent) {
    const QString caption = gadget.caption[0] == '\0' ? QString() : Caption(gadget.caption);
    switch (gadget.kind) {
        case GadgetKind::Image: {
            // 100 x 100; on a high-DPI display the large picture, scaled to the display.
            auto* image = new QLabel(parent);
            const qreal ratio = devicePixelRatioF();
            QPixmap logo(ratio > 1 ? ":/vantrel/logo-large.png" : ":/vantrel/logo.png");
            if (ratio > 1) {
                logo = logo.scaled(qRound(100 * ratio), qRound(100 * ratio), Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
                logo.setDevicePixelRatio(ratio);
            }
            image->setPixmap(logo);
            return image;
        }
        case GadgetKind::Panel: {
            auto* panel = new QFrame(parent);
            panel->setAutoFillBackground(true);
            QPalette palette = panel->palette();
            palette.setColor(QPalette::Window, Qt::white);
            palette.setColor(QPalette::WindowText, Qt::black);
            panel->setPalette(palette);
            return panel;
        }
        case GadgetKind::Text: {
            auto* text = new QLabel(gadget.id == ExitModeLabel ? caption + ":" : caption, parent);
            if (gadget.id == ExitModeLabel)
                text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (gadget.id == DescriptionText)
                text->setWordWrap(true);
            if (gadget.id == TitleText) {
                QPalette palette = text->palette();
                palette.setColor(QPalette::WindowText, QColor(43, 79, 133));
                text->setPalette(palette);
            }
            return text;
        }
        case GadgetKind::Combo: {
            auto* combo = new QComboBox(parent);
            if (gadget.id == SourceKindCombo) {
                combo->addItem(Caption("TXT00160"));
                combo->setCurrentIndex(0);
                connect(combo, &QComboBox::activated, this, [this] { GadgetEvent(SourceKindCombo); });
            } else {
                for (const char* key : {"TXT00185", "TXT00181", "TXT00182", "TXT00183", "TXT00184"})
                    combo->addItem(Caption(key));
                combo->setCurrentIndex(0);  // "Do nothing" until the settings say otherwise
            }
            return combo;
        }
        case GadgetKind::Button: {
            auto* button = new QPushButton(parent);
            if (gadget.font == FontSlot::Symbol) {
                // The theme's refresh icon stands for the symbol font's circular arrow.
                const QIcon icon =
                    QIcon::fromTheme("view-refresh", style()->standardIcon(QStyle::SP_BrowserReload));
                button->setIcon(icon);
            } else {
                button->setText(caption);
            }
            const int id = gadget.id;
            connect(button, &QPushButton::clicked, this, [this, id] { GadgetEvent(id); });
            return button;
        }
        case GadgetKind::FolderTree: {
            auto* tree = new QTreeView(parent);
            auto* model = new QFileSystemModel(tree);
            model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
            model->setRootPath("/");
            tree->setModel(model);
            for (int column = 1; column < model->columnCount(); ++column) tree->hideColumn(column);
            tree->setHeaderHidden(true);
            tree->setFrameShadow(QFrame::Sunken);
            // Once the way to the selected folder has been read in the background, show it.
            connect(model, &QFileSystemModel::directoryLoaded, tree, [tree] { ShowSelection(tree); });
            folderModels_[gadget.id] = model;
            return tree;
        }
        case GadgetKind::Tree: {
            auto* tree = new QTreeWidget(parent);
            tree->setHeaderHidden(true);
            // A double click reads a folder and opens it (onDeviceFolderDoubleClicked): the
            // tree's own toggle would shut it again straight after.
            tree->setExpandsOnDoubleClick(false);
            // The toolkit's own double click: no event is taken out of the queue to find it.
            connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
                if (onDeviceFolderDoubleClicked)
                    onDeviceFolderDoubleClicked(item);
            });
            tree->setRootIsDecorated(true);
            tree->setFrameShadow(QFrame::Sunken);
            return tree;
        }
        case GadgetKind::CheckBox: {
            auto* box = new QCheckBox(caption, parent);
            const int id = gadget.id;
            connect(box, &QCheckBox::toggled, this, [this, id] { GadgetEvent(id); });
            return box;
        }
        case GadgetKind::Option: {
            auto* option = new QRadioButton(caption, parent);
            const int id = gadget.id;
            connect(option, &QRadioButton::clicked, this, [this, id] {
                SelectCopyMode(id == CopyFolderOption ? 1 : 0);
                GadgetEvent(id);
            });
            return option;
        }
        case GadgetKind::Line: {
            auto* line = new QLineEdit(parent);
            line->setReadOnly(true);
            line->setFocusPolicy(Qt::NoFocus);  // read-only: the tab order passes it by
            return line;
        }
        case GadgetKind::PathField: {
            auto* field = new QLineEdit(parent);
            auto* folders = new QFileSystemModel(field);
            folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
            folders->setRootPath("/");
            auto* completer = new QCompleter(folders, field);
            completer->setCompletionMode(QCompleter::PopupCompletion);
            field->setCompleter(completer);
            field->setClearButtonEnabled(true);
            return field;
        }
        case GadgetKind::Progress: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(true);  // the job's figures, as the command line shows them
            bar->setFormat(QString());
            bar->setAlignment(Qt::AlignCenter);
            return bar;
        }
    }
    return new QWidget(parent);
}

void MainWindow::GadgetEvent(int id) {
    if (onGadgetEvent)
        onGadgetEvent(id);
}

QWidget* MainWindow::GadgetWidget(GadgetId id) const {
    const auto it = gadgets_.find(id);
    return it == gadgets_.end() ? nullptr : it->second;
}

void MainWindow::SelectCopyMode(int copyMode) {
    auto* contents = As<QRadioButton>(CopyContentsOption);
    auto* folder = As<QRadioButton>(CopyFolderOption);
    contents->setChecked(copyMode != 1);
    folder->setChecked(copyMode == 1);
    contents->setFont(FontFor(copyMode != 1 ? FontSlot::Option : FontSlot::Text));
    folder->setFont(FontFor(copyMode == 1 ? FontSlot::Option : FontSlot::Text));
}

MainWindow::~MainWindow() {
    // Closing the window takes the focus from a path field, whose editing then ends: it must not
    // read the folder trees of a window already half taken apart.
    for (const GadgetId id : {SourcePathField, TargetPathField}) {
        if (QWidget* field = GadgetWidget(id))
            field->disconnect(this);
    }
}

std::string MainWindow::FolderTreeText(GadgetId tree) const {
    const auto* view = As<QTreeView>(tree);
    const auto it = folderModels_.find(tree);
    if (view == nullptr || it == folderModels_.end() || !view->currentIndex().isValid())
        return "";
    return it->second->filePath(view->currentIndex()).toStdString();
}

void MainWindow::SetFolderTreeText(GadgetId tree, const std::string& path) {
    auto* view = As<QTreeView>(tree);
    const auto it = folderModels_.find(tree);
    if (view == nullptr || it == folderModels_.end())
        return;
    const QModelIndex index = it->second->index(QString::fromStdString(path));
    view->setCurrentIndex(index);
    wantedFolders_[tree] = index.isValid() ? it->second->filePath(index).toStdString() : std::string();
    ShowSelection(view);
    // Not there now (a disk not plugged in): shown and kept, never silently forgotten.
    unavailableFolders_[tree] = index.isValid() ? std::string() : path;
    if (!index.isValid() && !path.empty()) {
        auto* field = As<QLineEdit>(tree == SourceTree ? SourcePathField : TargetPathField);
        if (field != nullptr && !field->isReadOnly()) {
            field->setText(QString::fromStdString(path));
            MarkPathField(field, false);
        }
    }
}

std::string MainWindow::UnavailableFolder(GadgetId tree) const {
    const auto it = unavailableFolders_.find(tree);
    const auto* field = As<QLineEdit>(tree == SourceTree ? SourcePathField : TargetPathField);
    if (it == unavailableFolders_.end() || it->second.empty() || field == nullptr ||
        field->text().toStdString() != it->second)
        return "";
    return it->second;
}

std::string MainWindow::FolderToKeep(GadgetId tree) const {
    const std::string chosen = FolderTreeText(tree);
    return chosen.empty() ? UnavailableFolder(tree) : chosen;
}

void MainWindow::RevealHome(GadgetId treeId) {
    auto* tree = As<QTreeView>(treeId);
    const QModelIndex home = folderModels_.at(treeId)->index(QDir::homePath());
    if (!home.isValid())
        return;
    for (QModelIndex parent = home.parent(); parent.isValid(); parent = parent.parent()) tree->expand(parent);
    tree->expand(home);
    tree->scrollTo(home, QAbstractItemView::PositionAtTop);
}

void MainWindow::ConnectPathField(GadgetId fieldId, GadgetId treeId) {
    auto* field = As<QLineEdit>(fieldId);
    auto* tree = As<QTreeView>(treeId);
    QFileSystemModel* model = folderModels_.at(treeId);
    // The tree's selection shows in the field, whoever made it.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, field,
            [this, field, model](const QModelIndex& current) {
                if (field->isReadOnly())
                    return;  // a device is the source; the field shows its folder
                field->setText(current.isValid() ? model->filePath(current) : QString());
                MarkPathField(field, true);
            });
    // A path typed or pasted selects its folder; one that is no folder selects none, so that no
    // job starts for a folder other than the one the field shows.
    connect(field, &QLineEdit::editingFinished, this, [this, field, tree, treeId] {
        if (field->isReadOnly())
            return;  // it shows a device folder, which is chosen in the device's tree
        QString path = field->text().trimmed();
        if (path.startsWith("~/") || path == "~")
            path.replace(0, 1, QDir::homePath());
        const QFileInfo folder(path);
        const bool usable = !path.isEmpty() && folder.isDir();
        if (usable &&
            QDir::cleanPath(folder.absoluteFilePath()) != QString::fromStdString(FolderTreeText(treeId)))
            SetFolderTreeText(treeId, QDir::cleanPath(folder.absoluteFilePath()).toStdString());
        const QString typed = field->text();
        if (!usable)
            tree->setCurrentIndex({});
        field->setText(usable ? QDir::cleanPath(folder.absoluteFilePath()) : typed);
        MarkPathField(field, usable || path.isEmpty());
    });
}

void MainWindow::MarkPathField(QLineEdit* field, bool usable) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text,
                     usable ? QApplication::palette().color(QPalette::Text) : QColor(190, 0, 0));
    field->setPalette(palette);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

namespace {
std::vector<std::string> DroppedPaths(const QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}
}  // namespace

void MainWindow::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    if (onFilesDropped)
        onFilesDropped(DroppedPaths(event));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Drops on a folder tree's area choose that tree's folder.
    for (const GadgetId tree : {SourceTree, TargetTree}) {
        if (watched != As<QTreeView>(tree)->viewport())
            continue;
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            drop->acceptProposedAction();
            if (onFilesDroppedOnTree)
                onFilesDroppedOnTree(tree, DroppedPaths(drop));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Folders chosen before the window was shown (the saved settings) are chosen again once the
    // trees have read their first levels, or they would stay out of sight.
    for (const int delay : {200, 1000}) {
        // A timer of the window's own: it goes with the window, fired or not.
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
        timer->start(delay);
        connect(timer, &QTimer::timeout, this, [this, delay] {
            for (const GadgetId tree : {SourceTree, TargetTree}) {
                const std::string wanted = wantedFolders_[tree];
                if (!wanted.empty() && FolderTreeText(tree) == wanted)
                    SetFolderTreeText(tree, wanted);  // unless the user chose another meanwhile
                if (FolderTreeText(tree).empty())
                    RevealHome(tree);  // nothing chosen yet: the tree opens at home, not at /
                if (delay == 1000)
                    wantedFolders_[tree].clear();
            }
        });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace vantrel::ui
