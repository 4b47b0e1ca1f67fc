/*
 * Small inline helpers that the filter and folder-copy tests use on real files. They build
 * timespec values, set a path's access and modification times and compare times to the nanosecond.
 * They also list a folder tree as a set of relative paths, capture a shell command's standard
 * output and test for a substring.
 */
#pragma once
// Small helpers for tests on real files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace vantrel::test {

inline timespec Time(time_t seconds, long nanoseconds) {
    timespec t{};
    t.tv_sec = seconds;
    t.tv_nsec = nanoseconds;
    return t;
}

inline void SetTimes(const std::string& path, timespec modified, timespec accessed) {
    // The helper takes the modified time first, but utimensat expects the access time then the
    // modification time. AT_SYMLINK_NOFOLLOW sets a link's own times rather than those of its
    // target.
    const timespec times[2] = {accessed, modified};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Every entry below a folder, as relative paths ("a", "a/b.txt"), hidden ones included. Links
// are listed, never followed.
inline void CollectTree(const std::string& folder, const std::string& prefix,
                        std::set<std::string>& entries) {
    std::error_code ignored;
    // Errors go to an ignored error_code, so a missing or unreadable folder adds nothing instead
    // of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        entries.insert(prefix + name);
        // symlink_status looks at the entry itself, so a link to a folder is listed but never
        // descended into.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(entry.path(), ignored))) {
            CollectTree(entry.path().string(), prefix + name + "/", entries);
        }
    }
}

inline std::set<std::string> TreeOf(const std::string& folder) {
    std::set<std::string> entries;
    CollectTree(folder, "", entries);
    return entries;
}

// What a shell command writes to its standard output.
inline std::string CommandOutput(const std::string& command) {
    std::string output;
    // If popen fails the result is empty; otherwise the pipe is read in 4096-byte chunks until
    // fread returns 0.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace vantrel::test
