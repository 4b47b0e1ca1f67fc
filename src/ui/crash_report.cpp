/*
 * Shows a crash report in a message box that offers to copy it. It works either through a given
 * MessageBoxes and copy function, or in a QApplication of its own that copies to the system
 * clipboard.
 */
#include "ui/crash_report.h"

#include <QApplication>
#include <QClipboard>

namespace vantrel::ui {

void ShowCrashReport(MessageBoxes& boxes, const app::KeyedTable& table, const std::string& report,
                     const std::function<void(const std::string&)>& copy) {
    if (boxes.Show(table.Find("TXT00325"), report + table.Find("TXT00324"), 0x134) == kAnswerYes)
        copy(report);
}

void ShowCrashReportWindow(int argc, char** argv, const app::KeyedTable& table, const std::string& report) {
    QApplication application(argc, argv);
    QtMessageBoxes boxes(nullptr);
    ShowCrashReport(boxes, table, report, [](const std::string& text) {
        QApplication::clipboard()->setText(QString::fromStdString(text));
    });
}

}  // namespace vantrel::ui
