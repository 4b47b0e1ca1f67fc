#pragma once
// Folders below one root folder, reached by relative paths ("", "a", "a/b") one level at a time:
// each level is opened relative to its parent's descriptor, never by a full path. So a link
// put where a folder belongs is never followed, a folder swapped for a link between two looks
// is noticed, and paths longer than PATH_MAX are no limit.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vantrel::platform {

// Splits a relative path at "/" into its names; "" has none.
std::vector<std::string> PathNames(const std::string& relative);

class FolderChain {
  public:
    // Opens the folder `name` in the open folder `parentFd`, whose relative path below the root
    // is `relative` + its own name; `parentFd` is -1 where the parent does not exist (a test
    // run's folder still to be made). Returns 0 and sets *fd (-1 allowed: the folder does not
    // exist and is not to be made), or returns errno.
    using LevelOpener =
        std::function<int(int parentFd, const std::string& name, const std::string& relative, UniqueFd* fd)>;

    FolderChain(UniqueFd root, LevelOpener opener);

    int RootFd() const { return root_.get(); }

    // Makes `relative` the open path, keeping the levels it shares with the one open before.
    // Returns 0 or the errno of the first level that could not be opened.
    [[nodiscard]] int Open(const std::string& relative);

    // The number of levels of the open path (0: the root itself).
    std::size_t Depth() const { return levels_.size(); }
    // The descriptor of level `depth` of the open path (0: the root); -1 for a folder that does
    // not exist. A level closed to save descriptors is opened again. Sets *error on failure.
    int LevelFd(std::size_t depth, int* error);

  private:
    struct Level {
        std::string name;
        std::string relative;
        UniqueFd fd;
        bool open = false;  // the opener was asked and fd is its answer (-1: does not exist)
    };
    int OpenLevel(std::size_t index);
    // Closes the shallowest open levels but `keep` and the deepest while too many are open.
    void CloseShallowLevels(std::size_t keep);

    UniqueFd root_;
    LevelOpener opener_;
    std::vector<Level> levels_;
};

}  // namespace vantrel::platform
