#pragma once
// Runs the real vantrel executable as a user would: its own folders, its exit code, its output.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

// How a run differs from the plain one.
struct RunSetting {
    std::vector<std::string> prefix;     // a command vantrel runs under (strace ...)
    rlim_t fileLimit = 0;                // a lower limit of open descriptors, or 0
    std::string configHome;              // another XDG_CONFIG_HOME, or ""
    unsigned timeLimit = 0;              // seconds after which the run is killed, or 0
    std::function<void(pid_t)> started;  // told the process id once the program runs
    std::string workingFolder;           // where it starts, or "" for the test's own
    std::string program;                 // another build of vantrel to run, or "" for the test's
    std::string runtimeFolder;           // XDG_RUNTIME_DIR as a desktop session sets it, or "" for none
};

// Starts vantrel with the arguments; `whenOutput` sees the output as it arrives and may signal
// the process. The program's folders go below `home`.
inline ProgramRun RunVantrel(const std::vector<std::string>& args, const std::string& home,
                             const std::function<void(pid_t, const std::string&)>& whenOutput = {},
                             const RunSetting& setting = {}) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        setenv("XDG_CONFIG_HOME",
               (setting.configHome.empty() ? home + "/config" : setting.configHome).c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        if (setting.runtimeFolder.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", setting.runtimeFolder.c_str(), 1);
        if (!setting.prefix.empty())
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // LeakSanitizer cannot run under ptrace
        if (!setting.workingFolder.empty() && chdir(setting.workingFolder.c_str()) != 0)
            _exit(126);
        if (setting.timeLimit != 0)
            alarm(setting.timeLimit);  // kept across exec: SIGALRM ends a run that went astray
        if (setting.fileLimit != 0) {
            const rlimit limit{setting.fileLimit, setting.fileLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::vector<char*> argv;
        for (const auto& arg : setting.prefix) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(const_cast<char*>(setting.program.empty() ? VANTREL_BINARY : setting.program.c_str()));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (setting.started)
        setting.started(child);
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

}  // namespace vantrel::test
