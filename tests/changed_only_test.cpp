// Repeat backups: with "only new and changed files" a file the target holds with the same size
// and modification time (at the precision the target's file system keeps) is left as it is and
// logged SAME; the rest is copied, replacing what was there.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>

#include "file_helpers.h"
#include "job_runner.h"
#include "loop_volume.h"
#include "platform/system_error.h"
#include "volumes.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

constexpr time_t kBase = 1'600'000'000;  // an even second, as FAT keeps them

// The status of each file in a log's body: "OK", "SAME", "TEST" or "ERROR".
std::map<std::string, std::string> StatusOfFiles(const std::string& log) {
    std::map<std::string, std::string> status;
    for (const std::string& line : LogLines(log)) {
        const std::size_t tab = line.find('\t');
        const std::string kind = line.substr(0, tab);
        if (kind == "OK" || kind == "SAME" || kind == "TEST" ||
            (kind == "ERROR" && line.rfind("ERROR\t\t0\t", 0) == 0))
            status[line.substr(line.rfind('\t') + 1)] = kind;
    }
    return status;
}

// On each kind of target: a first run copies five files, then the source changes (a new file,
// one of another size, times moved by 1 ns, 1 s and 3 s) and the second run copies what the
// target's precision shows as changed. A test run just before foresees it line for line.
TEST(ChangedOnly, WhatIsCopiedAgainOnEachKindOfTarget) {
    enum class Target { Local, Ntfs, Exfat };
    const struct {
        Target target;
        const char* name;
        std::set<std::string> unchanged;  // on the second run
    } cases[] = {
        {Target::Local, "ext4 or tmpfs (1 ns)", {"same.txt"}},
        {Target::Ntfs, "NTFS through ntfs-3g (100 ns)", {"same.txt", "plus-1ns.txt"}},
        // FAT and exFAT keep 2 s steps (exFAT can keep 10 ms; through FUSE the coarser is taken).
        {Target::Exfat, "exFAT through exfat-fuse (2 s)", {"same.txt", "plus-1ns.txt", "plus-1s.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobFixture f;
        std::optional<FuseVolume> volume;
        if (c.target != Target::Local) {
            volume.emplace(f.source.substr(0, f.source.rfind('/')),
                           c.target == Target::Ntfs ? FuseVolume::Kind::Ntfs : FuseVolume::Kind::Exfat);
            if (!volume->mounted()) {
                std::printf("[  SKIPPED ] %s: %s\n", c.name, volume->reason().c_str());
                continue;
            }
            f.target = volume->path() + "/backup";
            std::filesystem::create_directories(f.target);
            f.settings.TargetPath = f.target + "/";
        }
        f.settings.ChangedOnly = 1;
        const std::vector<std::string> names = {"same.txt", "size.txt", "plus-1ns.txt", "plus-1s.txt",
                                                "plus-3s.txt"};
        for (const std::string& name : names) {
            WriteFile(f.Src(name), "content of " + name);
            SetTimes(f.Src(name), Time(kBase, 500), Time(kBase, 500));
        }
        const JobResult first = f.Run();
        ASSERT_EQ(first.counters.CopiedFiles, 5) << first.log;

        WriteFile(f.Src("new.txt"), "new");
        WriteFile(f.Src("size.txt"), "content of size.txt, longer now");
        SetTimes(f.Src("size.txt"), Time(kBase, 500), Time(kBase, 500));
        SetTimes(f.Src("plus-1ns.txt"), Time(kBase, 501), Time(kBase, 501));
        SetTimes(f.Src("plus-1s.txt"), Time(kBase + 1, 500), Time(kBase + 1, 500));
        SetTimes(f.Src("plus-3s.txt"), Time(kBase + 3, 500), Time(kBase + 3, 500));
        f.settings.TestMode = 1;
        const JobResult test = f.Run();
        f.settings.TestMode = 0;
        const JobResult second = f.Run();

        std::map<std::string, std::string> expected, foreseen;
        for (const std::string& name : names) expected[name] = c.unchanged.count(name) != 0 ? "SAME" : "OK";
        expected["new.txt"] = "OK";
        EXPECT_EQ(StatusOfFiles(second.log), expected) << second.log;
        EXPECT_EQ(BodyLines(test.log), BodyLines(second.log)) << test.log;
        EXPECT_EQ(second.counters.UnchangedFiles, static_cast<std::int64_t>(c.unchanged.size()));
        EXPECT_EQ(second.counters.CopiedFiles, static_cast<std::int64_t>(6 - c.unchanged.size()));
        EXPECT_EQ(second.counters.FailedFiles, 0);
        EXPECT_TRUE(second.counters.Complete());
        std::int64_t unchangedBytes = 0;
        for (const std::string& name : c.unchanged)
            unchangedBytes += static_cast<std::int64_t>(ReadFile(f.Src(name)).size());
        EXPECT_TRUE(Contains(second.log, "\r\n" + Texts().Find("TXT00115c") + ": " +
                                             std::to_string(c.unchanged.size()) + " Files, " +
                                             std::to_string(unchangedBytes) + " Bytes\r\n"))
            << second.log;
        for (const std::string& name : names) EXPECT_EQ(ReadFile(f.Tgt(name)), ReadFile(f.Src(name))) << name;
        EXPECT_TRUE(Contains(second.log, "\r\nSAME\t")) << "a SAME line has the columns of an OK line";
    }
}

TEST(ChangedOnly, AnUnchangedFileIsNeitherReadNorWrittenNorVerified) {
    JobFixture f;
    f.settings.ChangedOnly = 1;
    f.settings.Verify = 1;
    WriteFile(f.Src("photo.jpg"), std::string(1 << 20, 'p'));
    ASSERT_EQ(f.Run().counters.CopiedFiles, 1);
    const struct stat before = StatOf(f.Tgt("photo.jpg"));
    // Unreadable to the job now: a job that read it would fail.
    std::uint64_t chunks = 0;
    f.hooks.onCopyChunk = [&](std::uint64_t) { ++chunks; };
    f.hooks.beforeVerify = [&](int) { ADD_FAILURE() << "verified"; };
    const JobResult again = f.Run();
    EXPECT_EQ(chunks, 0u) << "no byte was copied";
    EXPECT_EQ(again.counters.UnchangedFiles, 1);
    EXPECT_EQ(again.counters.CopiedFiles, 0);
    const struct stat after = StatOf(f.Tgt("photo.jpg"));
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_TRUE(SameTime(after.st_ctim, before.st_ctim)) << "not touched";
    EXPECT_TRUE(Contains(again.log, "\r\nSAME\t") && Contains(again.log, "\t1048576\tphoto.jpg\r\n"))
        << again.log;
}

// Only a changed file is replaced: a folder, a link or a FIFO where the copy goes fails the file
// and stays as it was (with "Replace existing files" too, a folder), in a test run alike.
TEST(ChangedOnly, SomethingThatIsNotARegularFileWhereTheCopyGoesStillFails) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        int error;
    } cases[] = {
        {"folder", [](const std::string& at) { std::filesystem::create_directories(at); }, EISDIR},
        {"link", [](const std::string& at) { std::filesystem::create_symlink("elsewhere.txt", at); }, EEXIST},
        {"FIFO", [](const std::string& at) { mkfifo(at.c_str(), 0644); }, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobFixture f;
        f.settings.ChangedOnly = 1;
        WriteFile(f.Src("a.txt"), "a");
        WriteFile(f.Src("b.txt"), "b");
        SetTimes(f.Src("a.txt"), Time(kBase, 0), Time(kBase, 0));
        c.make(f.Tgt("a.txt"));
        const struct stat before = StatOf(f.Tgt("a.txt"));
        const std::string failure =
            "ERROR\t\t0\ta.txt\r\nERROR\t" + platform::SystemErrorText(c.error) + "\r\n";
        for (const int testMode : {1, 0}) {
            f.settings.TestMode = testMode;
            const JobResult result = f.Run();
            EXPECT_EQ(result.counters.FailedFiles, 1) << result.log;
            EXPECT_TRUE(Contains(result.log, failure)) << result.log;
        }
        const struct stat after = StatOf(f.Tgt("a.txt"));
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(ReadFile(f.Tgt("b.txt")), "b");
        EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"a.txt", "b.txt"})) << "nothing hidden is left";
    }
}

