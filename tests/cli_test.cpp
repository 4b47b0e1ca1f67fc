// The command line as a user runs it: the real executable, real folders, its exit codes and
// its output when that is not a terminal.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "file_helpers.h"
#include "job_runner.h"

using namespace vantrel::test;

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

// Starts vantrel with the arguments; `whenOutput` sees the output as it arrives and may signal
// the process. The program's folders go below `home`.
ProgramRun RunVantrel(const std::vector<std::string>& args, const std::string& home,
                      const std::function<void(pid_t, const std::string&)>& whenOutput = {}) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        std::vector<char*> argv = {const_cast<char*>(VANTREL_BINARY)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(VANTREL_BINARY, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    ProgramRun run;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, static_cast<std::size_t>(n));
        if (whenOutput)
            whenOutput(child, run.output);
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        source = folder.path() + "/source";
        target = folder.path() + "/target";
        std::filesystem::create_directories(source + "/sub");
        std::filesystem::create_directories(target);
        WriteFile(source + "/a.jpg", "jpeg");
        WriteFile(source + "/b.txt", "text");
        WriteFile(source + "/sub/c.jpg", "jpeg 2");
    }
    std::string LogFolder() const { return folder.path() + "/config/Vantrel/Logs/"; }

    TempFolder folder;
    std::string source, target;
};

TEST_F(CommandLine, CopiesAndReportsWithExitCodeZero) {
    const ProgramRun run =
        RunVantrel({"copy", "-r", "--include", "*.jpg", "--copy-folder", source, target}, folder.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(TreeOf(target),
              (std::set<std::string>{"source", "source/a.jpg", "source/sub", "source/sub/c.jpg"}));
    EXPECT_TRUE(Contains(run.output, target + "/source/\n"));    // the confirmation header
    EXPECT_TRUE(Contains(run.output, ": 2 Files, 10 Bytes\n"));  // the summary
    const auto logs = TreeOf(LogFolder());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(Contains(run.output, LogFolder() + *logs.begin() + "\n")) << "the log's path is shown";
}

TEST_F(CommandLine, ExitCodes) {
    EXPECT_EQ(RunVantrel({"copy", folder.path() + "/missing", target}, folder.path()).exitCode, 2);
    EXPECT_EQ(RunVantrel({"copy", source, folder.path() + "/missing"}, folder.path()).exitCode, 2);
    EXPECT_EQ(RunVantrel({"copy", "--no-such-option", source, target}, folder.path()).exitCode, 2);
    EXPECT_EQ(RunVantrel({"copy", "--include-mode", "maybe", source, target}, folder.path()).exitCode, 2);
    EXPECT_EQ(RunVantrel({"copy", "-n", source, target}, folder.path()).exitCode, 0);
    EXPECT_TRUE(TreeOf(target).empty()) << "a test run copies nothing";
    EXPECT_EQ(RunVantrel({"copy", source, target}, folder.path()).exitCode, 0);
    const ProgramRun again = RunVantrel({"copy", source, target}, folder.path());
    EXPECT_EQ(again.exitCode, 1) << "existing files without --overwrite fail";
    EXPECT_EQ(RunVantrel({"copy", "--overwrite", "--verify", source, target}, folder.path()).exitCode, 0);
}

TEST_F(CommandLine, InterruptCancelsCleanlyWithExitCodeThree) {
    WriteFile(source + "/huge.bin", std::string(256 << 20, 'h'));
    WriteFile(target + "/huge.bin", "earlier");
    bool signalled = false;
    const ProgramRun run = RunVantrel({"copy", "--overwrite", "--verify", "--sort", source, target},
                                      folder.path(), [&](pid_t pid, const std::string& output) {
                                          // The header is printed once the handlers are in place.
                                          if (!signalled && Contains(output, target + "/\n")) {
                                              kill(pid, SIGINT);
                                              signalled = true;
                                          }
                                      });
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_EQ(ReadFile(target + "/huge.bin"), "earlier");
    for (const auto& entry : TreeOf(target)) {
        EXPECT_EQ(entry.find(".huge.bin."), std::string::npos) << "a temporary file was left: " << entry;
    }
}

TEST_F(CommandLine, DevicesAndACopyFromADevice) {
    // The program's own libmtp component: no device can be attached to these machines.
    const ProgramRun none = RunVantrel({"devices"}, folder.path());
    EXPECT_EQ(none.exitCode, 0) << none.output;
    EXPECT_EQ(none.output, "no device connected\n");
    EXPECT_TRUE(TreeOf(folder.path() + "/cache/Vantrel").count("MTP1.so") == 0)
        << "component files are removed";

    // The folder-backed test device in its place.
    const std::string devices = folder.path() + "/devices";
    std::filesystem::create_directories(devices + "/Phone/Internal storage/DCIM/Camera");
    WriteFile(devices + "/Phone/Internal storage/DCIM/Camera/IMG_0001.jpg", "jpeg");
    setenv("VANTREL_TEST_DEVICES", devices.c_str(), 1);
    const ProgramRun listed =
        RunVantrel({"devices", "--component", VANTREL_TEST_DEVICE_COMPONENT}, folder.path());
    EXPECT_EQ(listed.output, "Phone\n    /Internal storage/\n");
    const ProgramRun copied =
        RunVantrel({"copy", "-r", "--verify", "--copy-folder", "--device", "Phone", "--component",
                    VANTREL_TEST_DEVICE_COMPONENT, "/Internal storage/DCIM", target},
                   folder.path());
    unsetenv("VANTREL_TEST_DEVICES");
    EXPECT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_EQ(ReadFile(target + "/DCIM/Camera/IMG_0001.jpg"), "jpeg");
    EXPECT_TRUE(Contains(copied.output, "Phone/Internal storage/DCIM/\n"));
    const ProgramRun unknown = RunVantrel(
        {"copy", "--device", "Phone", "--component", "/nonexistent.so", "/", target}, folder.path());
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(Contains(unknown.output, "Can't open MTP library")) << unknown.output;
}

}  // namespace
