// The engine's small rules, each a table of cases.

#include <gtest/gtest.h>

#include <limits.h>

#include "engine/copy_log.h"
#include "engine/job_reporter.h"
#include "engine/job_start.h"
#include "engine/name_order.h"
#include "engine/utf8.h"
#include "file_helpers.h"
#include "job_runner.h"
#include "platform/file_copy.h"
#include "platform/library_check.h"
#include "platform/user_folders.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Sizes below 1,073,741,824 bytes (2^30) are shown in megabytes of 1,048,576 bytes, and from there
// on in gigabytes, always with two decimals. For example, 5,000,009 / 1,048,576 = 4.768 gives
// 4.77, and 1,073,741,823 bytes rounds up to 1024.00 MB while still below the gigabyte limit.
TEST(SizeText, TwoDecimalsMegaOrGiga) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0.00 MB"},
        {1, "0.00 MB"},
        {1'048'576, "1.00 MB"},
        {5'000'009, "4.77 MB"},
        {1'073'741'823, "1024.00 MB"},
        {1'073'741'824, "1.00 GB"},
        {5'368'709'120, "5.00 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(engine::SizeText(bytes), text) << bytes;
}

// The subfolder is the last non-empty component of the source path, read past its trailing slash.
// The bare root has none, so the result is empty; spaces and non-ASCII letters are kept as they
// are.
TEST(JobStart, TargetSubfolderIsTheSourceFoldersOwnName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/anna/Photos/2020/", "2020"},      {"/media/share/", "share"},  {"/", ""},
        {"Phone/Internal storage/DCIM/", "DCIM"}, {"/with space/ä ö/", "ä ö"},
    };
    for (const auto& [source, subfolder] : cases)
        EXPECT_EQ(engine::TargetSubfolderFor(source), subfolder) << source;
}

TEST(JobStart, ChecksAndTrailingSlashAndRootFallsBackToContents) {
    TempFolder folder;
    engine::JobSettings s;
    bool fellBack = false;
    s.SourcePath = folder.path();
    s.TargetPath = folder.path() + "/missing";
    // The source exists, so the check reaches the missing target, and by then the source path has
    // already been given its trailing slash.
    EXPECT_EQ(engine::PrepareFolderJob(s, true, &fellBack), engine::JobStartCheck::TargetMissing);
    EXPECT_EQ(s.SourcePath, folder.path() + "/");
    s.SourcePath = folder.path() + "/missing";
    EXPECT_EQ(engine::PrepareFolderJob(s, true, &fellBack), engine::JobStartCheck::SourceMissing);
    WriteFile(folder.path() + "/file", "x");
    s.SourcePath = folder.path() + "/file";  // a file is not a folder
    // Even with the second argument false, a path naming a regular file is reported as a missing
    // source.
    EXPECT_EQ(engine::PrepareFolderJob(s, false, &fellBack), engine::JobStartCheck::SourceMissing);
    s.SourcePath = "/";
    s.TargetPath = folder.path();
    // Copying the root as a folder of its own leaves no name for the subfolder, so the job falls
    // back to copying its contents and reports that through fellBack.
    EXPECT_EQ(engine::PrepareFolderJob(s, true, &fellBack), engine::JobStartCheck::Ok);
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(s.TargetSubfolder, "");
}

TEST(JobStart, ConfirmationText) {
    const auto& t = Texts();
    engine::JobSettings s;
    s.SourcePath = "/data/Photos/";
    s.TargetPath = "/backup/";
    // With no subfolder and every option off, the text is two headed blocks, source and target,
    // joined by CRLF pairs.
    EXPECT_EQ(engine::ConfirmationText(s, "", t), t.Find("TXT00120") + "\r\n\r\n/data/Photos/\r\n\r\n" +
                                                      t.Find("TXT00121") + "\r\n\r\n/backup/\r\n");
    s.TargetSubfolder = "Photos";
    s.Recurse = s.Verify = s.TestMode = 1;
    // A subfolder switches the first heading to TXT00120a and is appended to the target path. The
    // three options that are switched on add their own lines, and a non-empty second argument adds
    // a last line with that text.
    EXPECT_EQ(engine::ConfirmationText(s, "Suspend", t),
              t.Find("TXT00120a") + "\r\n\r\n/data/Photos/\r\n\r\n" + t.Find("TXT00121") +
                  "\r\n\r\n/backup/Photos/\r\n\r\n" + t.Find("TXT00107") + ".\r\n" + t.Find("TXT00220") +
                  ".\r\n\r\n" + t.Find("TXT00151") + ".\r\n\r\n" + t.Find("TXT00180") + ": Suspend.");
}

TEST(NameOrder, CaseFoldedForAllOfUnicodeAndStable) {
    struct Case {
        std::vector<std::string> names, sorted;
    };
    // Names that fold to the same text keep their input order, and Latin letters sort before Greek
    // ones. Between "Photos 2" and "Photos/2020" the space (0x20) sorts before the slash (0x2F).
    const Case cases[] = {
        {{"b.txt", "A.txt", "a.txt", "B.txt"}, {"A.txt", "a.txt", "b.txt", "B.txt"}},  // stable among equals
        {{"äpfel", "Zebra", "Äpfel", "apfel"},
         {"apfel", "Zebra", "äpfel", "Äpfel"}},  // Ä and ä are one letter
        {{"ΣΟΦΙΑ", "σοφια", "Straße"}, {"Straße", "ΣΟΦΙΑ", "σοφια"}},
        {{"Photos/2020", "Photos", "photos/2019", "Photos 2"},
         {"Photos", "Photos 2", "photos/2019", "Photos/2020"}},
        {{"b\xff", "B\xfe", "b"},
         {"b", "B\xfe", "b\xff"}},  // bytes that are not UTF-8 come last, as themselves
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = c.names;
        engine::SortCaseInsensitive(names);
        EXPECT_EQ(names, c.sorted);
    }
    // Names differing only in case compare equal in both directions, which is what lets the sort
    // keep their input order.
    EXPECT_FALSE(engine::LessCaseInsensitive("Ärger", "ärger"));
    EXPECT_FALSE(engine::LessCaseInsensitive("ärger", "Ärger"));
}

TEST(EscapeForLog, ControlCharactersBackslashAndInvalidUtf8) {
    // Tab, CR and LF get their C-style escapes, and a backslash is doubled so escapes stay
    // unambiguous. Other control bytes, C1 controls and each byte of an invalid UTF-8 sequence
    // become \xHH with capital hex digits, while printable characters such as U+00A0, € and emoji
    // pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.jpg", "plain name.jpg"},
        {"Ärger €😀", "Ärger €😀"},
        {"a\tb\rc\nd", "a\\tb\\rc\\nd"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"esc\x1b[31m", "esc\\x1B[31m"},
        {"del\x7f", "del\\x7F"},
        {"latin\xe9", "latin\\xE9"},
        {"cut\xe2\x82", "cut\\xE2\\x82"},
        {"overlong\xc0\xaf", "overlong\\xC0\\xAF"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\xC2\\x9B31m"},  // C1 controls drive terminals too
        {"nel\xc2\x85", "nel\\xC2\\x85"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // U+00A0 is no control character
    };
    for (const auto& [raw, escaped] : cases) EXPECT_EQ(engine::EscapeForLog(raw), escaped);
}

TEST(CopyLog, ANewLogNeverReplacesAnEarlierOne) {
    TempFolder folder;
    const std::string logs = folder.path() + "/";
    std::vector<std::string> names;
    std::vector<std::unique_ptr<engine::CopyLog>> open;
    // All three logs stay open while the next is created, so a name taken by a log still in use
    // must not be handed out again.
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<engine::CopyLog>());
        ASSERT_TRUE(open.back()->Create(logs, false));
        open.back()->Line("log " + std::to_string(i));
        names.push_back(open.back()->Name());
    }
    open.clear();
    // Normally all three fall within one second; if the clock ticked in between, the names
    // still differ and nothing is replaced.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(logs + names[i]), "log " + std::to_string(i) + "\r\n");
    // The first 19 characters are the YYYY-MM-DD_HH-MM-SS part. A second log in the same second
    // takes that part plus "-2" before the extension.
    if (names[0].substr(0, 19) == names[1].substr(0, 19)) {
        EXPECT_EQ(names[1], names[0].substr(0, 19) + "-2.txt");
    }
    engine::CopyLog missing;
    // Create fails for a folder that does not exist, yet with the test flag set the chosen name
    // already ends in _TEST.txt.
    EXPECT_FALSE(missing.Create(logs + "no/such/folder/", true));
    EXPECT_NE(missing.Name().find("_TEST.txt"), std::string::npos);
}

