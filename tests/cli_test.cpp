// The command line as a user runs it: the real executable, real folders, its exit codes and
// its output when that is not a terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <thread>

#include "file_helpers.h"
#include "job_runner.h"
#include "platform/process_lock.h"
#include "program_run.h"

using namespace vantrel::test;

namespace {

// Returns a RunSetting whose only change from the defaults is configHome, so the program's
// settings folder, and the Vantrel/Logs folder inside it, go where the caller says.
RunSetting WithConfigHome(const std::string& folder) {
    RunSetting setting;
    setting.configHome = folder;
    return setting;
}

// Returns a RunSetting whose only change from the defaults is fileLimit; the low-descriptor test
// passes 32 here.
RunSetting WithFileLimit(rlim_t limit) {
    RunSetting setting;
    setting.fileLimit = limit;
    return setting;
}

// Returns a RunSetting whose prefix is the command run in front of the program, such as strace
// with a fault to inject or setpriv with capabilities removed or added. The vector is taken by
// value and moved into place.
RunSetting Under(std::vector<std::string> prefix) {
    RunSetting setting;
    setting.prefix = std::move(prefix);
    return setting;
}

// Each test gets a fresh TempFolder that holds source, target and the program's config folder.
// LogFolder assumes the logs land in folder/config/Vantrel/Logs, the same config layout that
// StartWindow sets up through XDG_CONFIG_HOME.
class CommandLine : public ::testing::Test {
  protected:
    // Sizes in the base tree are a.jpg 4, b.txt 4 and sub/c.jpg 6 bytes. Summaries such as "2
    // Files, 10 Bytes" come from these (a.jpg 4 + sub/c.jpg 6), so changing this content changes
    // those expectations.
    void SetUp() override {
        source = folder.path() + "/source";
        target = folder.path() + "/target";
        std::filesystem::create_directories(source + "/sub");
        std::filesystem::create_directories(target);
        WriteFile(source + "/a.jpg", "jpeg");
        WriteFile(source + "/b.txt", "text");
        WriteFile(source + "/sub/c.jpg", "jpeg 2");
    }
    // The trailing slash lets callers append a log's name straight to the result.
    std::string LogFolder() const { return folder.path() + "/config/Vantrel/Logs/"; }
    // Every log's text, one after the other.
    std::string AllLogs() const {
        // TreeOf gives a sorted set, so the logs are joined in name order. Several runs in one
        // test can then be searched as one text.
        std::string text;
        for (const std::string& log : TreeOf(LogFolder())) text += ReadFile(LogFolder() + log);
        return text;
    }

