// The settings files and configuration files: the writer's exact format, the reader's wider
// syntax, the defaults, the system values, and files that are replaced whole or not at all.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include "app/key_file.h"
#include "app/settings.h"
#include "app/settings_argument.h"
#include "file_helpers.h"
#include "job_runner.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The writer's output is pinned byte for byte: the three mark bytes and a CRLF open the text, then
// one "Key = value" line per call in call order, each ended by CRLF, with a TAB inside a value
// written as it stands.
TEST(KeyFile, TheWritersExactFormat) {
    app::KeyFileWriter file;
    file.String("SourceDirectory", "/home/anna/Photos/");
    file.Integer("ExitMode", 3);
    file.String("FilterInclude", "*.jpg\t*.png");
    EXPECT_EQ(file.Text(),
              "\xEF\xBB\xBF\r\nSourceDirectory = /home/anna/Photos/\r\nExitMode = 3\r\n"
              "FilterInclude = *.jpg\t*.png\r\n");
}

// Each case parses into a fresh reader and asks for one key with "(none)" as the default, so an
// expected "(none)" means no entry was found, while "" means an entry with an empty value.
TEST(KeyFile, TheReadersWiderSyntax) {
    struct Case {
        std::string text, key, expected;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {bom + "\r\nSourceDirectory = /a/\r\n", "SourceDirectory", "/a/"},
        {bom + "\nsourcedirectory=/b/\n", "SourceDirectory", "/b/"},                // letter case, LF only
        {bom + "\rSOURCEDIRECTORY \t=\t /c/ \t\r", "SourceDirectory", "/c/"},       // CR only, blanks
        {bom + "Key = first\r\nkey = second\r\n", "KEY", "first"},                  // the first of two
        {bom + "; Key = comment\r\nKey = value\r\n", "Key", "value"},               // a comment line
        {bom + "Key = before\r\n[Group]\r\nOther = after\r\n", "Other", "(none)"},  // only before a group
        {bom + "  \t Key = indented\r\n", "Key", "indented"},
        {bom + "Key = a = b\r\n", "Key", "a = b"},              // up to the first "="
        {"Key = caf\xe9\r\n", "Key", "caf\xc3\xa9"},            // no mark: ISO 8859-1
        {bom + "Key = caf\xc3\xa9\r\n", "Key", "caf\xc3\xa9"},  // with it: UTF-8
        {bom + "Key = \r\n", "Key", ""},
        {bom + "Key\r\n", "Key", "(none)"},  // no "=": no entry
    };
    // The case's text goes into the failure message, since the cases have no names of their own.
    for (const Case& c : cases) {
        app::KeyFileReader file;
        file.Parse(c.text);
        EXPECT_EQ(file.String(c.key, "(none)"), c.expected) << c.text;
    }
}

// Integer takes the leading integer after blanks, so "\t12abc" gives 12; a value with no digits,
// as "x" or "", gives 0 and not the default, because the key is present; only an absent key, as in
// the empty reader, gives 99.
TEST(KeyFile, NumbersAreTheLeadingInteger) {
    const std::pair<std::string, long> cases[] = {{"3", 3}, {"   3   ", 3}, {"\t12abc", 12}, {"x", 0},
                                                  {"", 0},  {"-1", -1},     {"1", 1},        {" 0 ", 0}};
    for (const auto& [text, value] : cases) {
        app::KeyFileReader file;
        file.Parse("Number = " + text + "\r\n");
        EXPECT_EQ(file.Integer("Number", 99), value) << "'" << text << "'";
    }
    app::KeyFileReader empty;
    EXPECT_EQ(empty.Integer("Number", 99), 99) << "a missing key gives the default";
}

// The program's folders below a fresh temporary folder.
struct SettingsFixture {
    // Only the settings folder is created; the documents folder is just named, and the default
    // configuration path checked in WithNoFilesEveryDefault is built from it.
    SettingsFixture() {
        folders.SettingsFolder = root.path() + "/settings/";
        folders.DocumentsFolder = root.path() + "/documents/";
        std::filesystem::create_directories(folders.SettingsFolder);
    }
    // The file paths come from the app's own functions with the same texts, so a change of file
    // name in the texts needs no change here.
    std::string Main() const { return app::MainSettingsFile(folders, Texts()); }
    std::string System() const { return app::SystemSettingsFile(folders, Texts()); }
    TempFolder root;
    app::ProgramFolders folders;
};

