/*
 * Reads and writes "Key = value" files. KeyFileReader loads a bounded file and decodes it as UTF-8
 * when it starts with a byte-order mark, and as Latin-1 otherwise. It keeps the entries before the
 * first group header as pairs of folded key and trimmed value, in file order; lookups scan them in
 * that order, so the first of two equal keys wins. KeyFileWriter gathers lines and refuses values
 * that would break a line. Commit replaces the file whole and carries over the old values of
 * refused keys from the existing file.
 */
#include "app/key_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"

namespace vantrel::app {

namespace {

// The UTF-8 encoding of U+FEFF, three bytes long; Parse drops exactly three bytes when it is
// present.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text) {
    // Only spaces and tabs are trimmed. CR and LF never reach here, because Parse splits lines on
    // them.
    std::size_t start = 0, end = text.size();
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// ISO 8859-1 to UTF-8: each byte is the character of the same number.
std::string Latin1ToUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up become two UTF-8 bytes. For example, 0xE9 becomes 0xC3 0xA9: 0xE9 >>
        // 6 is 3, and 0xE9 & 0x3F is 0x29.
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// Folds ASCII letters, the only ones keys are made of.
std::string Folded(const std::string& key) {
    std::string folded = key;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return folded;
}

}  // namespace

long LeadingInteger(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    const char* start = text.c_str() + at;
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    // strtol accepts a sign, so "-5" gives -5. Text with no digits leaves end at start, which
    // gives 0.
    return end == start ? 0 : value;
}

bool KeyFileReader::Open(const std::string& path, int* error) {
    // Cleared first, so a failed open keeps no entries from an earlier file and every lookup
    // returns its fallback.
    entries_.clear();
    std::string bytes;
    const int failure = platform::ReadSmallFile(path, kMaxKeyFileBytes, &bytes);
    if (error != nullptr)
        *error = failure;
    if (failure != 0)
        return false;
    Parse(bytes);
    return true;
}

void KeyFileReader::Parse(const std::string& bytes) {
    entries_.clear();
    // When the mark is present it is stripped. Any file without the mark is read as Latin-1.
    const std::string text = bytes.rfind(kByteOrderMark, 0) == 0 ? bytes.substr(3) : Latin1ToUtf8(bytes);
    std::size_t start = 0;
    while (start < text.size()) {
        // CR and LF each end a line, so a CR LF pair produces an empty line between them, which is
        // skipped as blank.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t at = 0;
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at == line.size() || line[at] == ';')
            continue;
        if (line[at] == '[')
            return;  // a group: only the entries before the first one count
        // A line without "=" is ignored. The value is everything after the first "=", so "A = b=c"
        // gives key "a" and value "b=c".
        const std::size_t equals = line.find('=', at);
        if (equals == std::string::npos)
            continue;
        entries_.emplace_back(Folded(Trimmed(line.substr(at, equals - at))),
                              Trimmed(line.substr(equals + 1)));
    }
}

const std::string* KeyFileReader::Find(const std::string& key) const {
    const std::string folded = Folded(key);
    for (const auto& [name, value] : entries_) {
        if (name == folded)
            return &value;
    }
    return nullptr;
}

bool KeyFileReader::Has(const std::string& key) const {
    return Find(key) != nullptr;
}

std::string KeyFileReader::String(const std::string& key, const std::string& fallback) const {
    const std::string* value = Find(key);
    return value != nullptr ? *value : fallback;
}

long KeyFileReader::Integer(const std::string& key, long fallback) const {
    const std::string* value = Find(key);
    return value != nullptr ? LeadingInteger(*value) : fallback;
}

void KeyFileWriter::String(const std::string& key, const std::string& value) {
    // The explicit length of 3 puts the NUL in the set; without it the literal would end at the
    // NUL.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        refused_.push_back(key);
        return;
    }
    lines_ += key + " = " + value + "\r\n";
}

void KeyFileWriter::Integer(const std::string& key, long value) {
    String(key, std::to_string(value));
}

std::string KeyFileWriter::Text() const {
    // The byte-order mark, then an empty first line, then the lines in the order they were given.
    return std::string(kByteOrderMark) + "\r\n" + lines_;
}

int KeyFileWriter::Commit(const std::string& path) const {
    if (refused_.empty())
        return platform::ReplaceFileContents(path, Text());
    // The old file is read only when a key was refused. If Open fails, the reader stays empty and
    // nothing is kept. Kept lines follow the fresh ones.
    KeyFileReader earlier;
    earlier.Open(path);
    std::string kept;
    for (const std::string& key : refused_) {
        if (earlier.Has(key))
            kept += key + " = " + earlier.String(key, "") + "\r\n";
    }
    return platform::ReplaceFileContents(path, Text() + kept);
}

}  // namespace vantrel::app
