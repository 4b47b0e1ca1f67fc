#pragma once
// Where a user's files live, by the XDG base-directory rules. Every folder text ends with "/";
// one that cannot be determined is "".

#include <string>

namespace vantrel::platform {

std::string HomeFolder();
std::string ConfigHome();  // $XDG_CONFIG_HOME, else ~/.config/
std::string CacheHome();   // $XDG_CACHE_HOME, else ~/.cache/
// The user's runtime folder: the one the system's login manager keeps for the user
// (`systemRuntimeRoot` + the user id, "/run/user/1000/"), the same for a start from the desktop,
// from cron or through su; else $XDG_RUNTIME_DIR. Either only when it is the user's own folder
// with mode 0700 (as the XDG rules require), else "": a folder others can write to must not hold
// the program's locks and socket.
std::string RuntimeHome(const std::string& systemRuntimeRoot = "/run/user/");
std::string DesktopFolder();
std::string DocumentsFolder();
// The folder of the running executable.
std::string ExecutableFolder();

// Creates one folder level for this user alone (mode 0700); an existing one is used as it
// is. Returns 0 or errno.
int CreateFolderLevel(const std::string& path);
// The same for every missing level of an absolute path, from the top down. Returns 0 or the
// errno of the first level that could not be made.
int CreateFolderPath(const std::string& path);

// Creates a folder only this user may use (mode 0700) and checks an existing one: it must be
// a real folder owned by this user that nobody else can write to. Returns 0 or errno (EPERM
// when the existing folder fails the check).
int CreatePrivateFolder(const std::string& path);

}  // namespace vantrel::platform
