#pragma once

#include <string>

namespace vantrel::app {

// The text without the blanks at both ends.
inline std::string TrimBlanks(const std::string& text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

}  // namespace vantrel::app
