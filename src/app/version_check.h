#pragma once
// The online version check: the request the service gets, and what its answer means.

#include <string>

#include "app/keyed_table.h"

namespace vantrel::app {

// "Build_Nummer|version|status|nl|SortAddress": the build number, the version word (the second
// word of Version_Name), a one-character status field and the installation's identifier.
std::string VersionRequestText(const KeyedTable& table, const std::string& sortAddress);

// Version_Check + "?VERSION" + the request, enciphered (RC4 with Program_Short, then Base64).
std::string VersionCheckAddress(const KeyedTable& table, const std::string& sortAddress,
                                const std::string& serviceAddress);

enum class VersionOutcome { NoAnswer, Newer, Same, Older };

struct VersionAnswer {
    VersionOutcome outcome = VersionOutcome::NoAnswer;
    std::string offeredVersion;  // the answer's second field, blanks trimmed
};

// The answer's first line is "build,version": its build number is compared with ours as text.
VersionAnswer ReadVersionAnswer(const std::string& firstLine, const std::string& buildNumber);

}  // namespace vantrel::app
