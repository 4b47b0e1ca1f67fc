// Jobs that run at once, as real processes: two backups into one folder, a job started from the
// desktop beside one started by cron, two users writing to one shared disk. Whatever runs beside
// it, a job replaces nothing it may not, removes nothing another job still uses, fails none of
// another job's good copies, and its log tells the truth about the target.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "file_helpers.h"
#include "job_runner.h"
#include "program_run.h"
#include "volumes.h"

using namespace vantrel::test;

namespace {

// A vantrel process running in the background, its process id known once it has started.
class BackgroundRun {
  public:
    BackgroundRun(std::vector<std::string> args, std::string home, RunSetting setting = {}) {
        setting.timeLimit = setting.timeLimit != 0 ? setting.timeLimit : 300;
        setting.started = [this](pid_t pid) { pid_ = pid; };
        thread_ = std::thread([this, args = std::move(args), home = std::move(home), setting] {
            run_ = RunVantrel(args, home, {}, setting);
        });
        while (pid_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BackgroundRun() {
        if (thread_.joinable()) {
            kill(pid_, SIGCONT);
            thread_.join();
        }
    }
    pid_t pid() const { return pid_; }
    const ProgramRun& Wait() {
        if (thread_.joinable())
            thread_.join();
        return run_;
    }

  private:
    std::atomic<pid_t> pid_{0};
    std::thread thread_;
    ProgramRun run_;
};

// Waits up to ten seconds for `condition`, looking every millisecond.
bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True when no job holds the lock a job takes on a folder for a step: a job stopped now is not
// stopped in the middle of one.
bool NoStepUnderWay(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        close(fd);
    return free;
}

// The one log in a configuration folder.
std::string OnlyLogIn(const std::string& configHome) {
    const std::string logs = configHome + "/Vantrel/Logs/";
    const auto names = TreeOf(logs);
    return names.size() == 1 ? ReadFile(logs + *names.begin()) : "";
}

// The names a log says were copied, and those it says failed because the name was taken.
struct LoggedOutcome {
    std::set<std::string> copied, exists;
};
LoggedOutcome OutcomeOf(const std::string& log) {
    LoggedOutcome outcome;
    const std::vector<std::string> lines = LogLines(log);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string name = lines[i].substr(lines[i].rfind('\t') + 1);
        if (lines[i].rfind("OK\t", 0) == 0)
            outcome.copied.insert(name);
        else if (lines[i].rfind("ERROR\t\t", 0) == 0 && i + 1 < lines.size() &&
                 lines[i + 1] == "ERROR\t" + std::string(strerror(EEXIST)))
            outcome.exists.insert(name);
    }
    return outcome;
}

// Entries below `folder` whose name starts with a dot: what no job may leave behind.
std::set<std::string> HiddenBelow(const std::string& folder) {
    std::set<std::string> hidden;
    for (const std::string& path : TreeOf(folder))
        if (path[0] == '.' || Contains(path, "/."))
            hidden.insert(path);
    return hidden;
}

std::string Name(int i) {
    return "IMG_" + std::to_string(1000 + i) + ".jpg";
}

// Two sources whose files have the same names and other content.
void MakeRivalSources(const std::string& a, const std::string& b, int count) {
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    for (int i = 0; i < count; ++i) {
        WriteFile(a + "/" + Name(i), "from A " + std::to_string(i) + std::string(2000, 'a'));
        WriteFile(b + "/" + Name(i), "from B " + std::to_string(i));
    }
}

// Both jobs' logs against the target: every name was copied by exactly one of them, the other
// failed it with "exists", and the target holds what the one that copied it says.
void ExpectEveryNameWonByOne(const std::string& target, const std::string& a, const std::string& b,
                             const LoggedOutcome& ofA, const LoggedOutcome& ofB, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = Name(i);
        const bool byA = ofA.copied.count(name) != 0, byB = ofB.copied.count(name) != 0;
        ASSERT_NE(byA, byB) << name << ": copied by " << (byA ? "both" : "neither");
        EXPECT_EQ(byA ? ofB.exists.count(name) : ofA.exists.count(name), 1u)
            << name << ": no \"exists\" line";
        EXPECT_TRUE(ReadFile(target + "/" + name) == ReadFile((byA ? a : b) + "/" + name))
            << name << " does not hold what the log that copied it says";
    }
}

class ConcurrentJobs : public ::testing::Test {
  protected:
    RunSetting Own(const std::string& name) {
        RunSetting setting;
        setting.configHome = folder.path() + "/config-" + name;
        return setting;
    }
    // A run as the unprivileged user 65534, with its settings in `configHome`.
    static RunSetting AsNobody(const std::string& configHome = "") {
        RunSetting setting;
        setting.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        setting.configHome = configHome;
        return setting;
    }
    // A home folder of the unprivileged user's own.
    static std::string NobodysHome(const std::string& path) {
        std::filesystem::create_directories(path);
        chown(path.c_str(), 65534, 65534);
        return path;
    }
    // Gives each of `paths` to the unprivileged user.
    static void GiveToNobody(std::initializer_list<std::string> paths) {
        for (const std::string& path : paths) chown(path.c_str(), 65534, 65534);
    }
    TempFolder folder;
};

// Where the target cannot refuse a taken name by itself (no RENAME_NOREPLACE, no hard links),
// the look for the name and the rename are one step against the other job.
TEST_F(ConcurrentJobs, TwoJobsIntoOneFatOrExfatFolderNeverReplaceEachOther) {
    const int count = 150;
    const std::string a = folder.path() + "/a", b = folder.path() + "/b";
    MakeRivalSources(a, b, count);
    for (const auto kind : {FuseVolume::Kind::Exfat, FuseVolume::Kind::Fat}) {
        SCOPED_TRACE(kind == FuseVolume::Kind::Exfat ? "exFAT" : "FAT");
        const FuseVolume volume(folder.path(), kind);
        if (!volume.mounted()) {
            ADD_FAILURE() << "no volume: " << volume.reason();
            continue;
        }
        const std::string name = kind == FuseVolume::Kind::Exfat ? "exfat" : "fat";
        const RunSetting settingA = Own("a-" + name), settingB = Own("b-" + name);
        BackgroundRun jobA({"copy", "--threads", "1", a, volume.path()}, folder.path(), settingA);
        BackgroundRun jobB({"copy", "--threads", "4", b, volume.path()}, folder.path(), settingB);
        const ProgramRun& runA = jobA.Wait();
        const ProgramRun& runB = jobB.Wait();
        const LoggedOutcome ofA = OutcomeOf(OnlyLogIn(settingA.configHome));
        const LoggedOutcome ofB = OutcomeOf(OnlyLogIn(settingB.configHome));
        EXPECT_EQ(runA.exitCode, ofB.copied.empty() ? 0 : 1) << runA.output;
        EXPECT_EQ(runB.exitCode, ofA.copied.empty() ? 0 : 1) << runB.output;
        ExpectEveryNameWonByOne(volume.path(), a, b, ofA, ofB, count);
        EXPECT_EQ(HiddenBelow(volume.path()), std::set<std::string>{});
    }
}

// One job replaces (Replace existing files), the other does not: the replacing rename never comes
// between the other job's look for a name and its rename, so a copy the replacing job logged OK
// is never replaced by the job that may not replace.
TEST_F(ConcurrentJobs, AJobThatMayNotReplaceNeverReplacesTheCopyOfOneThatMay) {
    const FuseVolume volume(folder.path(), FuseVolume::Kind::Exfat);
    ASSERT_TRUE(volume.mounted()) << volume.reason();
    const int count = 80;
    const std::string a = folder.path() + "/a", b = folder.path() + "/b";
    MakeRivalSources(a, b, count);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string target = volume.path() + "/round" + std::to_string(round);
        std::filesystem::create_directories(target);
        const RunSetting settingA = Own("keeping" + std::to_string(round));
        const RunSetting settingB = Own("replacing" + std::to_string(round));
        BackgroundRun keeping({"copy", "--threads", "4", a, target}, folder.path(), settingA);
        BackgroundRun replacing({"copy", "--overwrite", "--threads", "4", b, target}, folder.path(),
                                settingB);
        keeping.Wait();
        replacing.Wait();
        const LoggedOutcome ofA = OutcomeOf(OnlyLogIn(settingA.configHome));
        const LoggedOutcome ofB = OutcomeOf(OnlyLogIn(settingB.configHome));
        EXPECT_EQ(ofB.copied.size(), static_cast<std::size_t>(count))
            << "the replacing job copies every name";
        for (int i = 0; i < count; ++i) {
            const std::string name = Name(i);
            const std::string held = ReadFile(target + "/" + name);
            EXPECT_TRUE(held == ReadFile(b + "/" + name))
                << name << " replaced by the job that may not replace";
        }
        EXPECT_EQ(HiddenBelow(target), std::set<std::string>{});
    }
}

