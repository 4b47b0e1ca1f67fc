// How the job walks the two trees: never through a link, as deep as the file system goes, the
// target folders' own bits kept, and every folder it cannot read or make in the log.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>

#include "file_helpers.h"
#include "job_runner.h"
#include "loop_volume.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "unprivileged.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

std::string LinkInsteadOfFolder() {
    return "ERROR\t" + Texts().Find("TXT00167") + "\r\n";
}

bool IsTotals(const RecordedEvent& event) {
    return event.object == engine::kStatusBar && event.data == 1;
}

TEST(TreeWalk, ALinkInTheTargetWhereAFolderBelongsIsNeverFollowed) {
    JobFixture f;
    f.settings.Recurse = 1;
    f.settings.Overwrite = 1;
    std::filesystem::create_directories(f.Src("album"));
    WriteFile(f.Src("album/photo.jpg"), "new photo");
    WriteFile(f.Src("top.txt"), "top");
    // Outside the target: a folder of someone else's, reached by a link inside the target.
    const std::string outside = f.target + "/../outside";
    std::filesystem::create_directories(outside);
    WriteFile(outside + "/photo.jpg", "not yours");
    chmod(outside.c_str(), 0750);
    SetTimes(outside, Time(1'000'000'000, 0), Time(1'000'000'000, 0));
    symlink("../outside", f.Tgt("album").c_str());

    const JobResult result = f.Run();
    EXPECT_EQ(ReadFile(outside + "/photo.jpg"), "not yours");
    EXPECT_EQ(StatOf(outside).st_mode & 07777, 0750u);
    EXPECT_TRUE(SameTime(StatOf(outside).st_mtim, Time(1'000'000'000, 0)));
    EXPECT_TRUE(S_ISLNK(StatOf(f.Tgt("album")).st_mode));
    // The folder's error, then each file it would have received, failed for that reason.
    EXPECT_TRUE(Contains(result.log, "\r\n\r\n" + f.source + "/album\r\n" + LinkInsteadOfFolder() +
                                         "ERROR\t\t0\tphoto.jpg\r\n" + LinkInsteadOfFolder()))
        << result.log;
    EXPECT_EQ(ReadFile(f.Tgt("top.txt")), "top") << "the rest of the job goes on";
    EXPECT_EQ(result.counters.FailedFolders, 1);
    EXPECT_EQ(result.counters.FailedFiles, 1);
    EXPECT_EQ(result.counters.CopiedFiles, 1);
}

TEST(TreeWalk, ASourceFolderSwappedForALinkBetweenThePassesIsNotFollowed) {
    JobFixture f;
    f.settings.Recurse = 1;
    std::filesystem::create_directories(f.Src("docs"));
    WriteFile(f.Src("docs/letter.txt"), "letter");
    const std::string secrets = f.source + "/../secrets";
    std::filesystem::create_directories(secrets);
    WriteFile(secrets + "/key.txt", "secret key");
    f.onEvent = [&](const RecordedEvent& event) {
        if (IsTotals(event)) {  // the scan saw a folder; the copy pass meets a link
            std::filesystem::rename(f.Src("docs"), f.Src("docs.old"));
            symlink("../secrets", f.Src("docs").c_str());
        }
    };
    const JobResult result = f.Run();
    // The link the copy pass met is copied as a link, as it stands; nothing behind it is read.
    EXPECT_TRUE(S_ISLNK(StatOf(f.Tgt("docs")).st_mode));
    EXPECT_EQ(TreeOf(f.target), std::set<std::string>{"docs"});
    EXPECT_TRUE(Contains(result.log, "\r\n\r\n" + f.source + "/docs\r\n" + LinkInsteadOfFolder() + "\r\nCopied:"))
        << result.log;
    EXPECT_EQ(result.counters.FailedFolders, 1) << result.log;
}

// Folders nested below `top` by names of 200 bytes, deeper than PATH_MAX allows as one path:
// made one level at a time through descriptors. Returns the deepest folder's descriptor.
platform::UniqueFd MakeDeepFolders(const std::string& top, int levels, char letter) {
    platform::UniqueFd fd(open(top.c_str(), O_RDONLY | O_DIRECTORY));
    const std::string name(200, letter);
    for (int i = 0; i < levels; ++i) {
        mkdirat(fd.get(), name.c_str(), 0755);
        fd = platform::UniqueFd(openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    }
    return fd;
}

std::string ReadAt(int dirFd, const char* name) {
    platform::UniqueFd fd(openat(dirFd, name, O_RDONLY));
    char buffer[256];
    const ssize_t n = fd.valid() ? read(fd.get(), buffer, sizeof buffer) : -1;
    return n < 0 ? "(unreadable)" : std::string(buffer, static_cast<std::size_t>(n));
}

TEST(TreeWalk, FoldersDeeperThanPathMaxAreCopiedAndATestRunSaysSo) {
    JobFixture f;
    f.settings.Recurse = 1;
    {
        const platform::UniqueFd deepest = MakeDeepFolders(f.source, 25, 'd');  // about 5,000 bytes
        const platform::UniqueFd file(openat(deepest.get(), "deep.txt", O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(write(file.get(), "at the bottom", 13), 13);
    }
    f.settings.TestMode = 1;
    const JobResult test = f.Run();
    f.settings.TestMode = 0;
    const JobResult real = f.Run();

    EXPECT_EQ(real.counters.CopiedFiles, 1) << real.log;
    EXPECT_EQ(real.counters.FailedFiles + real.counters.FailedFolders, 0);
    const platform::UniqueFd copied = MakeDeepFolders(f.target, 25, 'd');
    EXPECT_EQ(ReadAt(copied.get(), "deep.txt"), "at the bottom");
    EXPECT_FALSE(Contains(test.log, Texts().Find("TXT00164"))) << "no path is too long for the real run";
    EXPECT_EQ(BodyLines(test.log), BodyLines(real.log));
    EXPECT_EQ(test.counters.CopiedFiles, real.counters.CopiedFiles);
}

TEST(TreeWalk, ATestRunForeseesTheFoldersTheRealRunCannotMake) {
    JobFixture f;
    f.settings.Recurse = 1;
    f.settings.Overwrite = 1;
    for (const char* folder : {"a", "b", "c/inner"}) std::filesystem::create_directories(f.Src(folder));
    for (const char* file : {"a/1.txt", "b/2.txt", "c/inner/3.txt", "4.txt"}) WriteFile(f.Src(file), file);
    WriteFile(f.Tgt("a"), "a file where a folder belongs");
    std::filesystem::create_directories(f.target + "/../elsewhere");
    symlink("../elsewhere", f.Tgt("b").c_str());

    f.settings.TestMode = 1;
    const JobResult test = f.Run();
    EXPECT_TRUE(TreeOf(f.target) == (std::set<std::string>{"a", "b"})) << "a test run writes nothing";
    f.settings.TestMode = 0;
    const JobResult real = f.Run();
    EXPECT_EQ(BodyLines(test.log), BodyLines(real.log)) << test.log << real.log;
    EXPECT_EQ(test.counters.FailedFolders, 2);
    EXPECT_EQ(real.counters.FailedFolders, 2);
    EXPECT_EQ(ReadFile(f.Tgt("c/inner/3.txt")), "c/inner/3.txt");
    EXPECT_TRUE(TreeOf(f.target + "/../elsewhere").empty());
}

TEST(TreeWalk, ATestRunForeseesTheFilesTheRealRunFails) {
    // Names taken in the target: without replacing, every one fails; with it, a folder where a
    // file goes still does. The test run says so line for line.
    for (const int overwrite : {0, 1}) {
        JobFixture f;
        f.settings.Recurse = 1;
        f.settings.Overwrite = overwrite;
        std::filesystem::create_directories(f.Src("sub"));
        for (const char* file : {"new.txt", "taken.txt", "folder.txt", "sub/deeper.txt", "link.txt"})
            WriteFile(f.Src(file), file);
        WriteFile(f.Tgt("taken.txt"), "earlier");
        std::filesystem::create_directories(f.Tgt("folder.txt"));
        std::filesystem::create_directories(f.Tgt("sub"));
        WriteFile(f.Tgt("sub/deeper.txt"), "earlier");
        symlink("nowhere", f.Tgt("link.txt").c_str());

        f.settings.TestMode = 1;
        const JobResult test = f.Run();
        f.settings.TestMode = 0;
        const JobResult real = f.Run();
        EXPECT_EQ(BodyLines(test.log), BodyLines(real.log)) << test.log << real.log;
        EXPECT_EQ(test.counters.FailedFiles, real.counters.FailedFiles);
        EXPECT_EQ(test.counters.CopiedFiles, real.counters.CopiedFiles);
        EXPECT_EQ(real.counters.FailedFiles, overwrite != 0 ? 1 : 4) << real.log;
        const std::string exists = "ERROR\t\t0\ttaken.txt\r\nERROR\t" + platform::SystemErrorText(EEXIST);
        EXPECT_EQ(Contains(test.log, exists), overwrite == 0) << test.log;
        EXPECT_TRUE(Contains(test.log, "ERROR\t\t0\tfolder.txt\r\nERROR\t" +
                                           platform::SystemErrorText(overwrite != 0 ? EISDIR : EEXIST)))
            << test.log;
    }
}

TEST(TreeWalk, FoldersTheJobDidNotMakeKeepTheirBitsAndTakeTheDates) {
    JobFixture f;
    f.settings.Recurse = 1;
    std::filesystem::create_directories(f.Src("shared"));
    std::filesystem::create_directories(f.Src("new"));
    WriteFile(f.Src("shared/a.txt"), "a");
    WriteFile(f.Src("new/b.txt"), "b");
    chmod(f.Src("shared").c_str(), 0700);
    chmod(f.Src("new").c_str(), 0705);
    chmod(f.source.c_str(), 0700);
    SetTimes(f.Src("shared"), Time(1'100'000'000, 1), Time(1'100'000'000, 2));
    SetTimes(f.source, Time(1'200'000'000, 3), Time(1'200'000'000, 4));
    std::filesystem::create_directories(f.Tgt("shared"));
    chmod(f.Tgt("shared").c_str(), 02775);
    chmod(f.target.c_str(), 01777);  // like /tmp: the sticky bit must survive

    const JobResult result = f.Run();
    EXPECT_EQ(result.counters.CopiedFiles, 2) << result.log;
    EXPECT_EQ(StatOf(f.target).st_mode & 07777, 01777u);
    EXPECT_EQ(StatOf(f.Tgt("shared")).st_mode & 07777, 02775u);
    EXPECT_EQ(StatOf(f.Tgt("new")).st_mode & 07777, 0705u) << "a folder the job made has its source's bits";
    EXPECT_TRUE(SameTime(StatOf(f.Tgt("shared")).st_mtim, Time(1'100'000'000, 1)));
    EXPECT_TRUE(SameTime(StatOf(f.target).st_mtim, Time(1'200'000'000, 3)));
}

TEST(TreeWalk, ReadOnlyFoldersAsAnOrdinaryUser) {
    // A read-only source makes read-only copies; a second run into them must still work, and
    // leave them read-only. Only an ordinary user is refused by missing write bits.
    JobFixture f;
    f.settings.Recurse = 1;
    f.settings.Overwrite = 1;
    OpenFixtureToNobody(f);
    std::filesystem::create_directories(f.Src("archive/2020"));
    WriteFile(f.Src("archive/2020/a.txt"), "first");
    WriteFile(f.Src("b.txt"), "b");
    chown(f.Src("archive").c_str(), kNobody, kNobody);
    chown(f.Src("archive/2020").c_str(), kNobody, kNobody);
    chmod(f.Src("archive/2020").c_str(), 0555);
    chmod(f.Src("archive").c_str(), 0555);
    const auto run = [&] {
        return RunAsNobody([&] {
            const JobResult result = f.Run();
            return static_cast<int>(result.counters.FailedFiles + result.counters.FailedFolders);
        });
    };
    const int first = run();
    if (first == -1)
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    EXPECT_EQ(first, 0) << OnlyLogOf(f);
    EXPECT_EQ(StatOf(f.Tgt("archive/2020")).st_mode & 07777, 0555u);
    EXPECT_EQ(ReadFile(f.Tgt("archive/2020/a.txt")), "first");

    // Again, with a changed file, into the read-only folders made the first time; the target
    // root too is read-only now and is not the job's to change.
    chmod(f.Src("archive/2020").c_str(), 0755);
    WriteFile(f.Src("archive/2020/a.txt"), "second");
    chmod(f.Src("archive/2020").c_str(), 0555);
    chmod(f.target.c_str(), 0555);
    chown(f.target.c_str(), kNobody, kNobody);
    for (const auto& entry : std::filesystem::directory_iterator(f.logs))
        std::filesystem::remove(entry.path());
    EXPECT_EQ(run(), 0) << OnlyLogOf(f);
    EXPECT_EQ(ReadFile(f.Tgt("archive/2020/a.txt")), "second");
    EXPECT_EQ(StatOf(f.Tgt("archive/2020")).st_mode & 07777, 0555u);
    EXPECT_EQ(StatOf(f.Tgt("archive")).st_mode & 07777, 0555u);
    EXPECT_EQ(StatOf(f.target).st_mode & 07777, 0555u);
}

TEST(TreeWalk, FoldersThatCannotBeListedAndFilesGoneBetweenThePassesAreErrors) {
    JobFixture f;
    f.settings.Recurse = 1;
    OpenFixtureToNobody(f);
    std::filesystem::create_directories(f.Src("closed/inner"));
    WriteFile(f.Src("closed/hidden.txt"), "unreachable");
    WriteFile(f.Src("gone.txt"), "soon gone");
    WriteFile(f.Src("stays.txt"), "stays");
    chmod(f.Src("closed").c_str(), 0000);
    f.onEvent = [&](const RecordedEvent& event) {
        if (IsTotals(event))
            std::filesystem::remove(f.Src("gone.txt"));
    };
    const int status = RunAsNobody([&] {
        const JobResult result = f.Run();
        return result.counters.FailedFolders == 1 && result.counters.FailedFiles == 1 ? 0 : 1;
    });
    if (status == -1)
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const std::string log = OnlyLogOf(f);
    EXPECT_EQ(status, 0) << log;
    EXPECT_TRUE(Contains(log, "\r\n\r\n" + f.source + "/closed\r\nERROR\tPermission denied\r\n")) << log;
    EXPECT_TRUE(Contains(log, "ERROR\t\t0\tgone.txt\r\nERROR\tNo such file or directory\r\n")) << log;
    EXPECT_TRUE(Contains(log, "\tstays.txt\r\n"));
    // The unreadable folder is still made, with its own bits.
    EXPECT_EQ(StatOf(f.Tgt("closed")).st_mode & 07777, 0000u);
}

TEST(TreeWalk, WhereListingsDoNotTellTheTypeLinksToFoldersAreCopiedAsLinks) {
    JobFixture f;
    // An ext4 image made without the "filetype" feature: its listings say DT_UNKNOWN for every
    // entry, so the job must ask each entry what it is.
    const LoopVolume volume(f.source.substr(0, f.source.rfind('/')), "untyped", "-O ^filetype");
    if (!volume.mounted())
        GTEST_SKIP() << "needs root and a loop device to mount an ext4 image";
    f.source = volume.path();
    f.settings.SourcePath = f.source + "/";
    std::filesystem::create_directories(f.Src("folder"));
    WriteFile(f.Src("folder/inside.txt"), "inside");
    WriteFile(f.Src("file.txt"), "file");
    symlink("folder", f.Src("to-folder").c_str());
    symlink("file.txt", f.Src("to-file").c_str());
    bool typesUnknown = true;
    DIR* dir = opendir(f.source.c_str());
    while (dirent* entry = readdir(dir)) typesUnknown = typesUnknown && entry->d_type == DT_UNKNOWN;
    closedir(dir);
    ASSERT_TRUE(typesUnknown) << "the image's listings tell the types: the case is not tested";
    const JobResult result = f.Run();
    EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"file.txt", "to-file", "to-folder"}))
        << result.log;
    EXPECT_TRUE(S_ISLNK(StatOf(f.Tgt("to-folder")).st_mode));
    EXPECT_EQ(result.counters.TotalFiles, result.counters.CopiedFiles);
}

}  // namespace