    // Declared before source and target, and set up again for every test, so no test sees
    // another's files, logs or settings.
    TempFolder folder;
    std::string source, target;
};

// With --copy-folder the source folder itself is made inside the target. With --include "*.jpg"
// and -r, only a.jpg and sub/c.jpg are copied, while sub is still created to hold c.jpg.
TEST_F(CommandLine, CopiesAndReportsWithExitCodeZero) {
    const ProgramRun run =
        RunVantrel({"copy", "-r", "--include", "*.jpg", "--copy-folder", source, target}, folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(TreeOf(target),
              (std::set<std::string>{"source", "source/a.jpg", "source/sub", "source/sub/c.jpg"}));
    EXPECT_TRUE(Contains(run.output, target + "/source/\n"));    // the confirmation header
    EXPECT_TRUE(Contains(run.output, ": 2 Files, 10 Bytes\n"));  // the summary
    // Exactly one log per run; its full path must appear in the output so a user can find it.
    const auto logs = TreeOf(LogFolder());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(Contains(run.output, LogFolder() + *logs.begin() + "\n")) << "the log's path is shown";
}

// The first run copies the three base files. The second run finds them unchanged and copies only
// new.txt, which is 3 bytes.
TEST_F(CommandLine, ARepeatedBackupCopiesOnlyWhatIsNewOrChanged) {
    const std::vector<std::string> args = {"copy", "-r", "--changed-only", source, target};
    ASSERT_EQ(RunVantrel(args, folder.path()).exitCode, 0);
    WriteFile(source + "/new.txt", "new");
    const ProgramRun again = RunVantrel(args, folder.path());
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(Contains(again.output, Texts().Find("TXT00115") + ": 1 Files, 3 Bytes\n")) << again.output;
    EXPECT_TRUE(Contains(again.output, Texts().Find("TXT00115c") + ": ")) << again.output;
    // The TXT00115c line must count the three unchanged files, so its number cannot be 0.
    EXPECT_FALSE(Contains(again.output, Texts().Find("TXT00115c") + ": 0 ")) << again.output;
    // Without the mode the same second run fails on every file that is there.
    const ProgramRun plain = RunVantrel({"copy", "-r", source, target}, folder.path());
    EXPECT_EQ(plain.exitCode, 1) << plain.output;
    EXPECT_FALSE(Contains(plain.output, Texts().Find("TXT00115c"))) << "the line belongs to the mode";
}

// Exit code 2 means bad usage: a missing source or target folder, an unknown option, or an unknown
// value for --include-mode. None of these starts a job.
TEST_F(CommandLine, ExitCodes) {
    EXPECT_EQ(RunVantrel({"copy", folder.path() + "/missing", target}, folder.path()).exitCode, 2);
    EXPECT_EQ(RunVantrel({"copy", source, folder.path() + "/missing"}, folder.path()).exitCode, 2);
    EXPECT_EQ(RunVantrel({"copy", "--no-such-option", source, target}, folder.path()).exitCode, 2);
    EXPECT_EQ(RunVantrel({"copy", "--include-mode", "maybe", source, target}, folder.path()).exitCode, 2);
    // -n is a test run: it reports as a real run would but leaves the target empty, which the next
    // line checks.
    EXPECT_EQ(RunVantrel({"copy", "-n", source, target}, folder.path()).exitCode, 0);
    EXPECT_TRUE(TreeOf(target).empty()) << "a test run copies nothing";
    EXPECT_EQ(RunVantrel({"copy", source, target}, folder.path()).exitCode, 0);
    // The files from the run just before are now there, so a plain copy fails on each of them with
    // exit 1.
    const ProgramRun again = RunVantrel({"copy", source, target}, folder.path());
    EXPECT_EQ(again.exitCode, 1) << "existing files without --overwrite fail";
    // --overwrite replaces them, and --verify reads them back, so the run succeeds again.
    EXPECT_EQ(RunVantrel({"copy", "--overwrite", "--verify", source, target}, folder.path()).exitCode, 0);
}

TEST_F(CommandLine, InterruptTerminateAndHangUpCancelCleanlyWithExitCodeThree) {
    // 256 MiB makes the copy and the read-back long enough for the signal to arrive while this
    // file is still in progress.
    WriteFile(source + "/huge.bin", std::string(256 << 20, 'h'));
    std::filesystem::create_directories(source + "/album");
    WriteFile(source + "/album/photo.jpg", "photo");
    // Each signal gets a fresh target: an earlier huge.bin that must survive, and a read-only
    // album folder whose bits must be restored.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target + "/album");
        WriteFile(target + "/huge.bin", "earlier");
        chmod((target + "/album").c_str(), 0555);  // held writable for the job, put back at its end
        // Signalled once the log shows the copy pass under way (its folder line), while the
        // large file is copied and read back.
        std::thread signaller;
        // The started callback gets the program's pid as soon as it runs. It starts a watcher
        // thread, so the test can wait in RunVantrel while the watcher looks for the moment to
        // signal.
        RunSetting watched;
        watched.started = [&](pid_t pid) {
            // The watcher captures signal and signaller by reference. It must be joined before
            // this loop round ends, because those variables belong to the round.
            signaller = std::thread([&, pid] {
                // Polls up to 20,000 times with 1 ms sleeps. A source line that follows a blank
                // line marks the start of the copy pass; if it never appears, no signal is sent
                // and the exit-code check fails.
                for (int i = 0; i < 20'000; ++i) {
                    for (const std::string& log : TreeOf(LogFolder())) {
                        if (Contains(ReadFile(LogFolder() + log), "\r\n\r\n" + source + "\r\n")) {
                            kill(pid, signal);
                            return;
                        }
                    }
                    usleep(1000);
                }
            });
        };
        // One thread and --sort keep the order of work fixed. --overwrite and --verify make
        // huge.bin a replace that is also read back, which is the step the signal interrupts.
        const ProgramRun run =
            RunVantrel({"copy", "-r", "--overwrite", "--verify", "--sort", "--threads", "1", source, target},
                       folder.path(), {}, watched);
        // A std::thread that is still joinable when destroyed calls std::terminate, and the lambda
        // refers to this round's locals.
        signaller.join();
        // Exit code 3 marks a cancel by signal. It differs from 1 for failed files and 2 for bad
        // usage.
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_TRUE(ReadFile(target + "/huge.bin") == "earlier") << "the earlier file stays";
        // The replacement is written under a temporary name containing ".huge.bin."; none may
        // remain after the cancel.
        for (const auto& entry : TreeOf(target)) {
            EXPECT_EQ(entry.find(".huge.bin."), std::string::npos) << "a temporary file was left: " << entry;
        }
        EXPECT_EQ(StatOf(target + "/album").st_mode & 07777, 0555u) << "its bits are put back";
        // The log is finished: the cancel line, the summary and the end time.
        std::string logs;
        // Keeps only the last log in name order. The folder is cleared at the end of each round,
        // so this is the current round's log.
        for (const std::string& log : TreeOf(LogFolder())) logs = ReadFile(LogFolder() + log);
        // A finished log has the cancel line TXT00116, then a blank line, then the summary line
        // that starts with TXT00115.
        EXPECT_TRUE(
            Contains(logs, "\r\n" + Texts().Find("TXT00116") + "\r\n\r\n" + Texts().Find("TXT00115") + ": "))
            << logs;
        // Without this, the next round's watcher would find this round's source line at once and
        // signal before the copy pass began.
        std::filesystem::remove_all(LogFolder());
    }
}

TEST_F(CommandLine, DevicesAndACopyFromADevice) {
    // The program's own libmtp component: no device can be attached to these machines.
    const ProgramRun none = RunVantrel({"devices"}, folder.path());
    EXPECT_EQ(none.exitCode, 0) << none.output;
    EXPECT_EQ(none.output, "no device connected\n");
    // The component is unpacked under cache/Vantrel while the program runs; nothing of it may be
    // left on disk afterwards.
    EXPECT_TRUE(TreeOf(folder.path() + "/cache/Vantrel").count("MTP1.so") == 0)
        << "component files are removed";

    // The folder-backed test device in its place.
    const std::string devices = folder.path() + "/devices";
    std::filesystem::create_directories(devices + "/Phone/Internal storage/DCIM/Camera");
    WriteFile(devices + "/Phone/Internal storage/DCIM/Camera/IMG_0001.jpg", "jpeg");
    // VANTREL_TEST_DEVICES names the folder the test component serves as devices: each top folder
    // is a device and each folder below it is a storage.
    setenv("VANTREL_TEST_DEVICES", devices.c_str(), 1);
    const ProgramRun listed =
        RunVantrel({"devices", "--component", VANTREL_TEST_DEVICE_COMPONENT}, folder.path());
    // A device's name, then each of its storages indented by four spaces, as an absolute path with
    // a trailing slash.
    EXPECT_EQ(listed.output, "Phone\n    /Internal storage/\n");
    // With --copy-folder, the device folder DCIM itself is made in the target, so the photo lands
    // in target/DCIM/Camera.
    const ProgramRun copied =
        RunVantrel({"copy", "-r", "--verify", "--copy-folder", "--device", "Phone", "--component",
                    VANTREL_TEST_DEVICE_COMPONENT, "/Internal storage/DCIM", target},
                   folder.path());
    EXPECT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_EQ(ReadFile(target + "/DCIM/Camera/IMG_0001.jpg"), "jpeg");
    EXPECT_TRUE(Contains(copied.output, "Phone/Internal storage/DCIM/\n"));
    // A device folder that cannot be read fails the job; nothing is skipped without a word.
    WriteFile(devices + "/Phone.faults", "list /Internal storage/DCIM/Camera/\n");
    const ProgramRun unreadable =
        RunVantrel({"copy", "-r", "--overwrite", "--device", "Phone", "--component",
                    VANTREL_TEST_DEVICE_COMPONENT, "/Internal storage/DCIM", target},
                   folder.path());
    // Unset as soon as the runs that need it are done, so later tests in this process do not see a
    // test device.
    unsetenv("VANTREL_TEST_DEVICES");
    // The failed listing counts as one error: exit 1, "ERROR: 1" in the output, and the folder's
    // line followed by ERROR in the log.
    EXPECT_EQ(unreadable.exitCode, 1) << unreadable.output;
    EXPECT_TRUE(Contains(unreadable.output, "ERROR: 1\n")) << unreadable.output;
    EXPECT_TRUE(Contains(AllLogs(), "\r\n/Internal storage/DCIM/Camera/\r\nERROR\t"));
    // A component path that cannot be loaded fails the job with exit 1 and says so. It is not
    // treated as bad usage.
    const ProgramRun unknown = RunVantrel(
        {"copy", "--device", "Phone", "--component", "/nonexistent.so", "/", target}, folder.path());
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(Contains(unknown.output, "Can't open MTP library")) << unknown.output;
}

TEST_F(CommandLine, AnEmptyOrBlankFolderIsBadUsageNeverTheRoot) {
    // An empty source, an empty target, a source of only spaces, or both empty: each one is
    // refused with exit 2 and "is empty", and is never read as the root folder.
    for (const auto& args : std::vector<std::vector<std::string>>{{"copy", "-r", "", target},
                                                                  {"copy", "-r", source, ""},
                                                                  {"copy", "-r", "  ", target},
                                                                  {"copy", "", ""}}) {
        const ProgramRun run = RunVantrel(args, folder.path());
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(Contains(run.output, "is empty")) << run.output;
    }
    // Besides leaving the target empty, no run may create a log, which shows that no job began.
    EXPECT_TRUE(TreeOf(target).empty());
    EXPECT_TRUE(TreeOf(LogFolder()).empty()) << "no job was started";
}

TEST_F(CommandLine, IncludeAndExcludeTakeOneTermEachWhereverTheyStand) {
    struct Case {
        std::vector<std::string> args;  // SOURCE and TARGET are added where "S" and "T" stand
        std::set<std::string> copied;
    };
    // Without -r only the source's top level is copied, as in the second case where sub is
    // missing. Each include or exclude takes exactly the next argument, wherever it stands on the
    // command line. A folder can appear through the include terms even when no file in it matches,
    // as "sub" does in the fourth case.
    const Case cases[] = {
        {{"--include", "*.jpg", "S", "T", "-r"}, {"a.jpg", "sub", "sub/c.jpg"}},
        {{"S", "--include", "*.jpg", "T"}, {"a.jpg"}},
        {{"S", "T", "-r", "--include", "*.jpg", "--exclude", "sub"}, {"a.jpg"}},
        {{"--include", "a*", "-r", "--include", "*.txt", "S", "T"}, {"a.jpg", "b.txt", "sub"}},
        {{"--exclude", "b.*", "S", "--exclude", "c*", "T", "-r"}, {"a.jpg", "sub"}},  // "b*" would hide "sub"
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        std::vector<std::string> args = {"copy"};
        // "S" and "T" are replaced by this fixture's source and target. Every other argument is
        // passed unchanged.
        for (const auto& arg : c.args) args.push_back(arg == "S" ? source : arg == "T" ? target : arg);
        const ProgramRun run = RunVantrel(args, folder.path());
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(TreeOf(target), c.copied) << run.output;
    }
}

TEST_F(CommandLine, ACopyIntoItselfIsRefusedBeforeAnythingIsWritten) {
    // The source's own subfolder "sub" holds c.jpg; a link and a bind mount lead back into it.
    const std::string parent = folder.path();
    // A link that leads to the source. A target reached through it must be recognised as lying
    // inside the source.
    symlink(source.c_str(), (parent + "/link-to-source").c_str());
    const std::string bind = parent + "/bind";
    std::filesystem::create_directories(bind);
    // The bind mount needs root, and its case is added only when the mount succeeded. The bound
    // flag also decides whether to unmount at the end.
    const bool bound = getuid() == 0 && mount(source.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) == 0;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Every case expecting 2 would write into the source itself: into its subfolder, onto itself,
    // or back onto its own files through the parent, "..", the link or the bind mount. Each must
    // be refused before anything is written.
    std::vector<Case> cases = {
        {{"copy", "-r", "--overwrite", source, source + "/sub"}, 2},
        {{"copy", "--overwrite", source, source}, 2},
        {{"copy", "-r", "--copy-folder", source, source}, 2},
        {{"copy", "--copy-folder", "--overwrite", source, parent}, 2},  // the files would go onto themselves
        {{"copy", "-r", "--overwrite", source, parent + "/link-to-source/sub"}, 2},
        {{"copy", "-r", "--overwrite", source, source + "/sub/.."}, 2},
        {{"copy", "-r", "--overwrite", parent + "/link-to-source", source + "/sub"}, 2},
        // Allowed: no subfolders copied, or the source lies inside the target.
        {{"copy", "--overwrite", source, source + "/sub"}, 0},
        {{"copy", "-r", "--overwrite", source + "/sub", source}, 0},
    };
    if (bound)
        cases.push_back({{"copy", "-r", "--overwrite", source, bind + "/sub"}, 2});
    for (const Case& c : cases) {
        // Restores c.jpg's content before each case, because the check after a refused case
        // compares it with "jpeg 2".
        WriteFile(source + "/sub/c.jpg", "jpeg 2");
        const ProgramRun run = RunVantrel(c.args, folder.path());
        // The last argument, the target, names the case in a failure message.
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[c.args.size() - 1] << "\n" << run.output;
        // For a refusal, the output carries TXT00166, and the source tree and c.jpg's content stay
        // exactly as SetUp made them.
        if (c.exitCode == 2) {
            EXPECT_TRUE(Contains(run.output, Texts().Find("TXT00166"))) << run.output;
            EXPECT_EQ(ReadFile(source + "/sub/c.jpg"), "jpeg 2");
            EXPECT_EQ(TreeOf(source), (std::set<std::string>{"a.jpg", "b.txt", "sub", "sub/c.jpg"}));
        }
        // The allowed cases put a.jpg and b.txt into sub, or c.jpg into the source's top level.
        // Removing them gives the next case the base tree again. std::filesystem::remove returns
        // false when a file is not there, so removing is harmless after the other cases.
        for (const char* added : {"/sub/a.jpg", "/sub/b.txt", "/c.jpg"})
            std::filesystem::remove(source + added);
    }
    // MNT_DETACH unmounts even while something still uses the mount.
    if (bound)
        umount2(bind.c_str(), MNT_DETACH);
}

TEST_F(CommandLine, ADeviceThatIsNotConnectedIsBadUsageAndOneThatCannotBeOpenedFails) {
    const std::string devices = folder.path() + "/devices";
    std::filesystem::create_directories(devices + "/Phone/Internal storage/DCIM");
    std::filesystem::create_directories(devices + "/Locked phone/Internal storage");
    WriteFile(devices + "/Phone/Internal storage/DCIM/IMG_0001.jpg", "jpeg");
    // An "open" line in a .faults file makes opening that device fail, so "Locked phone" is listed
    // but cannot be used.
    WriteFile(devices + "/Locked phone.faults", "open\n");
    setenv("VANTREL_TEST_DEVICES", devices.c_str(), 1);
    const ProgramRun absent =
        RunVantrel({"copy", "--device", "Camera", "--component", VANTREL_TEST_DEVICE_COMPONENT, "/", target},
                   folder.path());
    const ProgramRun locked = RunVantrel({"copy", "--device", "Locked phone", "--component",
                                          VANTREL_TEST_DEVICE_COMPONENT, "/Internal storage/", target},
                                         folder.path());
    unsetenv("VANTREL_TEST_DEVICES");
    // A device name that is not connected is bad usage, exit 2. The message lists the connected
    // devices, each indented by four spaces.
    EXPECT_EQ(absent.exitCode, 2) << absent.output;
    EXPECT_TRUE(Contains(absent.output, "No device named \"Camera\" is connected.")) << absent.output;
    EXPECT_TRUE(Contains(absent.output, "    Phone\n"));
    // A device that is connected but cannot be opened fails the job with exit 1. The reason is
    // logged under the storage path.
    EXPECT_EQ(locked.exitCode, 1) << locked.output;
    const auto logs = TreeOf(LogFolder());
    // Only the locked device's run created a log; the absent device's run never started a job.
    ASSERT_EQ(logs.size(), 1u) << "the device that was not connected started no job";
    EXPECT_TRUE(Contains(ReadFile(LogFolder() + *logs.begin()),
                         "\r\n/Internal storage/\r\nERROR\tthe device is locked\r\n"));
}

TEST_F(CommandLine, ALogThatCannotBeWrittenMakesTheJobFail) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string config = folder.path() + "/full";
    std::filesystem::create_directories(config);
    // A 64 KiB tmpfs serves as the config home, so the log cannot be written.
    ASSERT_EQ(mount("tmpfs", config.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    std::filesystem::create_directories(config + "/Vantrel/Logs");
    WriteFile(config + "/filler", std::string(1 << 20, 'f'));  // fills it: the write stops at the limit
    const ProgramRun run =
        RunVantrel({"copy", "-r", source, target}, folder.path(), {}, WithConfigHome(config));
    // Unmounted right after the run, before the expectations are checked.
    umount2(config.c_str(), MNT_DETACH);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The log failure is reported with TXT00169 and the system's reason. It fails the job with
    // exit 1 even though the copy itself succeeded.
    EXPECT_TRUE(Contains(run.output, Texts().Find("TXT00169") + ": No space left on device")) << run.output;
    EXPECT_EQ(ReadFile(target + "/a.jpg"), "jpeg") << "the files themselves were copied";
}

TEST_F(CommandLine, VerifiedCopiesUnderALowDescriptorLimit) {
    // 150 files plus the three from SetUp give the 153 the summary must show. With a limit of 32
    // descriptors, a verified copy must close each file before going on to many more.
    for (int i = 0; i < 150; ++i)
        WriteFile(source + "/many-" + std::to_string(i) + ".txt", std::to_string(i));
    const ProgramRun run =
        RunVantrel({"copy", "-r", "--verify", source, target}, folder.path(), {}, WithFileLimit(32));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, ": 153 Files,")) << run.output;
    const auto logs = TreeOf(LogFolder());
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadFile(LogFolder() + *logs.begin());
    EXPECT_FALSE(Contains(log, "ERROR")) << log;
}

