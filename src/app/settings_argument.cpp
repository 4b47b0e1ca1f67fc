/*
 * Picks a configuration file from the command-line arguments. Each argument is stripped of tabs,
 * double quotes and outer spaces. It is kept if it has the configuration extension and names a
 * regular, non-empty file no larger than kMaxKeyFileBytes. The last such argument wins, and it is
 * returned as an absolute path.
 */
#include "app/settings_argument.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "app/key_file.h"

namespace vantrel::app {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return text;
}

std::string Cleaned(const std::string& argument) {
    std::string text;
    for (const char c : argument) {
        if (c != '\t' && c != '"')
            text += c;
    }
    // Only spaces are trimmed here; tabs were already removed by the loop above.
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

}  // namespace

bool HasConfigurationExtension(const std::string& path, const KeyedTable& table) {
    // Only the text after the last dot of the last path part is compared, so "a/x.old.EXT" has the
    // extension "EXT". A name without a dot never matches.
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && Lower(name.substr(dot + 1)) == Lower(table.Find("Config_Ext"));
}

std::string SettingsFileArgument(const std::vector<std::string>& arguments, const KeyedTable& table) {
    std::string chosen;
    for (const std::string& argument : arguments) {
        const std::string path = Cleaned(argument);
        struct stat st {};
        // The same size bound as KeyFileReader::Open uses, so a chosen file is not later refused
        // for its size.
        if (HasConfigurationExtension(path, table) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxKeyFileBytes) {
            // Absolute: a running window elsewhere gets the path handed over and must find it.
            std::error_code ignored;
            // If making the path absolute fails, the result is empty and the cleaned path is used
            // as given.
            const std::string absolute = std::filesystem::absolute(path, ignored).lexically_normal().string();
            chosen = absolute.empty() ? path : absolute;  // the last one counts
        }
    }
    return chosen;
}

}  // namespace vantrel::app
