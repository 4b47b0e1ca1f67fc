#pragma once
// The program's manual in a window of its own (Help > Help, F1): HTML shipped inside the
// program, shown without a browser or a network.

#include <QDialog>

class QTextBrowser;

namespace vantrel::ui {

class HelpWindow : public QDialog {
  public:
    explicit HelpWindow(QWidget* parent);
    QTextBrowser* browser() const { return browser_; }

  private:
    QTextBrowser* browser_;
};

// Shows the manual: the one help window of `parent`, made on first use, raised when open.
HelpWindow* ShowHelp(QWidget* parent);

}  // namespace vantrel::ui
