#pragma once
// What a job keeps of a target folder that may not tell names apart by case (FAT, exFAT, a
// case-folding ext4 folder): the files it made there, never to be replaced by another name; in a
// test run the names it would make; with "only new and changed files" the names as the folder
// spells them, since a file is unchanged only under its own spelling.

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/name_order.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"

namespace vantrel::engine {

struct FoldingNames {
    // Looks at the open folder (-1: one still to be made, which holds nothing).
    void Look(int folderFd, bool spellingsNeeded) {
        if (folderFd < 0 || !platform::MayFoldCase(folderFd))
            return;
        made = std::make_unique<platform::MadeInFolder>(&FoldCase);
        if (spellingsNeeded)
            spelledNames = platform::NamesIn(folderFd);
    }
    bool HoldsAsSpelled(const std::string& name) const {
        return !spelledNames || spelledNames->count(name) != 0;
    }
    // In a test run: true for a second name the folder folds onto one the job would write.
    bool ForeseenClash(const std::string& name) const {
        return made != nullptr && !foreseenNames.insert(FoldCase(name)).second;
    }

    std::unique_ptr<platform::MadeInFolder> made;  // only where the folder may fold case
    mutable std::unordered_set<std::u32string> foreseenNames;
    std::optional<std::unordered_set<std::string>> spelledNames;
};

}  // namespace vantrel::engine
