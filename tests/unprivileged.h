#pragma once
// Root ignores file permissions: what "permission denied" does to a job is seen only when the
// job runs as an ordinary user. These helpers run it as the unprivileged user 65534 in a
// forked child.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "job_runner.h"

namespace vantrel::test {

constexpr uid_t kNobody = 65534;

// Lets the unprivileged user reach the fixture's folders (source, target, logs).
inline void OpenFixtureToNobody(const JobFixture& f) {
    const std::string root = f.source.substr(0, f.source.rfind('/'));
    chmod(root.c_str(), 0755);
    for (const auto& folder : {f.source, f.target, f.logs, f.temp}) chmod(folder.c_str(), 0777);
}

// Runs `body` as the unprivileged user in a forked child and returns its exit status, or -1
// when this process cannot switch users (it is not root). `alsoInGroup`: a second group the
// user is a member of, or 0.
inline int RunAsNobody(const std::function<int()>& body, gid_t alsoInGroup = 0) {
    if (getuid() != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const gid_t groups[] = {kNobody, alsoInGroup};
        if (setgroups(alsoInGroup != 0 ? 2 : 1, groups) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            _exit(120);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The text of the one log a job run in a child wrote into the fixture's log folder.
inline std::string OnlyLogOf(const JobFixture& f) {
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(f.logs)) log = ReadFile(entry.path());
    return log;
}

}  // namespace vantrel::test
