// No way around the copy's rules: another user who may write the target folder swaps names the
// job is using, a bind mount makes the target a folder of the source. Each is a real attack on
// the real program; the job must change nothing outside the target and copy nothing into itself.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "engine/job_reporter.h"
#include "file_helpers.h"
#include "job_runner.h"
#include "platform/unique_fd.h"
#include "program_run.h"
#include "unprivileged.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Another user, in a process of its own, who replaces every temporary entry that appears in
// `folder` with a symbolic link to `victim`, until `stop` is set or five seconds pass.
class NameSwapper {
  public:
    NameSwapper(const std::string& folder, const std::string& victim) {
        child_ = fork();
        if (child_ != 0)
            return;
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(120);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int swaps = 0;
        while (std::chrono::steady_clock::now() < end) {
            DIR* dir = opendir(folder.c_str());
            if (dir == nullptr)
                _exit(121);
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (!EndsWith(name, ".vantrel-part"))
                    continue;
                const std::string link = folder + "/.swap" + std::to_string(swaps);
                if (symlink(victim.c_str(), link.c_str()) == 0 &&
                    rename(link.c_str(), (folder + "/" + name).c_str()) == 0)
                    ++swaps;
                unlink(link.c_str());
            }
            closedir(dir);
        }
        _exit(0);
    }
    ~NameSwapper() { Stop(); }
    void Stop() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

  private:
    pid_t child_ = -1;
};

// A FIFO and a device node are made under a name in the target folder and then owned, timed and
// given their bits. Another user who may write the target folder swaps that name for a link to
// a file of root's between the calls (here, each chmod by name is held back 300 ms so the swap
// surely comes first): the file the link names keeps its bits and owner.
TEST(HostileTarget, ASpecialFilesBitsNeverReachAFileThroughASwappedName) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root: the attack is on a job run as root";
    TempFolder folder;
    chmod(folder.path().c_str(), 0755);
    const std::string source = folder.path() + "/source", target = folder.path() + "/target";
    const std::string victim = folder.path() + "/secret.conf";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(target);
    chmod(target.c_str(), 0777);  // the other user may write here
    WriteFile(victim, "root's own");
    chmod(victim.c_str(), 0600);
    mkfifo((source + "/pipe").c_str(), 0600);
    chmod((source + "/pipe").c_str(), 06777);
    mknod((source + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));

    NameSwapper swapper(target, victim);
    RunSetting held;
    held.prefix = {"strace",
                   "-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-e",
                   "trace=fchmodat",
                   "-e",
                   "inject=fchmodat:delay_enter=300000"};
    const ProgramRun run = RunVantrel({"copy", "--threads", "1", source, target}, folder.path(), {}, held);
    swapper.Stop();

    const struct stat secret = StatOf(victim);
    EXPECT_EQ(secret.st_mode & 07777, 0600u) << "the bits reached root's file";
    EXPECT_EQ(secret.st_uid, 0u);
    EXPECT_EQ(ReadFile(victim), "root's own");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const struct stat pipe = StatOf(target + "/pipe");
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
    EXPECT_EQ(pipe.st_mode & 07777, 06777u);
    EXPECT_TRUE(S_ISCHR(StatOf(target + "/null").st_mode));
}

// A second name of a file (a hard link) becomes a link to the job's first copy. Its folder is
// reached again through descriptors: swapped for a link to elsewhere before the second name is
// handled, it is not followed (the second name is copied instead of linked to a file outside).
TEST(HostileTarget, ASecondNameNeverLinksToAFileOutsideTheTarget) {
    JobFixture f;
    f.settings.Recurse = 1;
    f.sortPhysically = true;
    std::filesystem::create_directories(f.Src("a"));
    std::filesystem::create_directories(f.Src("b"));
    WriteFile(f.Src("a/photo.jpg"), "the photo");
    ASSERT_EQ(link(f.Src("a/photo.jpg").c_str(), f.Src("b/photo.jpg").c_str()), 0);
    const std::string outside = f.source + "/../outside";
    std::filesystem::create_directories(outside);
    WriteFile(outside + "/photo.jpg", "not the job's");
    f.onEvent = [&](const RecordedEvent& event) {
        // The second folder begins: the first copy's folder is swapped for a link.
        if (event.object == engine::kStatusLine1 && EndsWith(event.text, "/b/")) {
            std::filesystem::rename(f.Tgt("a"), f.Tgt("a.moved"));
            std::filesystem::create_directory_symlink(outside, f.Tgt("a"));
        }
    };
    const JobResult result = f.Run();
    EXPECT_EQ(StatOf(outside + "/photo.jpg").st_nlink, 1u) << "linked to a file outside the target";
    EXPECT_EQ(ReadFile(outside + "/photo.jpg"), "not the job's");
    EXPECT_EQ(ReadFile(f.Tgt("b/photo.jpg")), "the photo");
    EXPECT_EQ(result.counters.CopiedFiles, 2) << result.log;
}

