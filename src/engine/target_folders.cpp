#include "engine/target_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_sharing.h"
#include "platform/temporary_entries.h"

namespace vantrel::engine {

namespace {

platform::UniqueFd OpenTargetRoot(const std::string& path, int* error) {
    *error = path.empty() ? ENOENT : 0;  // an empty path is a missing folder, never "/"
    return path.empty() ? platform::UniqueFd() : platform::OpenFolder(path, error);
}

}  // namespace

TargetFolders::TargetFolders(Options options)
    : options_(std::move(options)),
      chain_(OpenTargetRoot(options_.targetPath, &rootError_),
             [this](int parentFd, const std::string& name, const std::string& relative,
                    platform::UniqueFd* fd) { return OpenLevel(parentFd, name, relative, fd); }) {
    if (rootError_ != 0)
        return;
    const long nameMax = fpathconf(chain_.RootFd(), _PC_NAME_MAX);
    if (nameMax > 0)
        rootNameMax_ = nameMax;
    if (options_.subfolder.empty() && !options_.testMode) {
        ShareFolder(chain_.RootFd(), "");
        if (options_.removeLeftovers)
            platform::RemoveLeftoverCopies(chain_.RootFd());
    }
}

std::string TargetFolders::ChainPath(const std::string& relative) const {
    if (options_.subfolder.empty())
        return relative;
    return relative.empty() ? options_.subfolder : options_.subfolder + "/" + relative;
}

std::string TargetFolders::JobRelative(const std::string& chainRelative) const {
    if (options_.subfolder.empty())
        return chainRelative;
    return chainRelative.size() > options_.subfolder.size()
               ? chainRelative.substr(options_.subfolder.size() + 1)
               : std::string();
}

int TargetFolders::Open(const std::string& relative) {
    if (rootError_ != 0)
        return rootError_;
    return chain_.Open(ChainPath(relative));
}

int TargetFolders::CurrentFd() {
    int error = 0;
    return chain_.LevelFd(chain_.Depth(), &error);
}

int TargetFolders::AncestorFd(std::size_t up, int* error) {
    const std::size_t jobRootDepth = options_.subfolder.empty() ? 0 : 1;
    if (chain_.Depth() < jobRootDepth + up) {
        *error = ENOENT;
        return -1;
    }
    return chain_.LevelFd(chain_.Depth() - up, error);
}

platform::UniqueFd TargetFolders::OpenApart(const std::string& relative, int* error) const {
    *error = rootError_;
    if (rootError_ != 0)
        return platform::UniqueFd();
    platform::UniqueFd folder(openat(chain_.RootFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    *error = folder.valid() ? 0 : errno;
    for (const std::string& name : platform::PathNames(ChainPath(relative))) {
        if (!folder.valid())
            break;
        folder = platform::OpenFolderAt(folder.get(), name, error);
    }
    return folder;
}

long TargetFolders::NameMax() {
    const int fd = CurrentFd();
    const long nameMax = fd >= 0 ? fpathconf(fd, _PC_NAME_MAX) : -1;
    return nameMax > 0 ? nameMax : rootNameMax_;
}

int TargetFolders::OpenLevel(int parentFd, const std::string& name, const std::string& chainRelative,
                             platform::UniqueFd* fd) {
    const std::string relative = JobRelative(chainRelative);
    if (parentFd < 0) {
        // A test run below a folder still to be made: only a name too long can be foreseen.
        return static_cast<long>(name.size()) > rootNameMax_ ? ENAMETOOLONG : 0;
    }
    int error = 0;
    *fd = platform::OpenFolderAt(parentFd, name, &error);
    if (error == ENOENT && !options_.testMode && !finishing_) {
        const std::uint32_t mode = options_.newFolderMode ? options_.newFolderMode(relative) : 0755;
        // Made writable for the owner while the job fills it; its own bits come at the end.
        if (mkdirat(parentFd, name.c_str(), (mode | S_IRWXU) & 0777) == 0) {
            made_.insert(relative);
            if ((mode & S_IRWXU) != S_IRWXU)
                madeWidened_[relative] = mode & 07777;
        } else if (errno != EEXIST) {
            return errno;
        }
        *fd = platform::OpenFolderAt(parentFd, name, &error);
    } else if (error == ENOENT && options_.testMode) {
        return 0;  // to be made by the real run
    }
    if (error == ELOOP || error == ENOTDIR) {
        return ENOTDIR;  // a link or a file where a folder belongs is never followed
    }
    if (error != 0)
        return error;
    if (!options_.testMode && !finishing_) {
        ShareFolder(fd->get(), relative);
        if (options_.removeLeftovers && made_.count(relative) == 0)
            platform::RemoveLeftoverCopies(fd->get());
    }
    return 0;
}

void TargetFolders::ShareFolder(int fd, const std::string& relative) {
    // Decided as one step against every other job on the folder: whether it is written into,
    // and by whose bits it is held open.
    const platform::FolderStepLock step(fd);
    // Only the owner's jobs widen a folder's bits and put them back, so only they mark it:
    // another user's job (root's too) writes there whatever the owner's bits are, and must not
    // keep them from coming back.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid())
        return;
    platform::MarkWritingInto(fd);
    if (const auto made = madeWidened_.find(relative); made != madeWidened_.end()) {
        NoteWidened(fd, relative, made->second);  // so that its bits come even if this job dies
        madeWidened_.erase(made);
        return;
    }
    // A folder that was there keeps its bits, but one made read-only by an earlier run (from a
    // read-only source) must take this run's files: its owner may write while the job runs.
    if (const auto widened = platform::WidenedFrom(fd)) {
        // Another job, living or not, held it open: this one puts the bits back should it be
        // the last to leave.
        modesAtEnd_[relative] = *widened;
        notedOnFolder_.insert(relative);
        if ((st.st_mode & S_IRWXU) != S_IRWXU)
            fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
        return;
    }
    // Root needs no write bit.
    if (geteuid() == 0 || modesAtEnd_.count(relative) != 0 || (st.st_mode & S_IRWXU) == S_IRWXU)
        return;
    if (fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0)
        NoteWidened(fd, relative, st.st_mode & 07777);
}

void TargetFolders::NoteWidened(int fd, const std::string& relative, std::uint32_t mode) {
    modesAtEnd_[relative] = mode;
    if (platform::NoteWidenedFrom(fd, mode) == 0)
        notedOnFolder_.insert(relative);
}

void TargetFolders::SetModeAtEnd(const std::string& relative, std::uint32_t mode, int fd) {
    const platform::FolderStepLock step(fd);
    NoteWidened(fd, relative, mode);
}

void TargetFolders::FinishModes() {
    finishing_ = true;
    // This job writes nowhere any more: its marks go first, so that two jobs ending together
    // do not each leave the bits to the other.
    if (rootError_ == 0) {
        (void)chain_.Open("");
        platform::UnmarkWritingInto(chain_.RootFd());
    }
    // Deepest first: a parent that loses its search bit would hide its children.
    std::vector<std::pair<std::string, std::uint32_t>> ordered(modesAtEnd_.begin(), modesAtEnd_.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::count(a.first.begin(), a.first.end(), '/') + !a.first.empty() >
               std::count(b.first.begin(), b.first.end(), '/') + !b.first.empty();
    });
    for (const auto& [relative, mode] : ordered) {
        if (Open(relative) != 0)
            continue;
        const int fd = CurrentFd();
        if (fd < 0)
            continue;
        const platform::FolderStepLock step(fd);
        if (!step.mayGoOn())
            continue;  // another job holds the folder: the note stays for the next one
        platform::UnmarkWritingInto(fd);
        // Another job still writes there: the last one to leave puts the bits back. Where the
        // folder holds no note, no other job knows the bits: they come back now.
        if (notedOnFolder_.count(relative) != 0 && platform::OthersWriteInto(fd))
            continue;
        const std::optional<std::uint32_t> noted = platform::WidenedFrom(fd);
        if (!noted && notedOnFolder_.count(relative) != 0)
            continue;  // put back already by another job that left after this one came
        // The note goes first: without its write bit the folder takes no change of its
        // extended attributes from its owner.
        platform::ForgetWidened(fd);
        fchmod(fd, noted.value_or(mode));
    }
    modesAtEnd_.clear();
}

}  // namespace vantrel::engine
