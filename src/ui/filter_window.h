#pragma once
// The filter window: the include and exclude terms, one a line, and how each list combines.
// It edits the filter texts the job reads; while it is open the main window takes no input.

#include <QDialog>

#include <string>

#include "app/keyed_table.h"
#include "ui/job_control.h"

class QPlainTextEdit;
class QRadioButton;

namespace vantrel::ui {

// A filter text (terms separated by TAB) as editor lines, and back: line ends become TABs,
// and TABs at both ends go (an empty last line adds no empty term).
std::string FilterTextAsLines(const std::string& terms);
std::string LinesAsFilterText(const std::string& lines);

class FilterWindow : public QDialog {
  public:
    // Edits `filters`: OK stores the edits there; Escape closes the window and changes nothing.
    FilterWindow(QWidget* mainWindow, const app::KeyedTable& table, FilterTexts& filters);
    // The edits, as they stand now.
    FilterTexts Result() const;

    QPlainTextEdit* includeEditor() const { return include_; }
    QPlainTextEdit* excludeEditor() const { return exclude_; }
    QRadioButton* includeAll() const { return includeAnd_; }
    QRadioButton* excludeAll() const { return excludeAnd_; }

  private:
    QPlainTextEdit* include_ = nullptr;
    QPlainTextEdit* exclude_ = nullptr;
    QRadioButton* includeAnd_ = nullptr;
    QRadioButton* excludeAnd_ = nullptr;
};

// Opens the filter window over the main window and waits until it is closed: with OK the
// edits are stored.
void EditFilters(QWidget* mainWindow, const app::KeyedTable& table, FilterTexts& filters);

}  // namespace vantrel::ui
