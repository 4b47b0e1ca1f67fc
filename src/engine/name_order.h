#pragma once
// The order in which folders are copied and, with "sort", the files of a folder: by name,
// ascending, without regard to case. Case is folded for all of Unicode (Ä and ä are one
// letter); after folding, names compare by code point. Bytes that are not UTF-8 compare as
// themselves, after every character.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::engine {

// The code point at text[at] with its case folded (Unicode simple folding: "Ä" is "ä"), and in
// *length how many bytes it took. A byte that does not start a well-formed sequence stands for
// itself above every code point (0x110000 + byte): such names still sort, and still match
// byte for byte.
char32_t CaseFoldedAt(std::string_view text, std::size_t at, std::size_t* length);

// A name as case-folded characters (its odd bytes as themselves): two names a case-insensitive
// file system takes for one give the same.
std::u32string FoldCase(std::string_view text);

bool LessCaseInsensitive(std::string_view a, std::string_view b);

// Sorts paths or names with LessCaseInsensitive; stable, so names equal but for case keep
// their listing order. A folder's path always comes before its subfolders' paths.
void SortCaseInsensitive(std::vector<std::string>& texts);

// Sorts records that have a `name` by it, the same way.
template <typename Record>
void SortByName(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return LessCaseInsensitive(a.name, b.name); });
}

}  // namespace vantrel::engine
