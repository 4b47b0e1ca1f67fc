#pragma once
// UTF-8 checks for names: a Linux file name is a byte string and need not be valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::engine {

// Length of the well-formed UTF-8 sequence at text[at] (1..4), or 0 when the bytes there are
// not one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

bool IsValidUtf8(std::string_view text);

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string LossyUtf8(std::string_view text);

}  // namespace vantrel::engine
