/*
 * Case is folded one character at a time straight from the UTF-8 bytes, so comparing two names
 * needs no decoded copy of either. FoldCase collects those characters into one string.
 * LessCaseInsensitive walks both names side by side with them, and SortCaseInsensitive
 * stable-sorts with that order.
 */
#include "engine/name_order.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "engine/utf8.h"

namespace vantrel::engine {

char32_t CaseFoldedAt(std::string_view text, std::size_t at, std::size_t* length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        *length = 1;
        return lead >= 'A' && lead <= 'Z' ? static_cast<char32_t>(lead + 32) : lead;
    }
    *length = Utf8SequenceLength(text, at);
    if (*length == 0) {
        *length = 1;
        return 0x110000 + lead;
    }
    // The lead byte keeps only its payload bits (0x1F for two bytes, 0x0F for three, 0x07 for
    // four); for example, "Ä" is C3 84: 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x04 = 0xC4, which
    // folds to 0xE4.
    char32_t code = lead & (0x7F >> *length);
    for (std::size_t i = 1; i < *length; ++i) code = (code << 6) | (byte(at + i) & 0x3F);
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(code), U_FOLD_CASE_DEFAULT));
}

std::u32string FoldCase(std::string_view text) {
    std::u32string folded;
    folded.reserve(text.size());
    for (std::size_t at = 0, length = 0; at < text.size(); at += length)
        folded += CaseFoldedAt(text, at, &length);
    return folded;
}

bool LessCaseInsensitive(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t lengthA = 0, lengthB = 0;
        const char32_t x = CaseFoldedAt(a, i, &lengthA);
        const char32_t y = CaseFoldedAt(b, j, &lengthB);
        if (x != y)
            return x < y;
        i += lengthA;
        j += lengthB;
    }
    // Only a proper prefix is less ("ab" before "abc"), so equal names give false both ways, as
    // the sort's ordering needs.
    return i == a.size() && j < b.size();
}

void SortCaseInsensitive(std::vector<std::string>& texts) {
    std::stable_sort(texts.begin(), texts.end(),
                     [](const std::string& a, const std::string& b) { return LessCaseInsensitive(a, b); });
}

}  // namespace vantrel::engine
