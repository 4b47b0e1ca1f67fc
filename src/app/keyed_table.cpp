/*
 * Holds product constants and interface texts in a hash map keyed by name. LoadProgramTable fills
 * it from the compiled entry list and deciphers each value in place, once, before any lookup.
 */
#include "app/keyed_table.h"

#include "app/stored_entries.h"
#include "app/table_cipher.h"

namespace vantrel::app {

void KeyedTable::Fill(const StoredEntry* entries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Plain assignment: a key listed twice keeps its last stored value.
        values_[entries[i].key] = entries[i].stored;
    }
}

void KeyedTable::DecipherAll(std::string_view cipherKey) {
    for (auto& [key, value] : values_) {
        value = DecipherTableValue(value, cipherKey);
    }
}

// operator[] inserts an empty value for a missing key, which is why this method is not const.
std::string KeyedTable::Lookup(const std::string& key) {
    return values_[key];
}

std::string KeyedTable::Find(std::string_view key) const {
    const auto it = values_.find(std::string(key));
    return it == values_.end() ? std::string() : it->second;
}

KeyedTable LoadProgramTable() {
    KeyedTable table;
    table.Fill(kStoredEntries, kStoredEntryCount);
    table.DecipherAll(kTableCipherKey);
    return table;
}

}  // namespace vantrel::app
