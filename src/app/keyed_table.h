#pragma once
// The one table of product constants (Program_Name, Settings_File, ...) and interface texts
// (TXT00nnn, MEN00nnn). It is filled from the enciphered entry list compiled into the program
// and deciphered once at start-up; after that every value is plain text.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantrel::app {

struct StoredEntry {
    const char* key;
    const char* stored;  // Base64 of the enciphered UTF-8 value
};

class KeyedTable {
  public:
    // Adds every (key, stored value) pair; values stay enciphered until DecipherAll.
    void Fill(const StoredEntry* entries, std::size_t count);
    // Replaces every value by its plain text.
    void DecipherAll(std::string_view cipherKey);

    // The value of a key. A missing key yields "" and is added with an empty value, so the
    // table must not be shared with another thread that may look up a missing key.
    std::string Lookup(const std::string& key);
    // Like Lookup, but never changes the table: safe from any thread once start-up is done.
    std::string Find(std::string_view key) const;

    std::size_t size() const { return values_.size(); }

  private:
    std::unordered_map<std::string, std::string> values_;
};

// The program's table: the compiled entry list, filled and deciphered.
KeyedTable LoadProgramTable();

}  // namespace vantrel::app
