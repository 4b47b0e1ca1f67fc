/*
 * Parses a tab-separated text table into PlainEntry records and stops at the first bad line.
 * ReadTextsTsv reads line by line, skips blank and # lines, and splits each line into a key and a
 * value. It checks the key with IsKeyCharacter and expands the value with Unescape, then checks
 * the value's size, UTF-8, NUL bytes and duplicate keys. On failure, error gets "path:line:
 * message", and entries keeps what was appended before that line.
 */
#include "texts_tsv.h"

#include <fstream>
#include <set>

#include "engine/utf8.h"

namespace vantrel::tools {

namespace {

bool IsKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Expands only \n, \r, \t and \\; any other escape, or a lone backslash at the end, returns false
// with value partly filled. For example, "a\tb" becomes a, TAB, b.
bool Unescape(const std::string& raw, std::string* value) {
    value->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            *value += raw[i];
            continue;
        }
        if (++i == raw.size()) {
            return false;
        }
        switch (raw[i]) {
            case 'n':
                *value += '\n';
                break;
            case 'r':
                *value += '\r';
                break;
            case 't':
                *value += '\t';
                break;
            case '\\':
                *value += '\\';
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

bool ReadTextsTsv(const std::string& path, std::vector<PlainEntry>* entries, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be opened";
        return false;
    }
    std::set<std::string> seen;
    std::string line;
    // Counts every physical line, including skipped ones, so messages match the file's line
    // numbers.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Binary mode keeps the CR of CRLF files, so one trailing CR is dropped here.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first tab splits; later tabs stay in the value. A tab at 0 means an empty key.
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) {
            *error = where + "expected KEY<TAB>value";
            return false;
        }
        PlainEntry entry;
        entry.key = line.substr(0, tab);
        entry.line = number;
        for (const char c : entry.key) {
            if (!IsKeyCharacter(c)) {
                *error = where + "a key holds only letters, digits and _";
                return false;
            }
        }
        if (!Unescape(line.substr(tab + 1), &entry.value)) {
            *error = where + "unknown escape in value (use \\n \\r \\t \\\\)";
            return false;
        }
        // The limit applies to the decoded bytes, after unescaping.
        if (entry.value.size() > 1024 || !engine::IsValidUtf8(entry.value)) {
            *error = where + "a value is valid UTF-8 of at most 1,024 bytes";
            return false;
        }
        // The program reads its texts as C strings: a NUL would cut one short.
        if (entry.value.find('\0') != std::string::npos) {
            *error = where + "a value holds no NUL";
            return false;
        }
        // The second occurrence of a key is the one reported, at its own line.
        if (!seen.insert(entry.key).second) {
            *error = where + "key " + entry.key + " appears twice";
            return false;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace vantrel::tools
