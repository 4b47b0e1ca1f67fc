#pragma once
// What happens when the program meets an unexpected fault (a fatal signal, an exception no one
// catches): a crashed process can no longer run its window, so it starts a fresh process of
// the program with what it knows of the fault, and that one shows the report.

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::platform {

// The option the fresh process is started with, followed by the message, the code and the
// addresses (hexadecimal offsets into the program file) of the fault.
constexpr char kCrashReportOption[] = "--crash-report";

// Installs the handlers. Call once, early, on the main thread.
void InstallCrashHandler();

// The source file (without folder) and line of an offset into the program file, from its
// debug information (addr2line); empty when it cannot be found.
struct SourcePlace {
    std::string file;
    long line = 0;
    std::string path;  // the file with its folder, as the debug information names it
};
SourcePlace SourcePlaceOf(const std::string& programFile, std::uint64_t offset);

}  // namespace vantrel::platform
