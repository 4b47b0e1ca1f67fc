/*
 * Turns stored table values into text. A stored value is Base64-decoded, XORed with the table key
 * repeated with one NUL after each pass, and cut at its first zero byte; EncipherTableValue runs
 * the same steps in reverse. Rc4 and Rc4Base64 apply the RC4 stream cipher, where a 256-byte state
 * is permuted by the key and one state byte is drawn per data byte. They are separate from the
 * table path.
 */
#include "app/table_cipher.h"

#include <array>
#include <utility>

namespace vantrel::app {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for any other byte, including the "=" padding, and that ends decoding.
int Base64Value(std::uint8_t c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Every 3 bytes give 4 characters, rounded up, so 4 bytes give 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The last 1 or 2 bytes are padded. One byte gives 2 characters plus "==", and two bytes
        // give 3 characters plus "=". For example, "M" (0x4D) becomes "TQ==".
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text, std::size_t capacity) {
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (const char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        // Tabs and line breaks are skipped, so wrapped text still decodes.
        if (c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0) {
            break;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        // Bits come in six at a time, and whenever 8 are held the top 8 are emitted. For example,
        // "TQ" is 19 then 16, which is 010011 010000: byte 0x4D goes out and 4 zero bits stay.
        if (bitCount >= 8) {
            bitCount -= 8;
            // Bytes beyond capacity are dropped, and the rest of the text is not read.
            if (out.size() == capacity) {
                break;
            }
            out.push_back(static_cast<std::uint8_t>(bits >> bitCount));
            bits &= (1u << bitCount) - 1;
        }
    }
    return out;
}

void XorWithTableKey(std::vector<std::uint8_t>& bytes, std::string_view key) {
    // The key repeats with a period of its length plus one. With a 3-character key, bytes 3, 7 and
    // 11 are XORed with 0 and stay as they are. XOR is its own inverse, so this one function both
    // enciphers and deciphers.
    const std::size_t k = key.size() + 1;  // the trailing NUL is part of the working key
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        const std::size_t position = j % k;
        const auto keyByte = position < key.size() ? static_cast<std::uint8_t>(key[position]) : 0;
        bytes[j] = static_cast<std::uint8_t>(bytes[j] ^ keyByte);
    }
}

std::string EncipherTableValue(std::string_view plain, std::string_view key) {
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    XorWithTableKey(bytes, key);
    return Base64Encode(bytes);
}

std::string DecipherTableValue(std::string_view stored, std::string_view key) {
    std::vector<std::uint8_t> bytes = Base64Decode(stored, kTableValueCapacity);
    XorWithTableKey(bytes, key);
    std::string plain;
    for (const std::uint8_t b : bytes) {
        // A value ends at its first zero byte after deciphering, so a stored value cannot carry a
        // NUL.
        if (b == 0) {
            break;
        }
        plain += static_cast<char>(b);
    }
    return plain;
}

std::vector<std::uint8_t> Rc4(const std::vector<std::uint8_t>& data, std::string_view key) {
    std::array<std::uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i) {
        s[i] = static_cast<std::uint8_t>(i);
    }
    // With an empty key the state stays the identity permutation, which also avoids taking a
    // modulo by zero.
    if (!key.empty()) {
        std::uint8_t j = 0;
        for (int i = 0; i < 256; ++i) {
            // j wraps modulo 256 through the uint8_t cast.
            j = static_cast<std::uint8_t>(j + s[i] + static_cast<std::uint8_t>(key[i % key.size()]));
            std::swap(s[i], s[j]);
        }
    }
    std::vector<std::uint8_t> out(data);
    std::uint8_t i = 0;
    std::uint8_t j = 0;
    for (std::uint8_t& b : out) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        // Each data byte is XORed with the state byte at s[i] + s[j], also taken modulo 256.
        b = static_cast<std::uint8_t>(b ^ s[static_cast<std::uint8_t>(s[i] + s[j])]);
    }
    return out;
}

std::string Rc4Base64(std::string_view text, std::string_view key) {
    return Base64Encode(Rc4(std::vector<std::uint8_t>(text.begin(), text.end()), key));
}

}  // namespace vantrel::app
