/*
 * Builds PTP/MTP datasets through chained calls that append fields to one byte string, and reads
 * 16- and 32-bit fields back out of received containers.
 */
#pragma once
// The little-endian datasets of PTP/MTP as the emulated phone sends them.

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test::phone {

class PtpWriter {
  public:
    PtpWriter& U8(std::uint8_t v) { return Bytes(v, 1); }
    PtpWriter& U16(std::uint16_t v) { return Bytes(v, 2); }
    PtpWriter& U32(std::uint32_t v) { return Bytes(v, 4); }
    PtpWriter& U64(std::uint64_t v) { return Bytes(v, 8); }
    // A PTP string: a count of UTF-16 units with the closing NUL, the units, the NUL; "" is one 0.
    PtpWriter& String(const std::string& utf8);
    // An array is a 32-bit element count followed by the elements, so an empty array is four zero
    // bytes.
    PtpWriter& U16Array(const std::vector<std::uint16_t>& values) {
        U32(static_cast<std::uint32_t>(values.size()));
        for (std::uint16_t v : values) U16(v);
        return *this;
    }
    PtpWriter& U32Array(const std::vector<std::uint32_t>& values) {
        U32(static_cast<std::uint32_t>(values.size()));
        for (std::uint32_t v : values) U32(v);
        return *this;
    }
    const std::string& Data() const { return data_; }

  private:
    // Appends the low count bytes of v, least significant first: U16(0x1001) appends 0x01, then
    // 0x10.
    PtpWriter& Bytes(std::uint64_t v, int count) {
        for (int i = 0; i < count; ++i) data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string data_;
};

// Assembles bytes at..at+3 with the least significant first and no bounds check, so callers keep
// at+4 within data, as Command's loop does.
inline std::uint32_t ReadU32(const std::string& data, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(data[at + static_cast<std::size_t>(i)]);
    return v;
}

inline std::uint16_t ReadU16(const std::string& data, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) |
                                      (static_cast<std::uint8_t>(data[at + 1]) << 8));
}

}  // namespace vantrel::test::phone