// A link and a FIFO of the source, copied before, are replaced by their like in the repeat
// backup: the job that made them goes on succeeding.
TEST(ChangedOnly, LinksAndFifosOfTheSourceAreReplacedByTheirLike) {
    JobFixture f;
    f.settings.ChangedOnly = 1;
    WriteFile(f.Src("a.txt"), "a");
    std::filesystem::create_symlink("a.txt", f.Src("to-a"));
    mkfifo(f.Src("pipe").c_str(), 0644);
    for (int run = 0; run < 2; ++run) {
        const JobResult result = f.Run();
        EXPECT_EQ(result.counters.FailedFiles, 0) << result.log;
    }
    std::filesystem::remove(f.Src("to-a"));
    std::filesystem::create_symlink("elsewhere.txt", f.Src("to-a"));
    const JobResult changed = f.Run();
    EXPECT_EQ(changed.counters.FailedFiles, 0) << changed.log;
    EXPECT_EQ(std::filesystem::read_symlink(f.Tgt("to-a")), "elsewhere.txt");
    EXPECT_TRUE(S_ISFIFO(StatOf(f.Tgt("pipe")).st_mode));
}

TEST(ChangedOnly, ANewerVersionThatCannotBeCopiedLeavesTheEarlierOne) {
    JobFixture f;
    const SmallTmpfs small(f.target, "1m");
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(small.error()) << "); needs root";
    f.settings.ChangedOnly = 1;
    WriteFile(f.Src("video.mp4"), "first cut");
    ASSERT_EQ(f.Run().counters.CopiedFiles, 1);
    WriteFile(f.Src("video.mp4"), std::string(3 << 20, 'v'));  // the newer version does not fit
    const JobResult result = f.Run();
    EXPECT_EQ(result.counters.FailedFiles, 1);
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tvideo.mp4\r\nERROR\t" + platform::SystemErrorText(ENOSPC)))
        << result.log;
    EXPECT_EQ(ReadFile(f.Tgt("video.mp4")), "first cut");
    EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"video.mp4"})) << "nothing hidden is left";
}