TEST(TemporaryNameFor, OneRecognisableFormWithinNameMax) {
    const std::string shortName = platform::TemporaryNameFor("photo.jpg");
    // The form is a dot, the original name, a dot, six letters or digits, and the .vantrel-part
    // suffix. Here ".photo.jpg." takes 11 characters, the random part fills positions 11 to 16,
    // and the suffix starts at 17.
    EXPECT_EQ(shortName.substr(0, 11), ".photo.jpg.");
    EXPECT_EQ(shortName.substr(17), ".vantrel-part");
    // Two calls for the same name differ in their random part.
    EXPECT_NE(platform::TemporaryNameFor("photo.jpg"), shortName);
    // A long name of two-byte letters is shortened without cutting a letter in half.
    std::string longName;
    // 127 two-byte letters make 254 bytes. With the 21 bytes the form adds, that would be 275,
    // above NAME_MAX of 255, so the name part has to be shortened at a letter boundary.
    for (int i = 0; i < 127; ++i) longName += "ä";
    const std::string temporary = platform::TemporaryNameFor(longName);
    EXPECT_LE(temporary.size(), static_cast<std::size_t>(NAME_MAX));
    EXPECT_TRUE(engine::IsValidUtf8(temporary));
    // Every name it makes is recognised as temporary; a user's own names are not.
    for (const std::string& name : {shortName, temporary, platform::TemporaryNameFor("x")})
        EXPECT_TRUE(platform::IsTemporaryName(name)) << name;
    // Refused names: a plain name, a missing suffix, a bare suffix, an empty name part, five
    // random characters, a "!" among them, and a missing leading dot.
    for (const std::string name :
         {"photo.jpg", ".photo.jpg.AbC123", ".vantrel-part", "..AbC123.vantrel-part", ".a.AbC12.vantrel-part",
          ".a.AbC1!3.vantrel-part", "a.AbC123.vantrel-part"})
        EXPECT_FALSE(platform::IsTemporaryName(name)) << name;
}

