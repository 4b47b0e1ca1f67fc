#include "ui/help_window.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace vantrel::ui {

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent), browser_(new QTextBrowser(this)) {
    setObjectName("HelpWindow");
    setWindowTitle(parent != nullptr ? parent->windowTitle() : QString());
    QFile manual(":/vantrel/help/manual.html");
    browser_->setHtml(manual.open(QIODevice::ReadOnly) ? QString::fromUtf8(manual.readAll()) : QString());
    browser_->setOpenExternalLinks(true);  // the few addresses it names open in the browser
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(browser_);
    layout->addWidget(buttons);
    resize(720, 600);
}

HelpWindow* ShowHelp(QWidget* parent) {
    // Only a HelpWindow bears this name (the class has no meta-object of its own to look for).
    auto* help = static_cast<HelpWindow*>(parent->findChild<QDialog*>("HelpWindow", Qt::FindDirectChildrenOnly));
    if (help == nullptr)
        help = new HelpWindow(parent);
    help->show();
    help->raise();
    help->activateWindow();
    return help;
}

}  // namespace vantrel::ui
