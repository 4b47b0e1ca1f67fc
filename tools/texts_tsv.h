#pragma once
// Reads resources/texts.tsv: one "KEY<TAB>value" a line; "#" starts a comment line; in values
// \n, \r, \t and \\ stand for line feed, carriage return, TAB and backslash.

#include <string>
#include <vector>

namespace vantrel::tools {

struct PlainEntry {
    std::string key;
    std::string value;
    int line = 0;
};

// Reads and checks the file: keys of letters, digits and "_", each once; values valid UTF-8,
// without NUL, at most 1,024 bytes. On failure returns false with a message naming the line.
bool ReadTextsTsv(const std::string& path, std::vector<PlainEntry>* entries, std::string* error);

}  // namespace vantrel::tools