// Jobs started from the desktop, from cron and through su find the same runtime folder, so
// their locks meet: the one the login manager keeps for the user, whatever the variable says.
TEST(RuntimeFolder, TheSameWithOrWithoutTheSessionsVariable) {
    TempFolder folder;
    // The folder passed to RuntimeHome plays the system's runtime root, and the user's own entry
    // in it is named by the numeric uid.
    const std::string system = folder.path() + "/run/user/", own = system + std::to_string(getuid()) + "/";
    const std::string session = folder.path() + "/session/";
    std::filesystem::create_directories(own);
    std::filesystem::create_directories(session);
    // Both folders start at 0700 so they count as the user's alone; later steps open them up to
    // check the refusals.
    chmod(own.c_str(), 0700);
    chmod(session.c_str(), 0700);
    const char* saved = getenv("XDG_RUNTIME_DIR");
    // An unset variable is remembered as empty and restored at the end by unsetting it.
    const std::string before = saved != nullptr ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::RuntimeHome(system), own);
    setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
    // Even with the variable pointing elsewhere, the uid folder under the system root is returned.
    EXPECT_EQ(platform::RuntimeHome(system), own);
    // Without one kept by the system, the variable's folder, if it is the user's alone.
    EXPECT_EQ(platform::RuntimeHome(folder.path() + "/none/"), session);
    chmod(session.c_str(), 0777);
    // At 0777 others may enter, so the variable's folder is refused and nothing is returned.
    EXPECT_EQ(platform::RuntimeHome(folder.path() + "/none/"), "");
    chmod(own.c_str(), 0755);
    EXPECT_EQ(platform::RuntimeHome(system), "") << "a folder others may read holds no lock";
    before.empty() ? unsetenv("XDG_RUNTIME_DIR") : setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
}

TEST(PrivateFolder, MadeForTheUserAloneAndAnOpenOneRefused) {
    TempFolder folder;
    const std::string fresh = folder.path() + "/fresh";
    // Success is reported as 0 and a refusal as an errno value.
    EXPECT_EQ(platform::CreatePrivateFolder(fresh), 0);
    EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0700u);
    EXPECT_EQ(platform::CreatePrivateFolder(fresh), 0) << "an existing private folder is used";
    const std::string open = folder.path() + "/open";
    mkdir(open.c_str(), 0700);
    chmod(open.c_str(), 0777);  // others could put a library there for the program to load
    EXPECT_EQ(platform::CreatePrivateFolder(open), EPERM);
    const std::string link = folder.path() + "/link";
    symlink(fresh.c_str(), link.c_str());
    EXPECT_EQ(platform::CreatePrivateFolder(link), EPERM) << "a link is not the folder itself";
    const std::string foreign = folder.path() + "/foreign";
    mkdir(foreign.c_str(), 0700);
    // Handing the folder to another user needs root, so this case runs only as root and only if
    // chown succeeds.
    if (getuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(platform::CreatePrivateFolder(foreign), EPERM) << "another user's folder";
    }
}

TEST(LibraryAvailable, ALibraryThatIsThereAndOneThatIsNot) {
    // The results depend on what is installed where the tests run: the first two libraries must be
    // loadable there.
    EXPECT_TRUE(platform::LibraryAvailable("libz.so.1"));
    EXPECT_TRUE(platform::LibraryAvailable("libmtp.so.9")) << "the device component's runtime";
    EXPECT_FALSE(platform::LibraryAvailable("libvantrel-no-such-library.so.7"));
}

}  // namespace
