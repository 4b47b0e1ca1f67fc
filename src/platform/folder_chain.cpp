/*
 * Keeps a chain of open folder descriptors for one relative path below a root, each level opened
 * by the caller's opener relative to its parent's descriptor. Open moves the chain to a new path
 * and keeps the leading levels both paths share. LevelFd hands out a level's descriptor through
 * OpenLevel, reopening it on demand. CloseShallowLevels then caps how many descriptors stay open.
 */
#include "platform/folder_chain.h"

namespace vantrel::platform {

namespace {
// Descriptors one chain keeps open at most: the deepest levels, where a walk in path order
// spends its time. A deeper tree gets its upper levels opened again when they are needed.
constexpr std::size_t kMaxOpenLevels = 24;
}  // namespace

// Empty names from doubled, leading or trailing slashes are dropped: "a//b/" gives "a" and "b".
std::vector<std::string> PathNames(const std::string& relative) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        if (slash > start)
            names.push_back(relative.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

FolderChain::FolderChain(UniqueFd root, LevelOpener opener)
    : root_(std::move(root)), opener_(std::move(opener)) {}

int FolderChain::Open(const std::string& relative) {
    const std::vector<std::string> names = PathNames(relative);
    std::size_t common = 0;
    // With "a/b/c" open, opening "a/d" keeps one level, drops "b" and "c", and opens only "d",
    // with relative "a/d".
    while (common < levels_.size() && common < names.size() && levels_[common].name == names[common]) {
        ++common;
    }
    levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(common), levels_.end());
    for (std::size_t i = common; i < names.size(); ++i) {
        Level level;
        level.name = names[i];
        level.relative = i == 0 ? names[i] : levels_[i - 1].relative + "/" + names[i];
        levels_.push_back(std::move(level));
        if (const int error = OpenLevel(i)) {
            // On failure the chain keeps only the levels opened so far, which are a prefix of the
            // requested path.
            levels_.pop_back();
            return error;
        }
        CloseShallowLevels(i);
    }
    return 0;
}

int FolderChain::LevelFd(std::size_t depth, int* error) {
    *error = 0;
    if (depth == 0)
        return root_.get();
    Level& level = levels_[depth - 1];
    if (!level.open) {
        *error = OpenLevel(depth - 1);
        if (*error != 0)
            return -1;
        CloseShallowLevels(depth - 1);
    }
    return level.fd.get();
}

int FolderChain::OpenLevel(std::size_t index) {
    int error = 0;
    // The parent of levels_[index] is depth index. A closed parent is reopened first, so reopening
    // works up to the first open level or the root.
    const int parentFd = LevelFd(index, &error);
    if (error != 0)
        return error;
    Level& level = levels_[index];
    UniqueFd fd;
    error = opener_(parentFd, level.name, level.relative, &fd);
    if (error != 0)
        return error;
    level.fd = std::move(fd);
    level.open = true;
    return 0;
}

void FolderChain::CloseShallowLevels(std::size_t keep) {
    std::size_t open = 0;
    for (const Level& level : levels_) open += level.fd.valid() ? 1 : 0;
    for (std::size_t i = 0; open > kMaxOpenLevels && i + 1 < levels_.size(); ++i) {
        if (i != keep && levels_[i].fd.valid()) {
            levels_[i].fd.reset();
            levels_[i].open = false;
            --open;
        }
    }
}

}  // namespace vantrel::platform