TEST_F(CommandLine, AListingThatFailsPartWayIsAnErrorNotASilentGap) {
    if (std::system("command -v strace >/dev/null") != 0)
        GTEST_SKIP() << "strace is not installed";
    // 1500 long names make the source folder too large for one getdents64 call, so its listing
    // takes more than one call.
    for (int i = 0; i < 1500; ++i)
        WriteFile(source + "/photo_with_a_long_name_" + std::to_string(i) + ".jpg", "p");
    // Which listing call brings the big folder's second batch: learnt from a run without a fault.
    const std::string trace = folder.path() + "/trace";
    // A first run under strace records every getdents64 call, with its result, in the trace file.
    RunVantrel({"copy", "-r", source, target}, folder.path(), {},
               Under({"strace", "-f", "-qq", "-e", "trace=getdents64", "-o", trace}));
    // The target and the logs are reset, so the faulty run repeats the traced run from the same
    // state and makes the same calls.
    std::filesystem::remove_all(target);  // the same job again, from the same start
    std::filesystem::create_directories(target);
    std::filesystem::remove_all(LogFolder());
    const std::string calls = ReadFile(trace);
    int call = 0, secondBatch = 0;
    // Counts the calls in the order strace wrote them, 1-based. The search starts again one
    // character past each match.
    for (std::size_t at = 0; (at = calls.find("getdents64(", at)) != std::string::npos; ++at) {
        ++call;
        const std::string line = calls.substr(at, calls.find('\n', at) - at);
        // The first call whose result reports an entry count starting with 5 is taken as the first
        // full batch of the big folder. The call after it, the second batch, is the one to fail.
        if (secondBatch == 0 && line.find("/* 5") != std::string::npos &&
            line.find(" entries */") != std::string::npos)
            secondBatch = call + 1;  // the call after the first full batch of the big folder
    }
    ASSERT_GT(secondBatch, 0) << ReadFile(trace);
    // when=N makes only the Nth getdents64 call fail, with EIO.
    const std::string inject = "inject=getdents64:error=EIO:when=" + std::to_string(secondBatch);
    const ProgramRun run = RunVantrel({"copy", "-r", source, target}, folder.path(), {},
                                      Under({"strace", "-f", "-qq", "-o", "/dev/null", "-e", inject}));
    // A listing that breaks off partway through must not yield a shorter list: exit 1, and the
    // source folder's line followed by the I/O error in the log.
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const auto logs = TreeOf(LogFolder());
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadFile(LogFolder() + *logs.begin());
    EXPECT_TRUE(Contains(log, "\r\n\r\n" + source + "\r\nERROR\tInput/output error\r\n"))
        << log.substr(0, 2000);
}

