#pragma once
// Whether the window can open. Qt ends the process (abort) when the display it picks cannot be
// opened, so the program asks first: a display that answers (X11 or Wayland), or another
// platform chosen for Qt (offscreen, vnc, ...), which Qt opens without one.

namespace vantrel::ui {

bool DisplayAvailable();

}  // namespace vantrel::ui