TEST(Settings, WithNoFilesEveryDefault) {
    SettingsFixture f;
    const app::Settings s = app::LoadSettings(f.folders, Texts());
    EXPECT_EQ(s.SourceDirectory, "");
    EXPECT_EQ(s.TargetDirectory, "");
    EXPECT_EQ(s.RecurseSubdirectories + s.OverwriteFiles + s.VerifyFiles + s.SortPhysically + s.Filter, 0);
    EXPECT_EQ(s.FilterInclude + s.FilterExclude, "");
    EXPECT_EQ(s.OptionInclude, "OR");
    EXPECT_EQ(s.OptionExclude, "OR");
    EXPECT_EQ(s.ExitMode, 0);
    EXPECT_EQ(s.CopyMode, 0);
    EXPECT_EQ(s.CopyChangedOnly, 0);
    EXPECT_EQ(s.ConfigFileName, f.folders.DocumentsFolder + "Configuration." + Texts().Find("Config_Ext"));
    // A fresh identifier: 4 digits from 1234 to 9876, then the local time in seconds.
    ASSERT_GT(s.SortAddress.size(), 4u);
    EXPECT_EQ(s.SortAddress.find_first_not_of("0123456789"), std::string::npos);
    // The first four digits are the random part and the rest the seconds, e.g. "4321123456789"
    // splits into 4321 and 123456789.
    const int random = std::stoi(s.SortAddress.substr(0, 4));
    EXPECT_GE(random, 1234);
    EXPECT_LE(random, 9876);
}

TEST(Settings, SavedAndLoadedBack) {
    SettingsFixture f;
    app::Settings s;
    s.SourceDirectory = "/home/anna/Fotos 2024/Ärger/";
    s.TargetDirectory = "/media/backup/";
    s.RecurseSubdirectories = s.VerifyFiles = s.Filter = 1;
    s.FilterInclude = "*.jpg\t*.png";
    s.OptionInclude = "AND";
    s.FilterExclude = "~*";
    s.ExitMode = 3;
    s.CopyMode = 1;
    s.CopyChangedOnly = 1;
    s.SortAddress = "4321123456789";
    s.ConfigFileName = "  /home/anna/job.vantrel  ";
    ASSERT_EQ(app::SaveSettings(s, f.folders, Texts()), 0);
    const std::string main = ReadFile(f.Main());
    // The first five bytes are the three mark bytes and CRLF; the first entry then runs from
    // offset 5 to the next CRLF, so the folder name with a space and a non-ASCII letter must come
    // out unchanged.
    EXPECT_EQ(main.substr(0, 5), "\xEF\xBB\xBF\r\n");
    EXPECT_EQ(main.substr(5, main.find("\r\n", 5) - 5), "SourceDirectory = /home/anna/Fotos 2024/Ärger/");
    EXPECT_FALSE(Contains(main, "SortAddress")) << "a configuration never carries the system values";
    EXPECT_TRUE(Contains(main, "\r\nCopyMode = 1\r\nCopyChangedOnly = 1\r\n"))
        << "the new key is written last";
    // Only the owner may read or write the main file: every group and other bit must be 0.
    EXPECT_EQ(StatOf(f.Main()).st_mode & 0777, 0600u);

    // Loading reads both the main file and the system file, so SortAddress comes back even though
    // the main file lacks it.
    const app::Settings back = app::LoadSettings(f.folders, Texts());
    EXPECT_EQ(back.SourceDirectory, s.SourceDirectory);
    EXPECT_EQ(back.TargetDirectory, s.TargetDirectory);
    EXPECT_EQ(back.RecurseSubdirectories, 1);
    EXPECT_EQ(back.OverwriteFiles, 0);
    EXPECT_EQ(back.VerifyFiles, 1);
    EXPECT_EQ(back.Filter, 1);
    EXPECT_EQ(back.FilterInclude, "*.jpg\t*.png");
    EXPECT_EQ(back.OptionInclude, "AND");
    EXPECT_EQ(back.FilterExclude, "~*");
    EXPECT_EQ(back.ExitMode, 3);
    EXPECT_EQ(back.CopyMode, 1);
    EXPECT_EQ(back.CopyChangedOnly, 1);
    EXPECT_EQ(back.SortAddress, "4321123456789");
    EXPECT_EQ(back.ConfigFileName, "/home/anna/job.vantrel") << "blanks trimmed";
}

// With no system file yet, SortAddress and ConfigFileName are read from the main file; after a
// save has made the system file, the main file is rewritten without them and they still come from
// the system file.
TEST(Settings, TheSystemValuesFallBackToTheMainFile) {
    SettingsFixture f;
    WriteFile(
        f.Main(),
        "\xEF\xBB\xBF\r\nSourceDirectory = /x/\r\nSortAddress = 55551\r\nConfigFileName = /c.vantrel\r\n");
    app::Settings s = app::LoadSettings(f.folders, Texts());
    EXPECT_EQ(s.SortAddress, "55551");
    EXPECT_EQ(s.ConfigFileName, "/c.vantrel");
    // Once the system file exists, a configuration loaded over the main file leaves both alone.
    ASSERT_EQ(app::SaveSettings(s, f.folders, Texts()), 0);
    WriteFile(f.Main(), "\xEF\xBB\xBF\r\nSourceDirectory = /y/\r\nCopyMode = x\r\n");
    s = app::LoadSettings(f.folders, Texts());
    EXPECT_EQ(s.SourceDirectory, "/y/");
    EXPECT_EQ(s.CopyMode, 0) << "a letter reads as 0";
    EXPECT_EQ(s.SortAddress, "55551");
    EXPECT_EQ(s.ConfigFileName, "/c.vantrel");
}