TEST(ChangedOnly, TheSameLogForAnyNumberOfThreads) {
    std::map<int, std::vector<std::string>> bodies;
    JobFixture f;
    f.settings.ChangedOnly = 1;
    for (int i = 0; i < 60; ++i) {
        WriteFile(f.Src("f" + std::to_string(100 + i)), std::string(static_cast<std::size_t>(i * 997), 'x'));
        SetTimes(f.Src("f" + std::to_string(100 + i)), Time(kBase, 0), Time(kBase, 0));
    }
    f.sortPhysically = true;
    for (const int threads : {1, 4}) {
        std::filesystem::remove_all(f.target);
        std::filesystem::create_directories(f.target);
        f.settings.CopyThreads = 1;
        ASSERT_EQ(f.Run().counters.CopiedFiles, 60);
        for (int i = 0; i < 60; i += 3) {  // every third file changed
            SetTimes(f.Src("f" + std::to_string(100 + i)), Time(kBase + 10 + threads, 0), Time(kBase, 0));
        }
        f.settings.CopyThreads = threads;
        const JobResult result = f.Run();
        EXPECT_EQ(result.counters.CopiedFiles, 20);
        EXPECT_EQ(result.counters.UnchangedFiles, 40);
        bodies[threads] = BodyLines(result.log);
        for (std::string& line : bodies[threads]) {
            if (line.rfind("OK\t", 0) == 0)
                line = "OK\t\t" + line.substr(line.find('\t', 3) + 1);  // the dates differ between rounds
        }
    }
    EXPECT_EQ(bodies[1], bodies[4]);
}