TEST_F(CommandLine, NamesThatCouldDriveTheTerminalAreShownEscaped) {
    // The folder name and the file name each hold the byte pair that the check below calls a raw
    // C1 control.
    const std::string odd = folder.path() +
                            "/csi\xc2\x9b"
                            "2Jfolder";
    std::filesystem::create_directories(odd);
    WriteFile(odd +
                  "/name\xc2\x9b"
                  "31m.txt",
              "x");
    const ProgramRun run = RunVantrel({"copy", odd, target}, folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // No raw pair may reach the output. In the output and the log, each pair appears as the escape
    // text \xC2\x9B.
    EXPECT_EQ(run.output.find("\xc2\x9b"), std::string::npos) << "a raw C1 control reached the terminal";
    EXPECT_TRUE(Contains(run.output, "csi\\xC2\\x9B2Jfolder/\n")) << run.output;
    const auto logs = TreeOf(LogFolder());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(Contains(ReadFile(LogFolder() + *logs.begin()), "\tname\\xC2\\x9B31m.txt\r\n"));
}

TEST_F(CommandLine, SettingsAndLogsArePrivateToTheUser) {
    const ProgramRun run = RunVantrel({"copy", source, target}, folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The config folder, its Vantrel folder and the log folder are created with mode 0700; the log
    // file itself gets 0600.
    for (const std::string& made :
         {folder.path() + "/config", folder.path() + "/config/Vantrel", LogFolder()})
        EXPECT_EQ(StatOf(made).st_mode & 0777, 0700u) << made;
    const auto logs = TreeOf(LogFolder());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(StatOf(LogFolder() + *logs.begin()).st_mode & 0777, 0600u);
}

TEST_F(CommandLine, RunsTheJobAConfigurationDescribes) {
    const std::string config = folder.path() + "/photos.vantrel";
    // A configuration file is a BOM followed by CRLF-separated "key = value" lines. FilterInclude
    // = *.jpg limits the copy to a.jpg and sub/c.jpg.
    WriteFile(config, "\xEF\xBB\xBF\r\nSourceDirectory = " + source + "/\r\nTargetDirectory = " + target +
                          "\r\nRecurseSubdirectories = 1\r\nFilter = 1\r\nFilterInclude = *.jpg\r\n"
                          "FilterExclude = \r\nCopyMode = 1\r\n");
    // run --test goes through the whole job but writes nothing into the target.
    const ProgramRun test = RunVantrel({"run", "--test", config}, folder.path());
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_TRUE(TreeOf(target).empty());
    const ProgramRun real = RunVantrel({"run", config}, folder.path());
    EXPECT_EQ(real.exitCode, 0) << real.output;
    EXPECT_EQ(TreeOf(target),
              (std::set<std::string>{"source", "source/a.jpg", "source/sub", "source/sub/c.jpg"}));
    // Without a file named, the settings the window saved; there are none yet.
    const ProgramRun none = RunVantrel({"run"}, folder.path());
    EXPECT_EQ(none.exitCode, 2) << none.output;
    EXPECT_TRUE(Contains(none.output, "cannot be read")) << none.output;
}

TEST_F(CommandLine, AConfigurationThatIsNoSmallRegularFileIsRefused) {
    // A device that never ends, a sparse file of 4 GiB, a FIFO nobody writes to: refused at once
    // with the reason (exit 2), never read whole.
    const std::string sparse = folder.path() + "/huge.vantrel";
    { std::ofstream(sparse) << ""; }
    ASSERT_EQ(truncate(sparse.c_str(), 4LL << 30), 0);
    const std::string fifo = folder.path() + "/pipe.vantrel";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{"/dev/zero", "not a regular file"},
                 {sparse, "larger than any configuration"},
                 {fifo, "not a regular file"},
                 {folder.path(), "not a regular file"}};
    // Each case runs with timeLimit set to 60. The expectations demand exit 2 and the stated
    // reason, which a run stuck reading /dev/zero or waiting on the FIFO could not give.
    for (const auto& c : cases) {
        RunSetting limited;
        limited.timeLimit = 60;
        const ProgramRun run = RunVantrel({"run", c.path}, folder.path(), {}, limited);
        EXPECT_EQ(run.exitCode, 2) << c.path << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, c.reason)) << run.output;
        // TXT00320 marks the crash report; a refusal must never produce it.
        EXPECT_FALSE(Contains(run.output, Texts().Find("TXT00320"))) << "no crash report";
    }
    EXPECT_TRUE(TreeOf(target).empty());
}

