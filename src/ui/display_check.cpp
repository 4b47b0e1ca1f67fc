/*
 * Decides, before Qt picks a display, whether a window can open. DisplayAvailable reads
 * QT_QPA_PLATFORM: for xcb it probes the X server; for any other named platform except wayland it
 * answers yes without probing; for wayland or an unset variable it tries the Wayland socket and
 * then X.
 */
#include "ui/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vantrel::ui {

namespace {

// An unset variable and one set to nothing both give "", so callers need test only empty().
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// An X server that accepts the connection (and its authorisation).
bool XDisplayAnswers() {
    if (Variable("DISPLAY").empty())
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answered = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answered;
}

// A Wayland compositor listening on its socket ($WAYLAND_DISPLAY, in $XDG_RUNTIME_DIR unless
// it is a path).
bool WaylandDisplayAnswers() {
    std::string socketPath = Variable("WAYLAND_DISPLAY");
    if (socketPath.empty())
        return false;
    // A bare name is joined to the runtime folder, e.g. "wayland-0" under "/run/user/1000" gives
    // "/run/user/1000/wayland-0".
    if (socketPath[0] != '/')
        socketPath = Variable("XDG_RUNTIME_DIR") + "/" + socketPath;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the closing NUL, so a path as long as the array is refused.
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return answered;
}

}  // namespace

bool DisplayAvailable() {
    const std::string platform = Variable("QT_QPA_PLATFORM");
    // rfind(prefix, 0) == 0 tests for a prefix: "xcb" and "xcb:..." both match.
    if (platform.rfind("xcb", 0) == 0)
        return XDisplayAnswers();
    if (!platform.empty() && platform.rfind("wayland", 0) != 0)
        return true;
    return WaylandDisplayAnswers() || XDisplayAnswers();
}

}  // namespace vantrel::ui
