/*
 * Tests the program's table of texts from its TSV source through to lookups. ReadTextsTsv reads
 * texts.tsv and refuses lines it cannot carry. LoadProgramTable deciphers the compiled stored
 * entries into a KeyedTable. The cipher, Base64 and Rc4 helpers beneath are checked on their own.
 * The compiled list is compared with texts.tsv at run time, so the two must agree in count and in
 * every value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/keyed_table.h"
#include "app/stored_entries.h"
#include "app/table_cipher.h"
#include "temp_folder.h"
#include "texts_tsv.h"

using namespace vantrel::app;

namespace {

// kKey holds the 40 characters of the key; its terminating NUL, which size() leaves out, still
// takes part as the 41st key byte in the cipher tests below.
const std::string kKey = kTableCipherKey;

// EXPECT_TRUE records a failed read without stopping the test, so the caller asserts on the
// returned list itself.
std::vector<vantrel::tools::PlainEntry> ReadTexts() {
    std::vector<vantrel::tools::PlainEntry> entries;
    std::string error;
    EXPECT_TRUE(vantrel::tools::ReadTextsTsv(VANTREL_TEXTS_TSV, &entries, &error)) << error;
    return entries;
}

TEST(ProgramTable, EveryKeyOfTextsTsvRoundTripsThroughTheCompiledList) {
    const auto entries = ReadTexts();
    ASSERT_FALSE(entries.empty());
    // Equal counts and every TSV key found with its value together mean the compiled list holds
    // the TSV's entries and, when the TSV keys are distinct, no others.
    ASSERT_EQ(kStoredEntryCount, entries.size());
    KeyedTable table = LoadProgramTable();
    for (const auto& entry : entries) {
        EXPECT_EQ(table.Find(entry.key), entry.value) << entry.key;
    }
    // The compiled list really is enciphered: no stored form decodes to its plain value (a list
    // only Base64-encoded would).
    for (std::size_t i = 0; i < kStoredEntryCount; ++i) {
        const std::string value = table.Find(kStoredEntries[i].key);
        const auto decoded = Base64Decode(kStoredEntries[i].stored, kTableValueCapacity);
        // An empty plain value is skipped, since two empty strings would be equal whatever the
        // cipher did.
        if (!value.empty())
            EXPECT_NE(std::string(decoded.begin(), decoded.end()), value) << kStoredEntries[i].key;
    }
}

// A text holding a NUL would be cut short where the program reads it: the tool refuses it, as it
// refuses other texts it cannot carry whole.
TEST(ProgramTable, TheTextsToolRefusesWhatItCannotCarry) {
    vantrel::test::TempFolder folder;
    const struct {
        std::string line;
        std::string why;
    } cases[] = {
        {std::string("TXT00001\tbefore\0after\n", 22), "a value holds no NUL"},
        {"TXT00001\tbad \\q escape\n", "unknown escape"},
        {"TXT00001\t\xFF\xFE\n", "valid UTF-8"},
        {"TXT 1\tvalue\n", "only letters, digits and _"},
    };
    for (const auto& c : cases) {
        const std::string path = folder.path() + "/texts.tsv";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "Fine\tfine\n" << c.line;
        std::vector<vantrel::tools::PlainEntry> entries;
        std::string error;
        EXPECT_FALSE(vantrel::tools::ReadTextsTsv(path, &entries, &error)) << c.why;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_NE(error.find(":2: "), std::string::npos) << "the line is named: " << error;
    }
}

TEST(ProgramTable, HoldsEveryKeyTheProgramUses) {
    KeyedTable table = LoadProgramTable();
    std::vector<std::string> keys = {
        "Program_Name",     "Program_Short", "Version_Name",    "Build_Nummer",      "Copyright_Short",
        "Copyright_Text",   "Config_Ext",    "Settings_File",   "Settings_File_Sys", "AppData_Subdir",
        "Logs_Subdir",      "Temp_Subdir",   "Registry_Subkey", "Offline_Hilfe",     "Online_Adresse",
        "Online_MoreTools", "Version_Check", "Online_Update",   "Digital_Sinatures", "TXT00115a",
        "TXT00120a"};
    // Numbers below 10 get one more zero so each key has eight characters: 1 gives "TXT00001" and
    // 40 gives "TXT00040".
    for (int n : {1, 2, 13, 14, 40})
        keys.push_back("TXT000" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    for (int n = 20; n <= 27; ++n) keys.push_back("TXT000" + std::to_string(n));
    for (int n :
         {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119,
          120, 121, 122, 123, 124, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 144, 145,
          146, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 160, 161, 162, 163, 164, 172, 173, 174,
          175, 176, 180, 181, 182, 183, 184, 200, 201, 220, 221, 320, 321, 322, 323, 324, 325}) {
        // Three-digit numbers with "TXT00" make eight characters too, e.g. 100 gives "TXT00100".
        keys.push_back("TXT00" + std::to_string(n));
    }
    for (int n : {1, 2, 6, 7, 8, 9, 10, 20, 21, 34, 35}) {
        keys.push_back("MEN000" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    }
    for (int n : {100, 103, 104, 105}) keys.push_back("MEN00" + std::to_string(n));
    for (const auto& key : keys) {
        EXPECT_FALSE(table.Find(key).empty()) << key;
    }
    // Folder constants are joined directly with file names.
    for (const char* folder : {"AppData_Subdir", "Logs_Subdir", "Temp_Subdir"}) {
        EXPECT_EQ(table.Find(folder).back(), '/') << folder;
    }
}

TEST(TableCipher, KeyStreamRunsThroughAll41BytesAndRestartsPerValue) {
    ASSERT_EQ(kKey.size(), 40u);
    // With 41 key bytes, a 41-byte value uses each once and a 42-byte value wraps to byte 0; the
    // stream starts again for each value, so the same text always gives the same stored form.
    const std::string value41(41, 'x');
    const std::string value42(42, 'x');
    const auto raw41 = Base64Decode(EncipherTableValue(value41, kKey), kTableValueCapacity);
    const auto raw42 = Base64Decode(EncipherTableValue(value42, kKey), kTableValueCapacity);
    ASSERT_EQ(raw41.size(), 41u);
    EXPECT_EQ(raw41[40], 'x');                                        // met the key's trailing NUL
    EXPECT_EQ(raw42[41], 'x' ^ static_cast<unsigned char>(kKey[0]));  // key byte 0 again
    EXPECT_EQ(EncipherTableValue("same text", kKey), EncipherTableValue("same text", kKey));
    for (const std::string& plain :
         {value41, value42, std::string("Grüße, ä"), std::string("a"), std::string()}) {
        EXPECT_EQ(DecipherTableValue(EncipherTableValue(plain, kKey), kKey), plain);
    }
    // 1,024 bytes is the decoder's limit shown below, so the longest value still round-trips
    // whole.
    const std::string longest(1024, 'z');
    EXPECT_EQ(DecipherTableValue(EncipherTableValue(longest, kKey), kKey), longest);
}

TEST(TableCipher, DamagedStoredFormsYieldWhatDecodes) {
    EXPECT_EQ(DecipherTableValue("", kKey), "");
    // "!!!!" holds no alphabet character, so decoding stops at once and gives "".
    EXPECT_EQ(DecipherTableValue("!!!!", kKey), "");
    const std::string stored = EncipherTableValue("Hello", kKey);
    // Line breaks and TABs inside the stored form are skipped.
    EXPECT_EQ(DecipherTableValue(stored.substr(0, 2) + "\r\n\t" + stored.substr(2), kKey), "Hello");
    // Decoding stops at the first character outside the alphabet.
    EXPECT_EQ(DecipherTableValue(stored.substr(0, 4) + "*" + stored.substr(4), kKey), "Hel");
    // A wrong key gives other text, with no error.
    EXPECT_NE(DecipherTableValue(stored, "WrongKeyWrongKeyWrongKeyWrongKeyWrongKey"), "Hello");
    // Decoding stops when 1,024 bytes are produced.
    EXPECT_EQ(Base64Decode(std::string(2000, 'A'), kTableValueCapacity).size(), 1024u);
}

// Find never adds; Lookup adds an empty entry for a missing key the first time only, so two
// Lookups grow the table by one.
TEST(KeyedTable, LookupAddsOneEmptyEntryFindNever) {
    KeyedTable table = LoadProgramTable();
    const std::size_t before = table.size();
    EXPECT_EQ(table.Find("TXT99999"), "");
    EXPECT_EQ(table.size(), before);
    EXPECT_EQ(table.Lookup("TXT99999"), "");
    EXPECT_EQ(table.Lookup("TXT99999"), "");
    EXPECT_EQ(table.size(), before + 1);
    EXPECT_EQ(table.Lookup("Program_Name"), "Vantrel");
    EXPECT_EQ(table.Find("program_name"), "");  // keys are case-sensitive
}

TEST(Rc4Base64, KnownVectorsAndSymmetry) {
    // RFC 6229-style vectors: RC4("Key", "Plaintext") = BBF316E8D940AF0AD3.
    const std::string text = "Plaintext";
    const auto out = Rc4(std::vector<std::uint8_t>(text.begin(), text.end()), "Key");
    const std::vector<std::uint8_t> expected = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
    EXPECT_EQ(out, expected);
    // Rc4Base64 must equal Base64 of the raw Rc4 output, and Rc4 applied again with the same key
    // returns the plain text.
    EXPECT_EQ(Rc4Base64("Plaintext", "Key"), Base64Encode(expected));
    EXPECT_EQ(Rc4(out, "Key"), std::vector<std::uint8_t>(text.begin(), text.end()));
    // Four bytes are one group of three plus one byte, padded with two "="; five are three plus
    // two, padded with one.
    EXPECT_EQ(Base64Encode({'f', 'o', 'o', 'b'}), "Zm9vYg==");
    EXPECT_EQ(Base64Encode({'f', 'o', 'o', 'b', 'a'}), "Zm9vYmE=");
}

}  // namespace