TEST_F(CommandLine, FilterTermsThatAreNotUtf8MatchByteForByte) {
    WriteFile(source + "/notes.tmp", "tmp");
    // This name holds a byte that is not valid UTF-8. The exclude term below holds the same byte,
    // and it must match it byte for byte.
    WriteFile(source + "/Priv\xe9.txt", "private");
    WriteFile(source + "/public.txt", "public");
    const ProgramRun run =
        RunVantrel({"copy", "--exclude", "*.tmp", "--exclude", "Priv\xe9", source, target}, folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(TreeOf(target), (std::set<std::string>{"a.jpg", "b.txt", "public.txt"}))
        << "neither term dropped";
}

// A missing config home is created with every level in between, and its folders get mode 0700.
TEST_F(CommandLine, MissingSettingsFoldersAreMadeAndOnesThatCannotBeAreRefusedFirst) {
    // A fresh account: no ~/.config at all, several levels missing.
    RunSetting fresh;
    fresh.configHome = folder.path() + "/new-home/.config/deeper";
    const ProgramRun made = RunVantrel({"copy", source, target}, folder.path(), {}, fresh);
    EXPECT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(StatOf(folder.path() + "/new-home/.config").st_mode & 07777, 0700u);
    EXPECT_EQ(TreeOf(fresh.configHome + "/Vantrel/Logs").size(), 1u) << "the log is there";
    // A settings folder that cannot be made (a file stands on the way): refused, nothing copied.
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    WriteFile(folder.path() + "/a-file", "x");
    RunSetting blocked;
    // A path through a regular file cannot become a folder. The run is refused with exit 2, naming
    // the log folder and "Not a directory", before anything is copied.
    blocked.configHome = folder.path() + "/a-file/config";
    const ProgramRun refused = RunVantrel({"copy", source, target}, folder.path(), {}, blocked);
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_TRUE(Contains(refused.output, folder.path() + "/a-file/config/Vantrel/Logs/")) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "Not a directory")) << refused.output;
    EXPECT_TRUE(TreeOf(target).empty()) << "nothing was copied";
}