// A copy in flight on a FAT stick (a temporary file, as the stick has no unnamed files) is held
// by its living job: a job started meanwhile from the desktop, with a runtime folder that the
// first (started as cron starts it) does not see, writes into the same folder and leaves it.
TEST_F(ConcurrentJobs, ACopyInFlightIsNoLeftoverForAJobBesideIt) {
    const FuseVolume volume(folder.path(), FuseVolume::Kind::Fat);
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason();
    const std::string video = folder.path() + "/videos", notes = folder.path() + "/notes";
    std::filesystem::create_directories(video);
    std::filesystem::create_directories(notes);
    std::string content(12 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 / 4096);
    WriteFile(video + "/holiday.mp4", content);
    WriteFile(notes + "/list.txt", "a list");
    const std::string session = folder.path() + "/run-user";
    std::filesystem::create_directories(session);
    chmod(session.c_str(), 0700);

    BackgroundRun cron({"copy", "--verify", video, volume.path()}, folder.path(), Own("cron"));
    ASSERT_TRUE(WaitFor([&] { return !HiddenBelow(volume.path()).empty(); })) << "no copy in flight seen";
    kill(cron.pid(), SIGSTOP);
    RunSetting desktop = Own("desktop");
    desktop.runtimeFolder = session;
    const ProgramRun beside = RunVantrel({"copy", notes, volume.path()}, folder.path(), {}, desktop);
    EXPECT_EQ(HiddenBelow(volume.path()).size(), 1u) << "the copy in flight is still there";
    kill(cron.pid(), SIGCONT);
    const ProgramRun& first = cron.Wait();

    EXPECT_EQ(beside.exitCode, 0) << beside.output;
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_TRUE(ReadFile(volume.path() + "/holiday.mp4") == content) << "the video is not its source";
    EXPECT_EQ(ReadFile(volume.path() + "/list.txt"), "a list");
    EXPECT_EQ(HiddenBelow(volume.path()), std::set<std::string>{});
}