// A 16 KiB tmpfs is mounted over the settings folder so that a save can run out of space; only
// root can mount it.
TEST(Settings, AFullDiskNeverLeavesAShortenedSettingsFile) {
    SettingsFixture f;
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    ASSERT_EQ(mount("tmpfs", f.folders.SettingsFolder.c_str(), "tmpfs", 0, "size=16k"), 0) << strerror(errno);
    app::Settings s;
    s.SourceDirectory = "/earlier/";
    s.SortAddress = "1";
    ASSERT_EQ(app::SaveSettings(s, f.folders, Texts()), 0);
    const std::string earlier = ReadFile(f.Main());
    WriteFile(f.folders.SettingsFolder + "filler", std::string(64 << 10, 'f'));  // stops when full
    // The filler has taken the free space, so a value of 8 KiB cannot be written and the save
    // reports ENOSPC.
    s.SourceDirectory = "/later/" + std::string(8 << 10, 'x');
    EXPECT_EQ(app::SaveSettings(s, f.folders, Texts()), ENOSPC);
    EXPECT_EQ(ReadFile(f.Main()), earlier) << "the earlier file is kept whole";
    // The three entries are the main file, the system file the first save made and the filler; a
    // fourth would be a leftover temporary file.
    EXPECT_EQ(TreeOf(f.folders.SettingsFolder).size(), 3u) << "no temporary file is left";
    // A lazy detach lets the unmount go through even while the mount is still in use, before the
    // fixture removes the folder.
    umount2(f.folders.SettingsFolder.c_str(), MNT_DETACH);
}

// SettingsFileArgument returns the path of the last argument it accepts, or "" when it accepts
// none, as with a missing file or no arguments at all.
TEST(Settings, AConfigurationFileNamedOnTheCommandLine) {
    TempFolder folder;
    const std::string a = folder.path() + "/a.vantrel", b = folder.path() + "/B.VANTREL";
    const std::string empty = folder.path() + "/empty.vantrel", other = folder.path() + "/notes.txt";
    // Three files get one entry so they are not empty; empty.vantrel stays empty so that its
    // emptiness is the only reason to refuse it.
    for (const std::string& path : {a, b, other}) WriteFile(path, "SourceDirectory = /x/\r\n");
    WriteFile(empty, "");
    struct Case {
        std::vector<std::string> arguments;
        std::string chosen;
    };
    const Case cases[] = {
        {{a}, a},
        {{a, b}, b},                // the last one counts; the extension in any case
        {{b, other, empty}, b},     // another extension, an empty file: not taken
        {{" \"" + a + "\"\t"}, a},  // quotes, TABs and blanks go
        {{folder.path() + "/missing.vantrel"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(app::SettingsFileArgument(c.arguments, Texts()), c.chosen);
}

// A folder whose name holds a line break cannot stand on one line: saved raw it would add a line
// of its own (here a TargetDirectory the user never chose). It is refused and named, and the
// value saved before stays.
TEST(Settings, AValueWithALineBreakNeverAddsAKey) {
    SettingsFixture f;
    app::Settings s;
    s.SourceDirectory = "/home/anna/Fotos/";
    s.TargetDirectory = "/media/backup/";
    // This first save gives the file that each refused save must leave unchanged.
    ASSERT_EQ(app::SaveSettings(s, f.folders, Texts()), 0);
    // All three line ends are tried, since the reader ends a line at LF, CRLF or a lone CR alike.
    for (const std::string& breakIn : {std::string("\n"), std::string("\r\n"), std::string("\r")}) {
        s.SourceDirectory = "/home/anna/evil" + breakIn + "TargetDirectory = /etc/";
        std::vector<std::string> refused;
        // A refused value still lets the save return 0; the key of each refused value is reported
        // through the optional vector.
        EXPECT_EQ(app::SaveSettings(s, f.folders, Texts(), &refused), 0);
        EXPECT_EQ(refused, std::vector<std::string>{"SourceDirectory"});
        EXPECT_FALSE(Contains(ReadFile(f.Main()), "/etc/")) << ReadFile(f.Main());
        const app::Settings back = app::LoadSettings(f.folders, Texts());
        EXPECT_EQ(back.TargetDirectory, "/media/backup/");
        EXPECT_EQ(back.SourceDirectory, "/home/anna/Fotos/") << "the value saved before stays";
    }
}

}  // namespace