TEST_F(CommandLine, WithoutADisplayTheWindowSaysSoAndExitsOne) {
    // No display at all, and displays named that nobody serves (Qt would abort on them).
    const std::vector<std::pair<const char*, const char*>> displays = {
        {nullptr, nullptr}, {"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", "wayland-97"}};
    for (const auto& [name, value] : displays) {
        // Clears all three variables each round, so only the one named by this case is set, or
        // none at all.
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(variable);
        if (name != nullptr)
            setenv(name, value, 1);
        // The window is tried twice per case: started without arguments, and started with a
        // configuration to open.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{}, {source + "/job.vantrel"}}) {
            WriteFile(source + "/job.vantrel", "\xEF\xBB\xBF\r\nRecurseSubdirectories = 1\r\n");
            const ProgramRun run = RunVantrel(arguments, folder.path());
            // Each time, the window reports TXT00002 and exits with 1, without a crash report.
            EXPECT_EQ(run.exitCode, 1) << (name ? name : "none") << "\n" << run.output;
            EXPECT_TRUE(Contains(run.output, Texts().Find("TXT00002"))) << run.output;
            EXPECT_FALSE(Contains(run.output, Texts().Find("TXT00320"))) << "no crash report";
        }
    }
    // The variables are removed so the later tests do not inherit a display set here.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

TEST_F(CommandLine, AFatalFaultEndsInTheCrashReportAndLeavesNoPartialFile) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    // 512 MiB keeps the job in this file long enough for the fault to hit mid-copy.
    WriteFile(source + "/huge.bin", std::string(512 << 20, 'h'));
    // The program as built (with debug information in every build type), and a copy stripped
    // of it, as a distribution may ship it.
    const std::string stripped = folder.path() + "/vantrel-stripped";
    // objcopy --strip-debug makes a copy without debug information. The crash report must then say
    // it has no place to show.
    ASSERT_EQ(std::system(("objcopy --strip-debug '" VANTREL_BINARY "' '" + stripped + "'").c_str()), 0);
    for (const std::string& program : {std::string(VANTREL_BINARY), stripped}) {
        // Each program starts with the earlier huge.bin, which must survive the fault.
        WriteFile(target + "/huge.bin", "earlier");
        bool signalled = false;
        RunSetting setting;
        setting.program = program;
        const ProgramRun run = RunVantrel(
            {"copy", "--overwrite", "--verify", "--sort", source, target}, folder.path(),
            [&](pid_t pid, const std::string& output) {
                if (!signalled && Contains(output, target + "/\n")) {
                    // Once the job is under way and the program waits for it in its own code, as
                    // a fault there would.
                    usleep(300'000);
                    kill(pid, SIGSEGV);
                    signalled = true;
                }
            },
            setting);
        // The crash report (TXT00320) names the signal and its number, then the program and its
        // version name, each field separated by a tab and each line ended by CRLF.
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(Contains(run.output, Texts().Find("TXT00320"))) << run.output;
        EXPECT_TRUE(Contains(run.output, "\r\nSegmentation fault\t11\r\n")) << run.output;
        EXPECT_TRUE(Contains(run.output, "\r\nVantrel\t" + Texts().Find("Version_Name") + "\r\n"));
        // Where it happened: one of the program's own source files, from its debug information,
        // or the word that there is none.
        const std::size_t place = run.output.find(Texts().Find("Version_Name") + "\r\n");
        ASSERT_NE(place, std::string::npos);
        const std::string where = run.output.substr(place + Texts().Find("Version_Name").size() + 2);
        if (program == stripped) {
            // Without debug information, the place is the TXT00326 line.
            EXPECT_EQ(where.rfind(Texts().Find("TXT00326") + "\r\n", 0), 0u) << where;
        } else {
            // With debug information, the place is a source or header file name, a tab, and a line
            // number of 1 or more.
            EXPECT_TRUE(std::regex_search(where, std::regex("^[A-Za-z_]+\\.(cpp|h)\t[1-9][0-9]*\r\n")))
                << where;
        }
        // No partial file: the copy under way left nothing, the earlier file stands; what a
        // second thread finished meanwhile is whole.
        EXPECT_EQ(ReadFile(target + "/huge.bin"), "earlier");
        // No entry may start with a dot, the start of a temporary name. The complete files other
        // than huge.bin and sub must match the source byte for byte.
        for (const std::string& entry : TreeOf(target)) {
            EXPECT_NE(entry[0], '.') << entry << " left behind";
            if (entry != "huge.bin" && entry != "sub" && entry.rfind("sub/", 0) != 0) {
                EXPECT_EQ(ReadFile(target + "/" + entry), ReadFile(source + "/" + entry)) << entry;
            }
        }
        // Everything but huge.bin is removed so the second program starts from the same target;
        // huge.bin is rewritten at the start of the round.
        for (const std::string& entry : TreeOf(target)) {
            if (entry != "huge.bin")
                std::filesystem::remove_all(target + "/" + entry);
        }
    }
}

