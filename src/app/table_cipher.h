#pragma once
// The two small ciphers the program carries: the table cipher (Base64 over a repeating XOR with
// the 41 bytes of the table key, its trailing NUL included) and RC4 + Base64 for the
// version-check request. Neither is meant to keep a secret; they keep the texts out of plain sight.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

// Bound of every stored value once decoded, and so of every plain value.
inline constexpr std::size_t kTableValueCapacity = 1024;

std::string Base64Encode(const std::vector<std::uint8_t>& bytes);

// Decodes the characters of an RFC 4648 text (each taken by its low byte); TAB, CR and LF are
// skipped, decoding stops at "=" or at the first character outside the alphabet, and when
// `capacity` bytes are produced. A dangling quantum yields the whole bytes it holds.
std::vector<std::uint8_t> Base64Decode(std::string_view text, std::size_t capacity);

// XORs byte j with key[j mod k], where the key's working form is its bytes plus one NUL byte.
void XorWithTableKey(std::vector<std::uint8_t>& bytes, std::string_view key);

// The stored form of a plain value: XOR with the table key, then Base64.
std::string EncipherTableValue(std::string_view plain, std::string_view key);

// The plain value of a stored form: decoded into 1,024 bytes at most, XORed, read up to the
// first NUL. A damaged stored form yields what can be decoded; nothing is checked.
std::string DecipherTableValue(std::string_view stored, std::string_view key);

// RC4 over the text's bytes with the low bytes of the key's characters, then Base64.
std::string Rc4Base64(std::string_view text, std::string_view key);

// RC4 alone; applying it twice with the same key gives the input back.
std::vector<std::uint8_t> Rc4(const std::vector<std::uint8_t>& data, std::string_view key);

}  // namespace vantrel::app