// Makes `names` as nested folders below `root`, one level at a time (the whole path is longer
// than a path may be), and returns a descriptor of the deepest.
platform::UniqueFd MakeDeepFolder(const std::string& root, const std::vector<std::string>& names) {
    platform::UniqueFd folder(open(root.c_str(), O_RDONLY | O_DIRECTORY));
    for (const std::string& name : names) {
        mkdirat(folder.get(), name.c_str(), 0755);
        folder.reset(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    }
    return folder;
}

// Second names deeper than PATH_MAX are linked as the test run foresaw, not "Path too long".
TEST(HostileTarget, SecondNamesPastPathMaxAreLinkedAsTheTestRunSaid) {
    JobFixture f;
    f.settings.Recurse = 1;
    f.sortPhysically = true;
    const std::vector<std::string> names(20, std::string(220, 'd'));  // 4,420 bytes of folders
    {
        const platform::UniqueFd deep = MakeDeepFolder(f.source, names);
        const platform::UniqueFd file(openat(deep.get(), "first.bin", O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(write(file.get(), "deep", 4), 4);
        ASSERT_EQ(linkat(deep.get(), "first.bin", deep.get(), "second.bin", 0), 0);
    }
    f.settings.TestMode = 1;
    const JobResult test = f.Run();
    f.settings.TestMode = 0;
    const JobResult real = f.Run();
    EXPECT_TRUE(BodyLines(real.log) == BodyLines(test.log)) << "the test run foresaw otherwise";
    EXPECT_EQ(real.counters.CopiedFiles, 2) << real.log;
    EXPECT_EQ(real.counters.FailedFiles, 0) << real.log;
    const platform::UniqueFd deep = MakeDeepFolder(f.target, names);
    struct stat first {
    }, second{};
    ASSERT_EQ(fstatat(deep.get(), "first.bin", &first, 0), 0);
    ASSERT_EQ(fstatat(deep.get(), "second.bin", &second, 0), 0);
    EXPECT_EQ(first.st_ino, second.st_ino) << "the second name is a link to the first copy";
}

// Every regular file below `folder` with its content, to compare a tree before and after.
std::map<std::string, std::string> ContentsBelow(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& path : TreeOf(folder))
        if (S_ISREG(StatOf(folder + "/" + path).st_mode))
            contents[path] = ReadFile(folder + "/" + path);
    return contents;
}

// A bind mount shows a folder of the source elsewhere: a job into it would copy the source into
// itself. It is refused with the into-itself error before anything is written, whatever the
// options; the source is byte for byte as it was.
TEST(HostileTarget, ACopyIntoItselfThroughABindMountIsRefusedBeforeAnythingIsWritten) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to bind-mount a folder";
    TempFolder folder;
    const std::string source = folder.path() + "/photos", mountPoint = folder.path() + "/backup";
    std::filesystem::create_directories(source + "/2023/summer");
    std::filesystem::create_directories(mountPoint);
    WriteFile(source + "/a.jpg", "a");
    WriteFile(source + "/2023/a.jpg", "another a");
    WriteFile(source + "/2023/summer/b.jpg", "b");
    if (mount((source + "/2023").c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << strerror(errno);
    const auto before = ContentsBelow(source);
    const std::string refused = Texts().Find("TXT00166");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--overwrite"}, {"--changed-only"}, {"--copy-folder"}}) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args = {"copy", "-r"};
        args.insert(args.end(), options.begin(), options.end());
        for (const std::string& target : {mountPoint, mountPoint + "/summer"}) {
            std::vector<std::string> withFolders = args;
            withFolders.push_back(source);
            withFolders.push_back(target);
            const ProgramRun run = RunVantrel(withFolders, folder.path());
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_EQ(ContentsBelow(source), before) << "the source was written to";
            EXPECT_EQ(TreeOf(source + "/2023"), (std::set<std::string>{"a.jpg", "summer", "summer/b.jpg"}));
        }
    }
    const std::string logs = folder.path() + "/config/Vantrel/Logs/";
    for (const std::string& log : TreeOf(logs)) {
        const std::string text = ReadFile(logs + log);
        EXPECT_TRUE(Contains(text, "/photos/2023\r\nERROR\t" + refused + "\r\n") ||
                    Contains(text, "/photos/2023/summer\r\nERROR\t" + refused + "\r\n"))
            << text;
        EXPECT_FALSE(Contains(text, "\r\nOK\t")) << text;
    }
    umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace
