#pragma once
// The entry list compiled into the program, generated at build time from resources/texts.tsv
// by tools/encipher_texts, and the key it was enciphered with.

#include <cstddef>

#include "app/keyed_table.h"

namespace vantrel::app {

// 40 ASCII letters and digits; the cipher works with these bytes followed by one NUL.
inline constexpr char kTableCipherKey[] = "Q7vRm2KxT9pLw4ZcN8bHs3JdF6gYa1UeV5kMo0Xi";

extern const StoredEntry kStoredEntries[];
extern const std::size_t kStoredEntryCount;

}  // namespace vantrel::app
