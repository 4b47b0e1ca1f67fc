#include "device/file_browser_address.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace vantrel::device {

namespace {

// Splits at every separator, so n separators give n+1 fields, empty ones included: "" gives one
// empty field, and "a//b" gives "a", "", "b".
std::vector<std::string> Fields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    fields.push_back(text.substr(start));
    return fields;
}

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Length of the UTF-8 sequence of more than one byte at text[at] that udev keeps, or 0.
std::size_t MultiByteSequence(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The lead byte fixes the length: 0xC2..0xDF two bytes, 0xE0..0xEF three, 0xF0 and up four.
    // ASCII and 0x80..0xC1 give 0.
    const std::size_t length = byte(at) >= 0xF0 ? 4 : byte(at) >= 0xE0 ? 3 : byte(at) >= 0xC2 ? 2 : 0;
    // Lead bytes above 0xF4 are refused, and so is a sequence that would run past the end of text.
    if (length == 0 || byte(at) > 0xF4 || at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        // Each following byte must be a continuation byte 10xxxxxx: "\xC3\xA9" passes, but "\xC3A"
        // gives 0.
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// udev's cleaning of a sysfs string: trimmed, each run of blanks one "_", and every character
// that is neither a letter, a digit, one of "#+-.:=@_" nor a UTF-8 sequence "_".
std::string Cleaned(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size() && IsBlank(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = text.size();
    while (end > at && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    while (at < end) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // A run of blanks inside the text becomes a single "_", so "a \t b" gives "a_b".
        if (IsBlank(c)) {
            out += '_';
            while (at < end && IsBlank(static_cast<unsigned char>(text[at]))) ++at;
        } else if (const std::size_t length = MultiByteSequence(text, at); length > 0 && at + length <= end) {
            out.append(text, at, length);
            at += length;
        } else {
            // Any other byte, a stray UTF-8 byte included, is kept only if it is a letter, a digit
            // or one of the listed marks: "a/b" gives "a_b".
            out += std::isalnum(c) != 0 ||
                           std::string_view("#+-.:=@_").find(static_cast<char>(c)) != std::string_view::npos
                       ? static_cast<char>(c)
                       : '_';
            ++at;
        }
    }
    return out;
}

// Percent-encoding of everything but the unreserved characters, as GLib escapes URI parts.
std::string Escaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Only unreserved characters pass. "My Phone/2" becomes "My%20Phone%2F2", and each byte of
        // a multi-byte character is escaped, so "é" becomes "%C3%A9".
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string UdevSerial(const std::string& identity) {
    std::vector<std::string> fields = Fields(identity, '\t');
    // Padding to five fields makes indexes 2..4 valid for a short identity; fields past the fifth
    // are dropped.
    fields.resize(5);
    const std::string vendor = Cleaned(fields[2]);
    const std::string model = Cleaned(fields[3]);
    const std::string serial = Cleaned(fields[4]);
    // For example, "1234\t5678\tMaker\tMy Phone\tS1" gives "Maker_My_Phone_S1". With an empty
    // maker and product it gives "1234_5678_S1", and an empty serial adds no trailing "_".
    return (vendor.empty() ? fields[0] : vendor) + "_" + (model.empty() ? fields[1] : model) +
           (serial.empty() ? "" : "_" + serial);
}

std::string FileBrowserAddress(const std::string& identity, const std::string& devicePath) {
    std::string address = "mtp://" + Escaped(UdevSerial(identity)) + "/";
    for (const std::string& name : Fields(devicePath, '/')) {
        if (!name.empty())
            address += Escaped(name) + "/";
    }
    return address;
}

}  // namespace vantrel::device
