#pragma once
// Message boxes with the flag values of the program's texts (0x30 warning with OK, 0x24
// question with Yes/No, 0x44 information with Yes/No, 0x34 warning with Yes/No, 0x40
// information with OK, 0x134 warning with Yes/No and No the default). One small interface, so
// tests can answer and read what was shown.

#include <string>

class QWidget;

namespace vantrel::ui {

constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;
constexpr int kAnswerOk = 1;

class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // Shows the box and returns the answer (kAnswerYes, kAnswerNo or kAnswerOk).
    virtual int Show(const std::string& title, const std::string& text, int flags) = 0;
};

// The real boxes, over the given window.
class QtMessageBoxes : public MessageBoxes {
  public:
    explicit QtMessageBoxes(QWidget* parent) : parent_(parent) {}
    int Show(const std::string& title, const std::string& text, int flags) override;

  private:
    QWidget* parent_;
};

// A start refused before the window exists: said on stderr, and in a box where someone can
// answer it (not on the offscreen platform, which has no screen).
void RefuseStart(const std::string& title, const std::string& text);

}  // namespace vantrel::ui