// Two users write into one shared place at once, the same names: a folder of mode 1777, and an
// exFAT disk mounted for the second user that root writes to as well (no owners, no
// RENAME_NOREPLACE). No file of one is replaced
// by the other; every name is won by one job and failed by the other.
TEST_F(ConcurrentJobs, TwoUsersIntoOneSharedFolderOrDisk) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a job as a second user";
    const int count = 150;
    const std::string a = folder.path() + "/a", b = folder.path() + "/b";
    MakeRivalSources(a, b, count);
    chmod(folder.path().c_str(), 0755);
    for (const std::string& path : TreeOf(b)) chmod((b + "/" + path).c_str(), 0644);
    chmod(b.c_str(), 0755);
    const std::string shared = folder.path() + "/shared";
    std::filesystem::create_directories(shared);
    chmod(shared.c_str(), 01777);
    const FuseVolume disk(folder.path(), FuseVolume::Kind::Exfat, "allow_other,umask=0,uid=65534,gid=65534");
    ASSERT_TRUE(disk.mounted()) << disk.reason();
    for (const std::string& target : {shared, disk.path()}) {
        SCOPED_TRACE(target);
        const std::string otherHome = NobodysHome(target + "-nobody");
        const RunSetting asNobody = AsNobody(otherHome + "/config");
        const RunSetting asRoot = Own("root-" + target.substr(target.rfind('/') + 1));
        BackgroundRun root({"copy", "--threads", "4", a, target}, folder.path(), asRoot);
        BackgroundRun nobody({"copy", "--threads", "4", b, target}, otherHome, asNobody);
        const ProgramRun& runRoot = root.Wait();
        const ProgramRun& runNobody = nobody.Wait();
        const LoggedOutcome ofRoot = OutcomeOf(OnlyLogIn(asRoot.configHome));
        const LoggedOutcome ofNobody = OutcomeOf(OnlyLogIn(asNobody.configHome));
        EXPECT_EQ(ofRoot.copied.size() + ofNobody.copied.size(), static_cast<std::size_t>(count))
            << runRoot.output << runNobody.output;
        ExpectEveryNameWonByOne(target, a, b, ofRoot, ofNobody, count);
        if (target == shared) {
            for (const std::string& name : ofNobody.copied)
                EXPECT_EQ(StatOf(target + "/" + name).st_uid, 65534u) << name;
        }
        EXPECT_EQ(HiddenBelow(target), std::set<std::string>{});
    }
}

