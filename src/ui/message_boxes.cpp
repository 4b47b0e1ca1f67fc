/*
 * Shows the program's texts in Qt message boxes. The flag value's 0xF0 bits pick the icon and its
 * 0x0F bits the buttons, and the answer comes back as kAnswerYes, kAnswerNo or kAnswerOk.
 * RefuseStart prints to stderr before any box.
 */
#include "ui/message_boxes.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace vantrel::ui {

int QtMessageBoxes::Show(const std::string& title, const std::string& text, int flags) {
    QMessageBox box(parent_);
    box.setWindowTitle(QString::fromStdString(title));
    // The texts use CR LF between lines.
    box.setText(QString::fromStdString(text).replace("\r\n", "\n"));
    // The icon: for example, 0x134 & 0xF0 is 0x30, a warning. Any unlisted value shows no icon.
    switch (flags & 0xF0) {
        case 0x30:
            box.setIcon(QMessageBox::Warning);
            break;
        case 0x20:
            box.setIcon(QMessageBox::Question);
            break;
        case 0x40:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    const bool yesNo = (flags & 0x0F) == 0x04;
    if (yesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Bit 0x100 makes No the default button, so Enter on a 0x134 box answers No.
        box.setDefaultButton((flags & 0x100) != 0 ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    // An OK box returns kAnswerOk however it was closed.
    if (!yesNo)
        return kAnswerOk;
    return answer == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
}

void RefuseStart(const std::string& title, const std::string& text) {
    std::string shown = text;
    // Stderr gets LF line ends. The box gets the original text, which Show converts itself.
    for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "\n");
    std::fprintf(stderr, "%s: %s\n", title.c_str(), shown.c_str());
    if (QGuiApplication::platformName() != "offscreen")
        QtMessageBoxes(nullptr).Show(title, text, 0x30);
}

}  // namespace vantrel::ui
