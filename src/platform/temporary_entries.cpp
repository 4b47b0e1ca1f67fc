#include "platform/temporary_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>

#include "platform/file_system.h"

namespace vantrel::platform {

namespace {

constexpr char kTemporarySuffix[] = ".vantrel-part";
constexpr std::size_t kRandomLength = 6;
constexpr char kRandomCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTemporaryNameTries = 100;

bool SameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in the open folder is the file open as `fd`.
bool NameIsStill(int dirFd, const std::string& name, int fd) {
    struct stat opened {
    }, named{};
    return fstat(fd, &opened) == 0 && fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameEntry(opened, named);
}

bool TryLock(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Removes what a work folder holds (entries only: none holds folders of its own).
void EmptyFolder(int folderFd) {
    UniqueFd lister(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lister.valid())
        return;
    FolderListing listing(lister.get());
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (listing.Next(&name, &type)) unlinkat(folderFd, name.c_str(), type == DT_DIR ? AT_REMOVEDIR : 0);
}

}  // namespace

std::string TemporaryNameFor(const std::string& name) {
    // Seeded once per thread from the kernel: a system call per file would cost more than the
    // copy of a small file's name is worth. O_EXCL, not the randomness, makes the name safe.
    thread_local std::mt19937_64 generator = [] {
        std::uint64_t seed = 0;
        if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
            seed = static_cast<std::uint64_t>(getpid()) ^ static_cast<std::uint64_t>(time(nullptr));
        }
        return std::mt19937_64(seed);
    }();
    std::uint64_t random = generator();
    std::string suffix = ".";
    for (std::size_t i = 0; i < kRandomLength; ++i, random >>= 8)
        suffix += kRandomCharacters[(random & 0xFF) % (sizeof kRandomCharacters - 1)];
    suffix += kTemporarySuffix;
    std::size_t keep = name.size();
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (keep > room) {
        keep = room;
        // Do not end inside a UTF-8 sequence: back off over continuation bytes and their lead.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + name.substr(0, keep) + suffix;
}

bool IsTemporaryName(const std::string& name) {
    const std::size_t suffixLength = sizeof kTemporarySuffix - 1;
    const std::size_t tail = 1 + kRandomLength + suffixLength;  // ".XXXXXX.vantrel-part"
    if (name.size() < 2 + tail || name[0] != '.' ||
        name.compare(name.size() - suffixLength, suffixLength, kTemporarySuffix) != 0)
        return false;
    const std::size_t dot = name.size() - tail;
    if (name[dot] != '.')
        return false;
    for (std::size_t i = dot + 1; i < dot + 1 + kRandomLength; ++i) {
        if (std::strchr(kRandomCharacters, name[i]) == nullptr || name[i] == '\0')
            return false;
    }
    return true;
}

int HoldNewTemporary(int dirFd, const std::string& name, int fd) {
    // Between the entry's making and this lock another job's clean-up may have taken it for a
    // leftover: then it holds the lock, or has already removed the name. Where the file system
    // has no such locks (NFS without them), the entry is used unheld: no clean-up can take its
    // lock either, so none removes it.
    if (!TryLock(fd) && errno == EWOULDBLOCK)
        return EEXIST;
    return NameIsStill(dirFd, name, fd) ? 0 : EEXIST;
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : parentFd_(std::exchange(other.parentFd_, -1)),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)) {}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    if (this != &other) {
        Remove();
        parentFd_ = std::exchange(other.parentFd_, -1);
        name_ = std::move(other.name_);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

int WorkFolder::Make(int parentFd, const std::string& forName) {
    Remove();
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::string name = TemporaryNameFor(forName);
        if (mkdirat(parentFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        UniqueFd fd(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                continue;  // taken away at once: another name
            const int error = errno;
            unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
            return error;
        }
        const int error = HoldNewTemporary(parentFd, name, fd.get());
        if (error == EEXIST)
            continue;
        if (error != 0) {
            unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
            return error;
        }
        parentFd_ = parentFd;
        name_ = std::move(name);
        fd_ = std::move(fd);
        return 0;
    }
    return EEXIST;
}

void WorkFolder::Remove() {
    if (!fd_.valid())
        return;
    EmptyFolder(fd_.get());
    if (NameIsStill(parentFd_, name_, fd_.get()))
        unlinkat(parentFd_, name_.c_str(), AT_REMOVEDIR);
    fd_.reset();
}

void RemoveLeftoverCopies(int folderFd) {
    FolderListing listing(folderFd);
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (listing.Next(&name, &type)) {
        if (!IsTemporaryName(name))
            continue;
        // Only this user's own: another user's are not ours to judge.
        struct stat st {};
        if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid())
            continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            // Links and special files are made in work folders; one of the form outside any is
            // an earlier version's leftover.
            unlinkat(folderFd, name.c_str(), 0);
            continue;
        }
        const bool folder = S_ISDIR(st.st_mode);
        UniqueFd fd(openat(folderFd, name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
        // Held: a living job's copy in the making. Not the entry that was looked at: gone or new.
        if (!fd.valid() || !TryLock(fd.get()) || !NameIsStill(folderFd, name, fd.get()))
            continue;
        if (folder) {
            EmptyFolder(fd.get());
            unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(folderFd, name.c_str(), 0);
        }
    }
}

}  // namespace vantrel::platform
