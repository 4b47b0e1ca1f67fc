#pragma once
// The folders a job writes into, below the target folder: made and opened one level at a time,
// each relative to its parent and never through a link. A folder the job makes gets its
// source's bits (kept writable for the owner until the job ends); a folder that was there
// keeps its own bits, and is made writable for the owner only while the job needs it. Other
// jobs may write into the same folders at once: the bits are put back by the last to leave.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/folder_chain.h"

namespace vantrel::engine {

class TargetFolders {
  public:
    struct Options {
        std::string targetPath;        // the existing target folder, as the user named it
        std::string subfolder;         // copy mode 1: the source folder's own name, made below it
        bool testMode = false;         // nothing is made or changed; folders to be made are noted
        bool removeLeftovers = false;  // remove earlier jobs' temporary copies from folders written into
        // The permission bits a new folder gets (its source's), by its path below the job's root.
        std::function<std::uint32_t(const std::string& relative)> newFolderMode;
    };

    explicit TargetFolders(Options options);

    // 0 when the target folder itself could be opened, else its errno.
    int RootError() const { return rootError_; }

    // Makes the folder `relative` (below the job's root: "" is the root) the current one,
    // opening or making every level on the way. Returns 0 or errno: ENOTDIR where a link or a
    // file stands in place of a folder, ENAMETOOLONG where a name is too long to be made.
    [[nodiscard]] int Open(const std::string& relative);

    // The current folder's descriptor; -1 in a test run for a folder that is still to be made.
    int CurrentFd();
    // The descriptor of the current folder's ancestor `up` levels above it (0: the folder
    // itself), as long as that lies within the job; -1 and *error set on failure.
    int AncestorFd(std::size_t up, int* error);
    // The longest name the current folder takes.
    long NameMax();
    // A descriptor of its own of the existing folder `relative`, opened from the job's root one
    // level at a time and never through a link; the current folder stays as it is.
    [[nodiscard]] platform::UniqueFd OpenApart(const std::string& relative, int* error) const;

    // True when this job made the folder.
    bool Made(const std::string& relative) const { return made_.count(relative) != 0; }
    // Asks for `mode` to be given to the open folder `fd` (at `relative`) at the end of the job,
    // after its files; noted on the folder, so a later job gives it should this one die.
    void SetModeAtEnd(const std::string& relative, std::uint32_t mode, int fd);

    // Gives every folder whose bits were held open for the job its own bits, deepest first,
    // where no other job still writes into it (the last one to leave does).
    void FinishModes();

  private:
    int OpenLevel(int parentFd, const std::string& name, const std::string& chainRelative,
                  platform::UniqueFd* fd);
    // Marks the open folder as written into by this job, and holds it open for the owner where
    // its bits would refuse the job's files.
    void ShareFolder(int fd, const std::string& relative);
    void NoteWidened(int fd, const std::string& relative, std::uint32_t mode);
    std::string ChainPath(const std::string& relative) const;
    std::string JobRelative(const std::string& chainRelative) const;

    Options options_;
    int rootError_ = 0;
    long rootNameMax_ = 255;
    platform::FolderChain chain_;
    std::set<std::string> made_;                        // by path below the job's root
    std::map<std::string, std::uint32_t> modesAtEnd_;   // likewise
    std::map<std::string, std::uint32_t> madeWidened_;  // made with the owner's rwx its source lacks
    std::set<std::string> notedOnFolder_;               // whose bits to come are noted on the folder itself
    bool finishing_ = false;
};

}  // namespace vantrel::engine
