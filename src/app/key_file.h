#pragma once
// Key files: the settings files and configuration files. Written as UTF-8 with a byte-order
// mark and an empty first line, then "Key = value" lines ending in CR LF. Read with a wider
// syntax: any line end, comments (";"), group headers ("[...]"), keys in any letter case.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::app {

// The entries of a key file that is read: those before its first group header.
// Settings and configuration files hold a few hundred bytes: anything beyond this bound is no
// such file, and is never read whole into memory.
inline constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

class KeyFileReader {
  public:
    // Reads the file: a regular file of at most kMaxKeyFileBytes. False when it cannot be read
    // (*error, when given, says why: EINVAL not a regular file, EFBIG too large); every lookup
    // then gives its default.
    bool Open(const std::string& path, int* error = nullptr);
    // Takes the file's bytes as they are, for a text already in memory.
    void Parse(const std::string& bytes);

    // The value of `key` (letter case ignored; of two equal keys the first), or `fallback`.
    std::string String(const std::string& key, const std::string& fallback) const;
    // The value's leading decimal integer (after blanks); 0 when it starts with none; `fallback`
    // when the key is missing.
    long Integer(const std::string& key, long fallback) const;
    bool Has(const std::string& key) const;

  private:
    const std::string* Find(const std::string& key) const;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// A key file being written: lines in the order given, the whole file replaced on Commit.
class KeyFileWriter {
  public:
    // A value that cannot stand on one line (it holds a CR, LF or NUL) is refused: the key is
    // not written, so the file never gains a line the value would have made.
    void String(const std::string& key, const std::string& value);
    void Integer(const std::string& key, long value);
    // The file's bytes as they will be written.
    std::string Text() const;
    // Writes the file to a temporary name beside `path` and renames it into place, so a crash
    // or a full disk never leaves a shortened file. A refused key keeps the value the file at
    // `path` holds for it. Returns 0 or errno.
    [[nodiscard]] int Commit(const std::string& path) const;
    // The keys whose values were refused, in order.
    const std::vector<std::string>& Refused() const { return refused_; }

  private:
    std::string lines_;
    std::vector<std::string> refused_;
};

// Leading decimal integer of a text, after blanks and tabs ("  3 " is 3, "x" is 0).
long LeadingInteger(const std::string& text);

}  // namespace vantrel::app