// A read-only folder is held open for the jobs that write into it; its bits come back when the
// last of them leaves, not while another still writes there.
TEST_F(ConcurrentJobs, AReadOnlyFoldersBitsComeBackWhenTheLastJobLeaves) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the jobs as an unprivileged user (root needs no write bit)";
    chmod(folder.path().c_str(), 0755);
    const std::string first = folder.path() + "/first", second = folder.path() + "/second";
    const std::string target = folder.path() + "/target", album = target + "/album";
    std::filesystem::create_directories(first + "/album");
    std::filesystem::create_directories(second + "/album");
    std::filesystem::create_directories(album);
    const std::string big(256 << 20, 'v');
    WriteFile(first + "/album/1-video.mp4", big);
    WriteFile(second + "/album/1-photo.jpg", "photo");
    WriteFile(second + "/album/2-video.mp4", big);
    WriteFile(second + "/album/3-photo.jpg", "another photo");
    GiveToNobody({first, second, target, album, first + "/album", second + "/album",
                  first + "/album/1-video.mp4", second + "/album/1-photo.jpg", second + "/album/2-video.mp4",
                  second + "/album/3-photo.jpg"});
    chmod(album.c_str(), 0555);
    const std::string home = NobodysHome(folder.path() + "/home");
    const auto modeOf = [&] { return StatOf(album).st_mode & 07777; };

    RunSetting asNobody = AsNobody(home + "/config-first");
    BackgroundRun one({"copy", "-r", "--threads", "1", first, target}, home, asNobody);
    ASSERT_TRUE(WaitFor([&] { return modeOf() == 0755 && NoStepUnderWay(album); }))
        << "the first job never held the folder open";
    kill(one.pid(), SIGSTOP);
    asNobody.configHome = home + "/config-second";
    BackgroundRun two({"copy", "-r", "--sort", "--threads", "1", second, target}, home, asNobody);
    ASSERT_TRUE(
        WaitFor([&] { return std::filesystem::exists(album + "/1-photo.jpg") && NoStepUnderWay(album); }));
    kill(two.pid(), SIGSTOP);
    kill(one.pid(), SIGCONT);
    const ProgramRun& runOne = one.Wait();
    EXPECT_EQ(modeOf(), 0755u) << "put back while the second job still writes there";
    kill(two.pid(), SIGCONT);
    const ProgramRun& runTwo = two.Wait();

    EXPECT_EQ(runOne.exitCode, 0) << runOne.output;
    EXPECT_EQ(runTwo.exitCode, 0) << runTwo.output;
    EXPECT_EQ(modeOf(), 0555u) << "the last job to leave puts the bits back";
    EXPECT_EQ(getxattr(album.c_str(), "user.vantrel.widened-from", nullptr, 0), -1) << "no note is left";
    EXPECT_EQ(TreeOf(album),
              (std::set<std::string>{"1-photo.jpg", "1-video.mp4", "2-video.mp4", "3-photo.jpg"}));
    EXPECT_EQ(ReadFile(album + "/3-photo.jpg"), "another photo");
    EXPECT_TRUE(ReadFile(album + "/2-video.mp4") == big);
}

