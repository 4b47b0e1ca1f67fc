/*
 * Works out a user's folders from the environment, the passwd entry and ~/.config/user-dirs.dirs,
 * and creates folders with mode 0700. Each lookup returns a path ending in "/", or "" when nothing
 * usable is found. WithSlash leaves "" as it is, so an unknown folder passes through as "".
 * UserDir and the base-directory functions build on HomeFolder. The runtime and private-folder
 * checks test ownership and mode through lstat, so a symbolic link never passes them.
 */
#include "platform/user_folders.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace vantrel::platform {

namespace {

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// An XDG variable counts only when it holds an absolute path.
std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? WithSlash(value) : std::string();
}

// A folder named in ~/.config/user-dirs.dirs ("XDG_DESKTOP_DIR="$HOME/Desktop"").
std::string UserDir(const char* key, const char* fallback) {
    // With no home folder the answer is "". Otherwise it is the first line whose key matches and
    // whose quoted value is absolute once a leading $HOME is replaced, and failing that home +
    // fallback. With home "/home/u/", "$HOME/Desktop" gives "/home/u/Desktop/", and a bare "$HOME"
    // gives the home folder itself.
    const std::string home = HomeFolder();
    if (home.empty())
        return "";
    std::ifstream in(ConfigHome() + "user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        // A line must start with key=" and end in a quote; anything else, including comment lines,
        // is skipped.
        if (line.rfind(prefix, 0) != 0 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        if (!value.empty() && value[0] == '/')
            return WithSlash(value);
    }
    return home + fallback;
}

}  // namespace

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return WithSlash(home);
    // When HOME is unset or not absolute, the passwd entry of the real user id supplies the
    // folder.
    const passwd* user = getpwuid(getuid());
    return user != nullptr && user->pw_dir != nullptr ? WithSlash(user->pw_dir) : std::string();
}

std::string ConfigHome() {
    const std::string xdg = FromEnvironment("XDG_CONFIG_HOME");
    const std::string home = HomeFolder();
    return !xdg.empty() ? xdg : home.empty() ? "" : home + ".config/";
}

std::string CacheHome() {
    const std::string xdg = FromEnvironment("XDG_CACHE_HOME");
    const std::string home = HomeFolder();
    return !xdg.empty() ? xdg : home.empty() ? "" : home + ".cache/";
}

namespace {

// Because lstat is used, a symbolic link is rejected even if it points to a suitable folder. The
// folder must belong to the real user and grant nothing to group or others.
bool IsPrivateFolderOfUser(const std::string& folder) {
    struct stat st {};
    return !folder.empty() && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

// The system root is tried first, so every way of starting sees the same folder. XDG_RUNTIME_DIR
// is only the second choice and must pass the same check.
std::string RuntimeHome(const std::string& systemRuntimeRoot) {
    const std::string system = WithSlash(systemRuntimeRoot + std::to_string(getuid()));
    if (IsPrivateFolderOfUser(system))
        return system;
    const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR");
    return IsPrivateFolderOfUser(runtime) ? runtime : "";
}

std::string DesktopFolder() {
    // Where the desktop's folder does not exist (a server, a fresh account), the home folder.
    const std::string desktop = UserDir("XDG_DESKTOP_DIR", "Desktop/");
    struct stat st {};
    return stat(desktop.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? desktop : HomeFolder();
}

std::string DocumentsFolder() {
    return UserDir("XDG_DOCUMENTS_DIR", "Documents/");
}

std::string ExecutableFolder() {
    char path[PATH_MAX];
    // One byte of the buffer is left unused, and readlink adds no terminator, so n alone bounds
    // the text. "/opt/a/bin/app" gives "/opt/a/bin/".
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string text(path, static_cast<std::size_t>(n));
    return text.substr(0, text.rfind('/') + 1);
}

int CreateFolderLevel(const std::string& path) {
    // 0700, as the XDG base-directory rules ask: settings and logs name every file copied.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

// Makes each prefix that ends at a "/" found after the first character, so the leading "/" is
// never made itself. "/a/b/c" makes "/a", "/a/b", then "/a/b/c". For "/a/b/" the walk ends with
// "/a/b" already made.
int CreateFolderPath(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (const int error = CreateFolderLevel(path.substr(0, slash)))
            return error;
    }
    return path.empty() || path.back() == '/' ? 0 : CreateFolderLevel(path);
}

int CreatePrivateFolder(const std::string& path) {
    // Unlike CreateFolderLevel, an existing entry is checked. Only group and other write bits fail
    // it; read and search bits for others do not.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    // The program loads a library from this folder: it must be ours alone.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return EPERM;
    }
    return 0;
}

}  // namespace vantrel::platform
