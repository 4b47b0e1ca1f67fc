// Folder jobs on real files: what reaches the target, with which times and bits, and what the
// log says about it.

#include <gtest/gtest.h>

#include <regex>

#include "engine/job_start.h"
#include "file_helpers.h"
#include "job_runner.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

const std::string kErr = "ERROR\t";

TEST(FolderCopy, KeepsNanosecondTimesAndBitsOfFilesAndFoldersReadOnlyIncluded) {
    JobFixture f;
    f.settings.Recurse = 1;
    std::filesystem::create_directories(f.Src("locked/inner"));
    std::filesystem::create_directories(f.Src("empty"));
    WriteFile(f.Src("plain.txt"), "plain");
    WriteFile(f.Src("locked/readonly.txt"), "read only");
    WriteFile(f.Src("locked/inner/deep.bin"), std::string(70'000, 'd'));
    chmod(f.Src("plain.txt").c_str(), 0640);
    chmod(f.Src("locked/readonly.txt").c_str(), 0444);
    // Each file gets distinct seconds and nanoseconds for both times, so a copy that rounds or
    // swaps them fails the comparisons below.
    SetTimes(f.Src("plain.txt"), Time(1'000'000'001, 123'456'789), Time(1'100'000'000, 987'654'321));
    SetTimes(f.Src("locked/readonly.txt"), Time(946'684'800, 1), Time(946'684'801, 999'999'999));
    SetTimes(f.Src("locked/inner/deep.bin"), Time(1'500'000'000, 500), Time(1'500'000'001, 0));
    // Folders: times set after their contents, a read-only folder with a file inside it, and
    // an inner folder without owner write or search for others.
    chmod(f.Src("locked/inner").c_str(), 0500);
    // Folder times are set after their contents exist, because adding entries to a folder changes
    // its modification time; the job has to keep the same order.
    SetTimes(f.Src("locked/inner"), Time(1'200'000'000, 42), Time(1'200'000'100, 43));
    // At 0555 the owner has no write bit, yet the copy of this folder must still hold readonly.txt
    // and inner.
    chmod(f.Src("locked").c_str(), 0555);
    SetTimes(f.Src("locked"), Time(1'300'000'000, 7), Time(1'300'000'100, 8));
    chmod(f.Src("empty").c_str(), 0750);
    SetTimes(f.Src("empty"), Time(1'400'000'000, 9), Time(1'400'000'100, 10));
    // The source root's mode is not compared below; only its times are, against the target folder
    // itself.
    chmod(f.source.c_str(), 0711);
    SetTimes(f.source, Time(1'600'000'000, 11), Time(1'600'000'100, 12));
    // A shared target folder (setgid, sticky): the job did not make it, so it keeps its bits.
    chmod(f.target.c_str(), 03775);

    const JobResult result = f.Run();
    // Three regular files: their sizes 5 ("plain"), 9 ("read only") and 70,000 add up to 70,014
    // bytes.
    EXPECT_EQ(result.counters.CopiedFiles, 3);
    EXPECT_EQ(result.counters.CopiedBytes, 5 + 9 + 70'000);
    for (const char* relative :
         {"plain.txt", "locked/readonly.txt", "locked/inner/deep.bin", "locked/inner", "locked", "empty"}) {
        const struct stat src = StatOf(f.Src(relative));
        const struct stat tgt = StatOf(f.Tgt(relative));
        // st_mode is compared whole, so the file type and every permission bit, 0444 and 0500
        // included, must match.
        EXPECT_EQ(tgt.st_mode, src.st_mode) << relative;
        EXPECT_TRUE(SameTime(tgt.st_mtim, src.st_mtim)) << relative;
        EXPECT_TRUE(SameTime(tgt.st_atim, src.st_atim)) << relative;
    }
    EXPECT_EQ(ReadFile(f.Tgt("locked/inner/deep.bin")), std::string(70'000, 'd'));
    // Copy mode 0: the target folder itself takes over the source folder's times, but keeps
    // its own bits, setgid and sticky bit included.
    EXPECT_EQ(StatOf(f.target).st_mode & 07777, 03775u);
    EXPECT_TRUE(SameTime(StatOf(f.target).st_mtim, Time(1'600'000'000, 11)));
    // The source keeps its access times: it is read without touching them.
    EXPECT_TRUE(SameTime(StatOf(f.Src("locked/inner/deep.bin")).st_atim, Time(1'500'000'001, 0)));
}

TEST(FolderCopy, CopyModesAndRecurse) {
    struct Case {
        bool copyFolder;
        int recurse;
        std::set<std::string> expected;
    };
    // The copy-folder flag decides whether a folder named after the source is made inside the
    // target; recursion decides whether sub is copied.
    const Case cases[] = {
        {false, 1, {"top.txt", "sub", "sub/inner.txt"}},
        {false, 0, {"top.txt"}},
        {true, 1, {"source", "source/top.txt", "source/sub", "source/sub/inner.txt"}},
        {true, 0, {"source", "source/top.txt"}},
    };
    for (const Case& c : cases) {
        JobFixture f;
        std::filesystem::create_directories(f.Src("sub"));
        WriteFile(f.Src("top.txt"), "top");
        WriteFile(f.Src("sub/inner.txt"), "inner");
        // Source and target start with different modification times, so it shows which folder
        // received the source's dates.
        SetTimes(f.source, Time(1'000'000'000, 0), Time(1'000'000'000, 0));
        SetTimes(f.target, Time(1'234'567'890, 0), Time(1'234'567'890, 0));
        // It starts true so the check below proves the call cleared it: a named source folder
        // needs no fallback.
        bool fellBack = true;
        ASSERT_EQ(engine::PrepareFolderJob(f.settings, c.copyFolder, &fellBack), engine::JobStartCheck::Ok);
        EXPECT_FALSE(fellBack);
        f.settings.Recurse = c.recurse;
        const JobResult result = f.Run();
        EXPECT_EQ(TreeOf(f.target), c.expected) << c.copyFolder << c.recurse;
        const std::string lines = result.log;
        // One folder line per folder reached: the sub folder only when recursing.
        EXPECT_EQ(Contains(lines, "\r\n\r\n" + f.source + "/sub\r\n"), c.recurse == 1);
        if (c.copyFolder) {
            // The new folder gets the source folder's dates; the target is not given them.
            EXPECT_TRUE(SameTime(StatOf(f.Tgt("source")).st_mtim, Time(1'000'000'000, 0)));
            EXPECT_FALSE(SameTime(StatOf(f.target).st_mtim, Time(1'000'000'000, 0)));
            // With a subfolder, the log's target header names the new folder with a trailing
            // slash.
            EXPECT_TRUE(Contains(lines, "Target:  " + f.target + "/source/\r\n"));
        } else {
            EXPECT_TRUE(SameTime(StatOf(f.target).st_mtim, Time(1'000'000'000, 0)));
        }
    }
}

TEST(FolderCopy, FiltersSelectFilesAndExcludeWholeFolders) {
    JobFixture f;
    f.settings.Recurse = 1;
    f.settings.FilterEnabled = 1;
    f.settings.FilterInclude = "*.jpg\t*.png";
    f.settings.FilterExclude = "tmp";
    for (const char* folder : {"holiday", "holiday/tmp", "cache.tmp", "docs"}) {
        std::filesystem::create_directories(f.Src(folder));
    }
    // a.JPG and b.png match case-insensitively, and c.gif matches no include term. d.tmp.jpg and
    // everything under holiday/tmp and cache.tmp contain "tmp" and are dropped, and docs/h.txt
    // fails the include terms.
    for (const char* file : {"a.JPG", "b.png", "c.gif", "d.tmp.jpg", "holiday/e.jpg", "holiday/tmp/f.jpg",
                             "cache.tmp/g.jpg", "docs/h.txt"}) {
        // Each file holds its own relative path as its content.
        WriteFile(f.Src(file), file);
    }
    const JobResult result = f.Run();
    // The include filter never hides a folder (docs is there, empty); the exclude filter drops
    // a matching folder with everything below it.
    EXPECT_EQ(TreeOf(f.target),
              (std::set<std::string>{"a.JPG", "b.png", "holiday", "holiday/e.jpg", "docs"}));
    // TotalFiles counts the three selected files: a.JPG, b.png and holiday/e.jpg.
    EXPECT_EQ(result.counters.TotalFiles, 3);
    EXPECT_TRUE(Contains(result.log, "\r\nFilters are on\r\n"));
}

TEST(FolderCopy, OverwriteReplacesReadOnlyTargetsAndIsRefusedWithout) {
    for (const int overwrite : {0, 1}) {
        JobFixture f;
        f.settings.Overwrite = overwrite;
        WriteFile(f.Src("doc.txt"), "new content");
        chmod(f.Src("doc.txt").c_str(), 0644);
        SetTimes(f.Src("doc.txt"), Time(1'700'000'000, 5), Time(1'700'000'000, 6));
        WriteFile(f.Tgt("doc.txt"), "old");
        // A read-only target checks that overwriting is not stopped by the missing write bit.
        chmod(f.Tgt("doc.txt").c_str(), 0444);
        const JobResult result = f.Run();
        if (overwrite == 1) {
            EXPECT_EQ(ReadFile(f.Tgt("doc.txt")), "new content");
            // The replacement takes the source's mode and modification time, not the old target's
            // 0444.
            EXPECT_EQ(StatOf(f.Tgt("doc.txt")).st_mode & 07777, 0644u);
            EXPECT_TRUE(SameTime(StatOf(f.Tgt("doc.txt")).st_mtim, Time(1'700'000'000, 5)));
            EXPECT_EQ(result.counters.CopiedFiles, 1);
        } else {
            EXPECT_EQ(ReadFile(f.Tgt("doc.txt")), "old");
            EXPECT_EQ(StatOf(f.Tgt("doc.txt")).st_mode & 07777, 0444u);
            EXPECT_EQ(result.counters.CopiedFiles, 0);
            // A refused file logs a line with an empty date, size 0 and its name, followed by an
            // error line with the system's error text.
            EXPECT_TRUE(Contains(result.log, "\r\nERROR\t\t0\tdoc.txt\r\nERROR\tFile exists\r\n"));
        }
        EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"doc.txt"}));  // no temporary left
    }
}

TEST(FolderCopy, LinksAreCopiedAsLinksAndLinksToFoldersAreNotEntered) {
    JobFixture f;
    f.settings.Recurse = 1;
    std::filesystem::create_directories(f.Src("real"));
    WriteFile(f.Src("real/file.txt"), "x");
    // Relative and dangling link targets check that each copied link keeps its stored text, not a
    // resolved path.
    symlink("real/file.txt", f.Src("to-file").c_str());
    symlink("real", f.Src("to-folder").c_str());
    symlink("/nowhere/at/all", f.Src("dangling").c_str());
    // SetTimes does not follow links, so these are the links' own times, and they must reach the
    // copied links.
    SetTimes(f.Src("to-file"), Time(1'111'111'111, 111), Time(1'111'111'112, 112));
    SetTimes(f.Src("to-folder"), Time(1'222'222'222, 222), Time(1'222'222'223, 223));
    const JobResult result = f.Run();
    EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"real", "real/file.txt", "to-file", "to-folder", "dangling"}))
        << result.log;
    EXPECT_TRUE(S_ISLNK(StatOf(f.Tgt("to-file")).st_mode));
    EXPECT_TRUE(S_ISLNK(StatOf(f.Tgt("to-folder")).st_mode)) << "recreated, never entered";
    EXPECT_EQ(std::filesystem::read_symlink(f.Tgt("to-file")), "real/file.txt");
    EXPECT_EQ(std::filesystem::read_symlink(f.Tgt("to-folder")), "real");
    EXPECT_EQ(std::filesystem::read_symlink(f.Tgt("dangling")), "/nowhere/at/all");
    EXPECT_TRUE(SameTime(StatOf(f.Tgt("to-file")).st_mtim, Time(1'111'111'111, 111)));
    EXPECT_TRUE(SameTime(StatOf(f.Tgt("to-folder")).st_mtim, Time(1'222'222'222, 222)));
    EXPECT_TRUE(Contains(result.log, "\tto-folder\r\n")) << "each link has its line";
    // Four: real/file.txt plus the three links, each counted as a copied file.
    EXPECT_EQ(result.counters.CopiedFiles, 4);
}

TEST(FolderCopy, TestRunChangesNothingOnDisk) {
    JobFixture f;
    f.settings.Recurse = 1;
    f.settings.TestMode = 1;
    f.settings.Overwrite = 1;
    std::filesystem::create_directories(f.Src("sub"));
    WriteFile(f.Src("a.txt"), "aaa");
    WriteFile(f.Src("sub/b.txt"), "bb");
    // With overwrite on, a real run would replace this file; in a test run it must stay as it is.
    WriteFile(f.Tgt("a.txt"), "old");
    SetTimes(f.target, Time(1'234'567'890, 1), Time(1'234'567'890, 1));
    const JobResult result = f.Run();
    // Neither sub nor b.txt is created, and the target folder's time is untouched.
    EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(ReadFile(f.Tgt("a.txt")), "old");
    EXPECT_TRUE(SameTime(StatOf(f.target).st_mtim, Time(1'234'567'890, 1)));
    EXPECT_EQ(result.counters.CopiedFiles, 2);
    // The counters still report what would be copied: 3 bytes of a.txt plus 2 of b.txt.
    EXPECT_EQ(result.counters.CopiedBytes, 5);
    EXPECT_TRUE(std::regex_search(result.logName,
                                  std::regex("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_TEST\\.txt$")))
        << result.logName;
    EXPECT_TRUE(Contains(result.log, "\r\nTEST\t"));
    // The line for a.txt carries its source size, 3.
    EXPECT_TRUE(Contains(result.log, "\t3\ta.txt\r\n"));
    EXPECT_TRUE(Contains(result.log, "\r\n" + Texts().Find("TXT00151") + "\r\n\r\n"));
    EXPECT_TRUE(Contains(result.log, "Bytes\r\n" + Texts().Find("TXT00153") + "\r\n\r\n"));
    // The running status in a test run counts what would be copied, with the test-run note.
    bool sawTestStatus = false;
    for (const auto& e : result.events) {
        // Status events with data 2 carry the running counts; the last one seen decides the
        // result.
        if (e.object == engine::kStatusBar && e.data == 2) {
            sawTestStatus = e.text.rfind(Texts().Find("TXT00115b") + ": 2 (", 0) == 0 &&
                            Contains(e.text, ")   " + Texts().Find("TXT00152"));
        }
    }
    EXPECT_TRUE(sawTestStatus);
}

TEST(FolderCopy, CancelDuringTheScanCopiesNothingAndWritesNoCancelledLine) {
    JobFixture f;
    f.settings.Recurse = 1;
    std::filesystem::create_directories(f.Src("one/two"));
    WriteFile(f.Src("a.txt"), "a");
    WriteFile(f.Src("one/two/b.txt"), "b");
    // The scan is cancelled on reaching the folder one, after a.txt has already been found.
    f.cancelInScanAt = f.source + "/one";
    const JobResult result = f.Run();
    // Not even a.txt is copied, and the log gets zero totals but no cancelled line.
    EXPECT_TRUE(TreeOf(f.target).empty());
    EXPECT_FALSE(Contains(result.log, Texts().Find("TXT00116")));
    EXPECT_TRUE(Contains(result.log, ": 0 Files, 0 Bytes\r\n"));
    // No progress or totals were posted; the job still finished properly.
    ASSERT_FALSE(result.events.empty());
    EXPECT_TRUE(result.events.back().finished);
    // No event in the whole job is a progress-bar update.
    for (const auto& e : result.events) EXPECT_NE(e.object, engine::kProgressBar);
}

TEST(FolderCopy, CancelDuringALargeFileLeavesNoPartialFileAndKeepsTheEarlierTarget) {
    // The job runs with and without verification, since neither path may leave the partial copy
    // behind.
    for (const int verify : {0, 1}) {
        JobFixture f;
        f.settings.Overwrite = 1;
        f.settings.Verify = verify;
        // 40 << 20 is 41,943,040 bytes.
        WriteFile(f.Src("big.bin"), std::string(40 << 20, 'n'));
        WriteFile(f.Src("small.txt"), "small");
        WriteFile(f.Tgt("big.bin"), "earlier version");
        f.sortPhysically = true;     // big.bin first, so small.txt is never reached
        f.settings.CopyThreads = 1;  // one at a time: no other thread takes small.txt meanwhile
        f.cancelAfterChunkBytes = 1;
        const JobResult result = f.Run();
        // The earlier big.bin keeps its old content, and no temporary file is left beside it.
        EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"big.bin"})) << "verify " << verify;
        EXPECT_EQ(ReadFile(f.Tgt("big.bin")), "earlier version");
        EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tbig.bin\r\n"));
        EXPECT_TRUE(Contains(result.log, "ERROR\tOperation canceled\r\n"));
        // Unlike a cancel during the scan, a cancel during copying writes the job's cancelled line
        // as well as the file's error.
        EXPECT_TRUE(Contains(result.log, "\r\n" + Texts().Find("TXT00116") + "\r\n\r\n"));
        EXPECT_EQ(result.counters.CopiedFiles, 0);
    }
}

TEST(FolderCopy, VerifyCatchesACopyThatDiffersAndKeepsTheEarlierTarget) {
    JobFixture f;
    f.settings.Verify = 1;
    f.settings.Overwrite = 1;
    WriteFile(f.Src("good.txt"), "good");
    // 3 << 20 is 3,145,728 bytes, so the hook below changes the byte at offset 1,572,864.
    WriteFile(f.Src("photo.jpg"), std::string(3 << 20, 'p'));
    WriteFile(f.Tgt("photo.jpg"), "earlier photo");
    // The hook changes the written copy before verification reads it back. Files of 100 bytes or
    // less, such as good.txt, are left alone.
    f.hooks.beforeVerify = [](int fd) {
        // The copy on storage turns out different from what was read: one byte flipped.
        struct stat st {};
        fstat(fd, &st);
        if (st.st_size > 100)
            pwrite(fd, "X", 1, st.st_size / 2);
    };
    const JobResult result = f.Run();
    // The failed comparison discards the new copy, so the earlier target is still in place.
    EXPECT_EQ(ReadFile(f.Tgt("photo.jpg")), "earlier photo");
    EXPECT_EQ(ReadFile(f.Tgt("good.txt")), "good");
    EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"good.txt", "photo.jpg"}));
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tphoto.jpg\r\nERROR\t" + Texts().Find("TXT00221") + "\r\n"));
    EXPECT_EQ(result.counters.CopiedFiles, 1);
    // One file copied (good.txt) and one failed (photo.jpg).
    EXPECT_EQ(result.counters.FailedFiles, 1);
}

TEST(FolderCopy, VerifyAfterARefusedCopyComparesWithTheExistingTarget) {
    JobFixture f;
    f.settings.Verify = 1;
    WriteFile(f.Src("same.txt"), "same");
    WriteFile(f.Tgt("same.txt"), "same");
    // Overwrite is off, so both copies are refused, and verification compares each source with the
    // target already there.
    WriteFile(f.Src("differs.txt"), "new");
    WriteFile(f.Tgt("differs.txt"), "old");
    f.sortPhysically = true;
    const JobResult result = f.Run();
    // Only the differing file gets the comparison error before "File exists".
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tdiffers.txt\r\nERROR\t" + Texts().Find("TXT00221") +
                                         "\r\nERROR\tFile exists\r\n"));
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tsame.txt\r\nERROR\tFile exists\r\n"));
}

TEST(FolderCopy, NamesWithSpacesNonAsciiAndInvalidUtf8) {
    JobFixture f;
    // Raw bytes, a tab and a line feed in a name must reach the disk unchanged, while the log
    // shows them escaped.
    const std::vector<std::string> names = {"with space.txt", "Ärger €.txt", "bad\xff\xfename.txt",
                                            "tab\tand\nline", "back\\slash"};
    for (const auto& name : names) WriteFile(f.Src(name), name);
    f.sortPhysically = true;
    const JobResult result = f.Run();
    for (const auto& name : names) {
        EXPECT_EQ(ReadFile(f.Tgt(name)), name);
    }
    EXPECT_TRUE(Contains(result.log, "\tÄrger €.txt\r\n"));
    EXPECT_TRUE(Contains(result.log, "\tbad\\xFF\\xFEname.txt\r\n"));
    EXPECT_TRUE(Contains(result.log, "\ttab\\tand\\nline\r\n"));
    EXPECT_TRUE(Contains(result.log, "\tback\\\\slash\r\n"));
    // Every file line still has exactly four fields.
    for (const auto& line : LogLines(result.log)) {
        if (line.rfind("OK\t", 0) == 0) {
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
        }
    }
}

TEST(CopyLog, ExactLayout) {
    JobFixture f;
    f.settings.Recurse = 1;
    f.settings.Overwrite = 1;
    f.settings.Verify = 1;
    f.settings.FilterEnabled = 1;
    f.settings.FilterExclude = "*.tmp";
    std::filesystem::create_directories(f.Src("empty"));
    WriteFile(f.Src("a.txt"), "12345");
    WriteFile(f.Src("skip.tmp"), "x");
    const JobResult result = f.Run();
    const auto& t = Texts();
    // Regex for the timestamp lines, which change from run to run.
    const std::string date = R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d)";
    // skip.tmp is excluded, so it gets no line, while the empty folder still gets its own folder
    // line before the totals.
    const std::string expected =
        "Vantrel, " + t.Find("Version_Name") + "\r\n\r\n" + date + "\r\n\r\n" + t.Find("TXT00100") + ": " +
        f.source + "/\r\n" + t.Find("TXT00101") + ":  " + f.target + "/\r\n" + t.Find("TXT00107") + "\r\n" +
        t.Find("TXT00108") + "\r\n" + t.Find("TXT00220") + "\r\n" + t.Find("TXT00145") + "\r\n\r\n" +
        t.Find("TXT00155") + "\t" + t.Find("TXT00156") + "\t" + t.Find("TXT00157") + "\t" +
        t.Find("TXT00158") + "\r\n\r\n" + f.source + "\r\nOK\t" + date + "\t5\ta.txt\r\n" + "\r\n" +
        f.source + "/empty\r\n" + "\r\n" + t.Find("TXT00115") + ": 1 Files, 5 Bytes\r\n\r\n" + date + "\r\n";
    // The expected text becomes one regex: each literal stretch between timestamps is escaped, and
    // the date pattern goes in between.
    std::string pattern;
    for (std::size_t at = 0; at < expected.size();) {
        const std::size_t next = expected.find(date, at);
        const std::string literal =
            expected.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // Each regex metacharacter gets a backslash in front, so "a.txt" becomes "a\.txt".
        pattern += std::regex_replace(literal, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        if (next == std::string::npos)
            break;
        pattern += date;
        // Scanning continues after the placeholder; the loop ends when no further timestamp
        // follows.
        at = next + date.size();
    }
    // regex_match needs the whole log to fit, so an extra or missing line fails.
    EXPECT_TRUE(std::regex_match(result.log, std::regex(pattern))) << result.log;
}

TEST(CopyLog, HeaderWithoutOptionsAndTargetMissing) {
    JobFixture f;
    // With the target folder removed, the header reports it in an ERROR line right after the
    // target line, followed by a blank line and the column headings.
    std::filesystem::remove(f.target);
    const JobResult result = f.Run();
    const auto lines = LogLines(result.log);
    // At least ten lines, so every index used below is inside the log.
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[5], Texts().Find("TXT00101") + ":  " + f.target + "/");
    EXPECT_EQ(lines[6], "ERROR: " + f.target + "/");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8].substr(0, Texts().Find("TXT00155").size()), Texts().Find("TXT00155"));
}

TEST(FolderCopy, ProgressEndsAtHundredWithTotalsAndSummary) {
    JobFixture f;
    WriteFile(f.Src("a"), std::string(1000, 'a'));
    const JobResult result = f.Run();
    ASSERT_GE(result.events.size(), 4u);
    EXPECT_EQ(result.events[0].object, engine::kStatusBar);
    EXPECT_EQ(result.events[0].data, 1);
    // The 1000 bytes are shown as 0.00 MB.
    EXPECT_EQ(result.events[0].text, Texts().Find("TXT00114") + ": 1 (0.00 MB)");
    // The last events come in order: progress at 100, the summary status, then the finished event.
    const auto& last = result.events[result.events.size() - 2];
    EXPECT_EQ(last.object, engine::kStatusBar);
    EXPECT_EQ(last.text, Texts().Find("TXT00115a") + ": 1 (0.00 MB)");
    EXPECT_EQ(result.events[result.events.size() - 3].object, engine::kProgressBar);
    EXPECT_EQ(result.events[result.events.size() - 3].data, 100);
    EXPECT_TRUE(result.events.back().finished);
}

TEST(FolderCopy, CopiesGetTheirSourcesBitsWhateverTheUmaskAndDefaultAcls) {
    // Copies are made with their source's bits and set again only when the folder would not
    // give exactly those: the umask and a default ACL must never leave other bits behind.
    const mode_t modes[] = {0644, 0600, 0755, 0444, 0640, 04755, 0777, 0750};
    // Three umasks, each with and without a default ACL, give six jobs.
    for (const mode_t mask : {022, 077, 0}) {
        for (const bool acl : {false, true}) {
            JobFixture f;
            // The default ACL would give new files no group or other bits at all.
            if (acl &&
                std::system(("setfacl -d -m u::rwx,g::---,o::--- '" + f.target + "' 2>/dev/null").c_str()) !=
                    0) {
                // A missing setfacl is reported as a failure rather than skipped silently, and
                // that combination is passed over.
                ADD_FAILURE() << "setfacl is not installed or not supported here";
                continue;
            }
            for (const mode_t mode : modes) {
                const std::string name = "mode" + std::to_string(mode);
                WriteFile(f.Src(name), name);
                chmod(f.Src(name).c_str(), mode);
            }
            // The umask is changed only around the run and restored at once, so it does not leak
            // into other tests.
            const mode_t before = umask(mask);
            const JobResult result = f.Run();
            umask(before);
            // Every mode, setuid 04755 included, must be copied as it is.
            EXPECT_EQ(result.counters.CopiedFiles, static_cast<std::int64_t>(std::size(modes))) << result.log;
            for (const mode_t mode : modes) {
                EXPECT_EQ(StatOf(f.Tgt("mode" + std::to_string(mode))).st_mode & 07777, mode)
                    << "umask " << mask << (acl ? " with a default ACL" : "");
            }
        }
    }
}

}  // namespace