// A job killed while it fills a read-only folder cannot put its bits back; the note it left on
// the folder lets the next job do it, so a repeat backup does not keep the widened bits.
TEST_F(ConcurrentJobs, BitsAKilledJobWidenedAreMendedByTheNextJob) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the jobs as an unprivileged user (root needs no write bit)";
    chmod(folder.path().c_str(), 0755);
    const std::string source = folder.path() + "/source", target = folder.path() + "/target";
    std::filesystem::create_directories(source + "/album");
    std::filesystem::create_directories(target);
    WriteFile(source + "/album/video.mp4", std::string(256 << 20, 'v'));
    chmod((source + "/album").c_str(), 0555);
    const std::string home = NobodysHome(folder.path() + "/home");
    GiveToNobody({source, source + "/album", source + "/album/video.mp4", target});
    const RunSetting asNobody = AsNobody();
    const std::string album = target + "/album";
    {
        BackgroundRun killed({"copy", "-r", source, target}, home, asNobody);
        // Killed while it fills the folder: made, and noted as held open.
        ASSERT_TRUE(
            WaitFor([&] { return getxattr(album.c_str(), "user.vantrel.widened-from", nullptr, 0) > 0; }));
        kill(killed.pid(), SIGKILL);
        killed.Wait();
    }
    EXPECT_EQ(StatOf(album).st_mode & 07777, 0755u) << "held open when the job was killed";
    const ProgramRun again = RunVantrel({"copy", "-r", "--changed-only", source, target}, home, {}, asNobody);
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(StatOf(album).st_mode & 07777, 0555u) << "the source's bits, as the first job meant";
    EXPECT_EQ(getxattr(album.c_str(), "user.vantrel.widened-from", nullptr, 0), -1) << "no note is left";
    EXPECT_EQ(StatOf(album + "/video.mp4").st_size, 256 << 20);
}