// On a target that folds case, a.txt there is not the A.TXT of the source, whatever its size and
// time: "unchanged" means the exact entry the job would write. It is copied (and takes the
// source's spelling); the next run finds it unchanged.
TEST(ChangedOnly, UnchangedOnlyUnderItsOwnSpelling) {
    JobFixture f;
    const FuseVolume volume(f.source.substr(0, f.source.rfind('/')), FuseVolume::Kind::Exfat);
    ASSERT_TRUE(volume.mounted()) << volume.reason();
    f.settings.ChangedOnly = 1;
    f.settings.TargetPath = volume.path() + "/";
    WriteFile(f.Src("A.TXT"), "same size");
    WriteFile(volume.path() + "/a.txt", "same size");
    SetTimes(f.Src("A.TXT"), Time(kBase, 0), Time(kBase, 0));
    SetTimes(volume.path() + "/a.txt", Time(kBase, 0), Time(kBase, 0));
    f.settings.TestMode = 1;
    EXPECT_EQ(StatusOfFiles(f.Run().log), (std::map<std::string, std::string>{{"A.TXT", "TEST"}}));
    f.settings.TestMode = 0;
    EXPECT_EQ(StatusOfFiles(f.Run().log), (std::map<std::string, std::string>{{"A.TXT", "OK"}}));
    EXPECT_EQ(TreeOf(volume.path()), std::set<std::string>{"A.TXT"});
    EXPECT_EQ(StatusOfFiles(f.Run().log), (std::map<std::string, std::string>{{"A.TXT", "SAME"}}));
}

// An ext4 made with 128-byte inodes keeps whole seconds, from 1901 to 2038, whatever the name of
// its file system says: found on the volume itself. A file with a fraction of a second is not
// copied again on every run, and a date of 2100 or 1850 fails its file instead of being stored
// as another.
TEST(ChangedOnly, AVolumeThatKeepsWholeSecondsUpTo2038) {
    JobFixture f;
    const LoopVolume volume(f.source.substr(0, f.source.rfind('/')), "small-inodes", "-I 128");
    if (!volume.mounted())
        GTEST_SKIP() << "needs root and a loop device";
    const SmallTmpfs source(f.source, "4m");  // holds 1850 and 2100, as ext4 does not
    ASSERT_TRUE(source.mounted());
    f.settings.ChangedOnly = 1;
    f.settings.TargetPath = volume.path() + "/";
    WriteFile(f.Src("photo.jpg"), "taken at half past");
    WriteFile(f.Src("future.txt"), "dated 2100");
    WriteFile(f.Src("letter.txt"), "dated 1850");
    SetTimes(f.Src("photo.jpg"), Time(kBase, 500'000'000), Time(kBase, 500'000'000));
    SetTimes(f.Src("future.txt"), Time(4'102'444'800, 0), Time(4'102'444'800, 0));
    SetTimes(f.Src("letter.txt"), Time(-3'786'825'600, 0), Time(-3'786'825'600, 0));
    const std::map<std::string, std::string> firstRun = {
        {"photo.jpg", "OK"}, {"future.txt", "ERROR"}, {"letter.txt", "ERROR"}};
    f.settings.TestMode = 1;
    const JobResult test = f.Run();
    f.settings.TestMode = 0;
    const JobResult first = f.Run();
    EXPECT_EQ(StatusOfFiles(first.log), firstRun) << first.log;
    EXPECT_TRUE(BodyLines(test.log) == BodyLines(first.log)) << test.log << first.log;
    EXPECT_TRUE(
        Contains(first.log, "\tfuture.txt\r\nERROR\t" + platform::SystemErrorText(EOVERFLOW) + "\r\n"))
        << first.log;
    EXPECT_EQ(TreeOf(volume.path()), (std::set<std::string>{"lost+found", "photo.jpg"}));
    const JobResult again = f.Run();
    EXPECT_EQ(StatusOfFiles(again.log),
              (std::map<std::string, std::string>{
                  {"photo.jpg", "SAME"}, {"future.txt", "ERROR"}, {"letter.txt", "ERROR"}}))
        << again.log;
}

}  // namespace
