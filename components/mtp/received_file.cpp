/*
 * Writes a received file so that it gains the target's name only when complete. The constructor
 * opens an unnamed O_TMPFILE file in the target's folder, or failing that a named temporary from
 * kReceivePattern. Publish closes the file and then links or renames it onto the target. The
 * destructor closes it and, unless it was published, removes a named temporary.
 */
#include "received_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "component_support.h"

namespace vantrel::component {

ReceivedFile::ReceivedFile(const std::string& target) : target_(target) {
    // The folder keeps its trailing slash: "/a/b.jpg" gives "/a/". A bare "b.jpg" gives rfind
    // npos, which plus one is 0, so the folder is empty and "." is opened.
    folder_ = target.substr(0, target.rfind('/') + 1);
    fd_ = open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return;
    std::vector<char> name(folder_.begin(), folder_.end());
    name.insert(name.end(), kReceivePattern, kReceivePattern + sizeof kReceivePattern);  // with its NUL
    // mkostemps fills in the pattern's placeholder characters that come before its last
    // kReceivePatternSuffix characters.
    fd_ = mkostemps(name.data(), kReceivePatternSuffix, O_CLOEXEC);
    if (fd_ < 0) {
        openError_ = errno;
        return;
    }
    temporary_ = name.data();
}

ReceivedFile::~ReceivedFile() {
    if (fd_ >= 0)
        close(fd_);
    if (!published_ && !temporary_.empty())
        unlink(temporary_.c_str());
}

int ReceivedFile::Publish() {
    if (fd_ < 0)
        return openError_;
    // The file is linked before closing because the /proc/self/fd path needs the descriptor still
    // open.
    const int linkError = temporary_.empty() ? LinkUnnamed() : 0;
    const int closeError = close(fd_) != 0 ? errno : 0;
    fd_ = -1;
    if (linkError != 0)
        return linkError;
    if (closeError != 0) {
        if (temporary_.empty())
            unlink(target_.c_str());  // linked in, but its last write failed
        return closeError;            // a temporary name goes with the destructor
    }
    if (!temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0)
        return errno;
    published_ = true;
    return 0;
}

int ReceivedFile::LinkUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    // A file is there: linked under a fresh temporary name, then renamed over it in one step.
    std::random_device random;
    // Up to 100 fresh names are tried; only EEXIST moves on to the next, and running out of
    // attempts returns EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = kReceivePattern;
        for (char& c : name) {
            if (c == 'X')
                c = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        }
        const std::string temporary = folder_ + name;
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        if (rename(temporary.c_str(), target_.c_str()) != 0) {
            const int error = errno;
            unlink(temporary.c_str());
            return error;
        }
        return 0;
    }
    return EEXIST;
}

}  // namespace vantrel::component