// Starts vantrel in the background on the offscreen platform, as a first instance would run.
pid_t StartWindow(const std::string& home) {
    // The child sends its output to /dev/null, points config and cache into home, and removes
    // XDG_RUNTIME_DIR, so the lock and socket go under cache/Vantrel. It then runs the program
    // with no arguments on the offscreen platform. _exit(127) runs only if execl fails. The parent
    // gets the pid and must reap it with waitpid.
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(VANTREL_BINARY, VANTREL_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

TEST_F(CommandLine, OneWindowPerUser) {
    const std::string runtime = folder.path() + "/cache/Vantrel/";
    const pid_t first = StartWindow(folder.path());
    // Waits up to 200 × 50 ms, that is 10 s, for the socket that shows the first instance is
    // listening.
    for (int i = 0; i < 200 && !std::filesystem::exists(runtime + "Vantrel.socket"); ++i) usleep(50'000);
    ASSERT_TRUE(std::filesystem::exists(runtime + "Vantrel.socket")) << "the first instance did not start";
    // While the window runs, the device component is kept in memory and is not present as a file
    // under cache/Vantrel.
    for (const char* component : {"MTP1.so", "MTP2.so"})
        EXPECT_FALSE(std::filesystem::exists(runtime + component)) << "the device component stays in memory";
    // Later starts in this test also run offscreen, so they reach the hand-over step instead of
    // failing for want of a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // A later start with a configuration hands it over and ends with 0; the first loads it,
    // also when it was named relative to another working folder than the first's.
    const std::string elsewhere = folder.path() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string config = elsewhere + "/job.vantrel";
    WriteFile(config, "\xEF\xBB\xBF\r\nSourceDirectory = " + source + "/\r\nRecurseSubdirectories = 1\r\n");
    RunSetting fromElsewhere;
    fromElsewhere.workingFolder = elsewhere;
    // The name is relative and the second start runs in elsewhere. The path handed over must
    // resolve against elsewhere, not against the first instance's working folder.
    const ProgramRun handOver = RunVantrel({"job.vantrel"}, folder.path(), {}, fromElsewhere);
    EXPECT_EQ(handOver.exitCode, 0) << handOver.output;
    const std::string settings = folder.path() + "/config/Vantrel/Settings.vantrel";
    // The first instance saves a configuration it was handed; this waits up to 5 s for the saved
    // settings to match the file byte for byte.
    for (int i = 0; i < 100 && ReadFile(settings) != ReadFile(config); ++i) usleep(50'000);
    EXPECT_EQ(ReadFile(settings), ReadFile(config)) << "the first instance took the configuration";
    // Without one it only brings the first to the front, and ends with 1.
    EXPECT_EQ(RunVantrel({}, folder.path()).exitCode, 1);

    // Ended as a session ends it: it closes as Quit does, with its settings saved and the
    // folder it is installed in written down.
    kill(first, SIGTERM);
    int status = 0;
    waitpid(first, &status, 0);
    unsetenv("QT_QPA_PLATFORM");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by signal " << WTERMSIG(status);
    // The file named by Registry_Subkey records InstallDir as the folder the binary lives in, with
    // a trailing slash.
    const std::string installed = ReadFile(folder.path() + "/config/" + Texts().Find("Registry_Subkey"));
    EXPECT_TRUE(Contains(
        installed, "InstallDir = " + std::filesystem::path(VANTREL_BINARY).parent_path().string() + "/\r\n"))
        << installed;
    EXPECT_TRUE(Contains(ReadFile(settings), "SourceDirectory = " + source)) << "saved at the end";
    for (const char* component : {"MTP1.so", "MTP2.so"})
        EXPECT_FALSE(std::filesystem::exists(runtime + component)) << component << " is removed at the end";
}

TEST_F(CommandLine, TheWindowDoesNotStartWithoutItsDeviceComponent) {
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    // The component's copies cannot be made (no memory file for them): said, exit 1, no window.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    RunSetting failing;
    // memfd_create failing with EMFILE makes the device component impossible to load. The window
    // must report this and exit 1, and it never writes Settings.vantrel.
    failing.prefix = {"strace", "-f", "-o", "/dev/null", "-e", "inject=memfd_create:error=EMFILE"};
    failing.timeLimit = 60;
    const ProgramRun run = RunVantrel({}, folder.path(), {}, failing);
    unsetenv("QT_QPA_PLATFORM");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "Error: Can't open MTP library")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Too many open files")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/config/Vantrel/Settings.vantrel"))
        << "the window never ran";
}

TEST_F(CommandLine, AFolderOthersCanWriteToHoldsNoLockOrSocketOfTheProgram) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to start the program as another user";
    // $XDG_RUNTIME_DIR names a folder everyone may write to, where another user (this test)
    // holds the "Vantrel" lock and listens on Vantrel.socket, waiting for configuration paths.
    const std::string shared = folder.path() + "/shared";
    std::filesystem::create_directories(shared);
    // 01777 lets every user write into the folder, where the test, as root, holds the lock and
    // listens on the socket.
    chmod(shared.c_str(), 01777);
    bool elsewhere = false;
    const auto held = vantrel::platform::ProcessLock::TryAcquire(shared + "/Vantrel", &elsewhere);
    ASSERT_TRUE(held.held());
    // The listener is non-blocking, so accept further down returns at once with no connection
    // instead of waiting.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/Vantrel.socket", shared.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // The user's own folders, and a configuration to hand over.
    const std::string home = folder.path() + "/nobody";
    std::filesystem::create_directories(home);
    // 0755 on the test folder lets uid 65534 reach its home inside it.
    chmod(folder.path().c_str(), 0755);
    chown(home.c_str(), 65534, 65534);
    const std::string config = home + "/job.vantrel";
    WriteFile(config, "\xEF\xBB\xBF\r\nRecurseSubdirectories = 1\r\n");
    chmod(config.c_str(), 0644);
    const pid_t child = fork();
    if (child == 0) {
        const gid_t group = 65534;
        // Groups and gid are dropped first, and the uid last: once the uid is 65534, the process
        // could no longer change its groups or gid. _exit(120) marks a failed drop.
        if (setgroups(1, &group) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(120);
        // The runtime folder named here is the shared one. The program must refuse to use it and
        // keep its lock and socket under its own cache folder.
        setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(VANTREL_BINARY, VANTREL_BINARY, config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // It becomes a first instance of its own, in its private folder, and hands nothing over.
    const std::string ownSocket = home + "/cache/Vantrel/Vantrel.socket";
    for (int i = 0; i < 200 && !std::filesystem::exists(ownSocket); ++i) usleep(50'000);
    EXPECT_TRUE(std::filesystem::exists(ownSocket)) << "its lock and socket are in its private folder";
    // A negative result means no connection was pending: the configuration was not handed to the
    // other user's socket.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the other user's socket got a connection";
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(listener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(CommandLine, NoSecondStartWhileTheFirstCopies) {
    const std::string runtime = folder.path() + "/cache/Vantrel/";
    std::filesystem::create_directories(runtime);
    bool elsewhere = false;
    // Held as a first instance that is copying holds them.
    const auto instance = vantrel::platform::ProcessLock::TryAcquire(runtime + "Vantrel", &elsewhere);
    const auto working = vantrel::platform::ProcessLock::TryAcquire(runtime + "Vantrel Working", &elsewhere);
    ASSERT_TRUE(instance.held() && working.held());
    const pid_t child = fork();
    if (child == 0) {
        // The locks are the parent's: the child must not hold them as well.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const ProgramRun run = RunVantrel({}, folder.path());
        // The child's exit status reports the result: 0 when the start was refused with exit 1 and
        // TXT00040, otherwise 1.
        _exit(run.exitCode == 1 && Contains(run.output, Texts().Find("TXT00040")) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Checked in the parent, since the child ends with _exit and cannot record a test result.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the second start did not refuse with TXT00040";
}

// Root without CAP_FOWNER (a hardened service) cannot give a copy owned by another user its times
// and bits: each such file fails with the reason, and the file there keeps its content.
TEST_F(CommandLine, TimesAndBitsThatCannotBeGivenFailTheFile) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to drop one of root's capabilities";
    // The source file belongs to uid and gid 1234, so the copy's times and bits must be set on a
    // file root does not own.
    WriteFile(source + "/owned.jpg", "another user's photo");
    chown((source + "/owned.jpg").c_str(), 1234, 1234);
    WriteFile(target + "/owned.jpg", "earlier");
    // setpriv removes CAP_FOWNER from the inheritable and bounding sets, so the program runs as
    // root without it.
    const ProgramRun run = RunVantrel({"copy", "--overwrite", source, target}, folder.path(), {},
                                      Under({"setpriv", "--inh-caps=-fowner", "--bounding-set=-fowner"}));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The file is failed before its content replaces the earlier one; the earlier file keeps its
    // text.
    EXPECT_EQ(ReadFile(target + "/owned.jpg"), "earlier");
    EXPECT_TRUE(
        Contains(AllLogs(), "ERROR\t\t0\towned.jpg\r\nERROR\t" + std::string(strerror(EPERM)) + "\r\n"))
        << AllLogs();
    // One failed file does not stop the job: a.jpg and b.txt are still copied, and no temporary
    // file remains beside owned.jpg.
    EXPECT_EQ(ReadFile(target + "/a.jpg"), "jpeg") << "the others are copied";
    EXPECT_EQ(TreeOf(target), (std::set<std::string>{"a.jpg", "b.txt", "owned.jpg"}))
        << "nothing hidden is left";
}

// Owners come along where the process may give them: with the capability, not by being root.
TEST_F(CommandLine, OwnersComeAlongWithTheCapabilityToGiveThem) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to give a user a capability";
    // The test folder must be searchable and the target writable by uid 65534, the user the
    // program runs as here.
    chmod(folder.path().c_str(), 0755);
    chmod(target.c_str(), 0777);
    WriteFile(source + "/owned.jpg", "another user's photo");
    chown((source + "/owned.jpg").c_str(), 1234, 1234);
    const std::string home = folder.path() + "/nobody";
    std::filesystem::create_directories(home);
    chown(home.c_str(), 65534, 65534);
    // setpriv runs the program as uid and gid 65534, without supplementary groups, and with chown
    // and fowner as ambient capabilities. Those two capabilities, not root, must be enough to
    // carry owners over.
    const ProgramRun run = RunVantrel({"copy", source, target}, home, {},
                                      Under({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             "--inh-caps=+chown,+fowner", "--ambient-caps=+chown,+fowner"}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // owned.jpg keeps its source owner, 1234:1234.
    EXPECT_EQ(StatOf(target + "/owned.jpg").st_uid, 1234u);
    EXPECT_EQ(StatOf(target + "/owned.jpg").st_gid, 1234u);
    // a.jpg was made by the test running as root, so its copy is owned by uid 0 as well, not by
    // the user that ran the program.
    EXPECT_EQ(StatOf(target + "/a.jpg").st_uid, 0u) << "root's file is root's";
}

}  // namespace