// Root writes into a user's read-only folder while the user's own job holds it open: root needs
// no write bit and does not keep the user's job from putting the bits back.
TEST_F(ConcurrentJobs, RootWritingBesideDoesNotKeepTheOwnersBitsFromComingBack) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the owner's job as an unprivileged user";
    chmod(folder.path().c_str(), 0755);
    const std::string mine = folder.path() + "/mine", roots = folder.path() + "/roots";
    const std::string target = folder.path() + "/target", album = target + "/album";
    std::filesystem::create_directories(mine + "/album");
    std::filesystem::create_directories(roots + "/album");
    std::filesystem::create_directories(album);
    WriteFile(mine + "/album/1-video.mp4", std::string(256 << 20, 'v'));
    WriteFile(roots + "/album/1-note.txt", "root's note");
    WriteFile(roots + "/album/2-video.mp4", std::string(256 << 20, 'r'));
    GiveToNobody({mine, mine + "/album", mine + "/album/1-video.mp4", target, album});
    chmod(album.c_str(), 0555);
    const std::string home = NobodysHome(folder.path() + "/home");
    const auto modeOf = [&] { return StatOf(album).st_mode & 07777; };

    const RunSetting asOwner = AsNobody();
    BackgroundRun owners({"copy", "-r", mine, target}, home, asOwner);
    ASSERT_TRUE(WaitFor([&] { return modeOf() == 0755 && NoStepUnderWay(album); }));
    kill(owners.pid(), SIGSTOP);
    BackgroundRun root({"copy", "-r", "--sort", "--threads", "1", roots, target}, folder.path(), Own("root"));
    ASSERT_TRUE(
        WaitFor([&] { return std::filesystem::exists(album + "/1-note.txt") && NoStepUnderWay(album); }));
    kill(root.pid(), SIGSTOP);
    kill(owners.pid(), SIGCONT);
    EXPECT_EQ(owners.Wait().exitCode, 0);
    EXPECT_EQ(modeOf(), 0555u) << "the owner's job left last of the owner's jobs";
    kill(root.pid(), SIGCONT);
    EXPECT_EQ(root.Wait().exitCode, 0);
    EXPECT_EQ(modeOf(), 0555u);
    EXPECT_EQ(getxattr(album.c_str(), "user.vantrel.widened-from", nullptr, 0), -1) << "no note is left";
    EXPECT_EQ(TreeOf(album), (std::set<std::string>{"1-note.txt", "1-video.mp4", "2-video.mp4"}));
}

// The note a job leaves on a folder it holds open belongs to that folder: a backup of the
// backup does not carry it into its copy (where it would give the copy other bits later).
TEST_F(ConcurrentJobs, TheNoteOnAFolderIsNotCopied) {
    JobFixture f;
    f.settings.Recurse = 1;
    std::filesystem::create_directories(f.Src("sub"));
    WriteFile(f.Src("sub/a.txt"), "a");
    ASSERT_EQ(setxattr(f.Src("sub").c_str(), "user.vantrel.widened-from", "0500", 4, 0), 0)
        << "no user extended attributes here: " << strerror(errno);
    ASSERT_EQ(setxattr(f.Src("sub").c_str(), "user.comment", "kept", 4, 0), 0);
    f.Run();
    EXPECT_EQ(getxattr(f.Tgt("sub").c_str(), "user.vantrel.widened-from", nullptr, 0), -1);
    EXPECT_EQ(getxattr(f.Tgt("sub").c_str(), "user.comment", nullptr, 0), 4) << "other attributes come along";
}

// A file system that offers no locks at all (flock fails with ENOLCK: NFS without its lock
// service) and no no-replace rename: a lone job goes on unheld, replacing what it is to replace.
TEST_F(ConcurrentJobs, WhereNoLocksCanBeHadAJobGoesOnWithoutThem) {
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    const FuseVolume volume(folder.path(), FuseVolume::Kind::Exfat);
    ASSERT_TRUE(volume.mounted()) << volume.reason();
    const std::string source = folder.path() + "/photos";
    std::filesystem::create_directories(source);
    WriteFile(source + "/a.jpg", "new a");
    WriteFile(source + "/b.jpg", "new b");
    WriteFile(volume.path() + "/a.jpg", "old a");
    RunSetting noLocks = Own("no-locks");
    noLocks.prefix = {
        "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"};
    const ProgramRun run =
        RunVantrel({"copy", "--overwrite", source, volume.path()}, folder.path(), {}, noLocks);
    EXPECT_EQ(run.exitCode, 0) << run.output << OnlyLogIn(noLocks.configHome);
    EXPECT_EQ(ReadFile(volume.path() + "/a.jpg"), "new a");
    EXPECT_EQ(ReadFile(volume.path() + "/b.jpg"), "new b");
    EXPECT_EQ(HiddenBelow(volume.path()), std::set<std::string>{});
}

}  // namespace
