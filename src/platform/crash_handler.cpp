/*
 * Turns a fatal signal or an uncaught exception into a relaunch of the program that shows a
 * report. InstallCrashHandler records where the program is loaded, calls backtrace once, and
 * installs OnFatalSignal and OnTerminate. Both of these end in StartReport, which builds an
 * argument list of message, code and hexadecimal offsets from that base, then execs /proc/self/exe
 * with the report option. SourcePlaceOf serves the reporting process: it turns one such offset
 * into a file and line through addr2line.
 */
#include "platform/crash_handler.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace vantrel::platform {

namespace {

// Stays zero if dladdr fails; any address then passes the checks in StartReport and is reported
// whole rather than as an offset.
std::uintptr_t g_programBase = 0;  // where the program file is mapped

// Formats `value` in hexadecimal into `out` without the C library (safe in a signal handler).
void Hex(std::uintptr_t value, char* out) {
    // Two digits per byte plus the terminator. Digits come out lowest first and are copied to out
    // in reverse, so 0x2a gives "2a"; the do-while makes zero give "0".
    char digits[2 * sizeof value + 1];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    int at = 0;
    while (n > 0) out[at++] = digits[--n];
    out[at] = '\0';
}

void Decimal(long value, char* out) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negated in unsigned arithmetic, so the most negative long does not overflow.
    unsigned long magnitude =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int at = 0;
    if (negative)
        out[at++] = '-';
    while (n > 0) out[at++] = digits[--n];
    out[at] = '\0';
}

// Starts the fresh process in place of this one: only calls that are safe in a signal handler
// (and backtrace, which libgcc makes ready at install time).
[[noreturn]] void StartReport(const char* message, long code, std::uintptr_t faultAddress) {
    constexpr int kMaxPlaces = 48;  // deep enough to get past the handler and the C library
    static char codeText[24];
    static char offsets[kMaxPlaces + 1][2 * sizeof(std::uintptr_t) + 1];
    Decimal(code, codeText);
    // Room for the four fixed arguments, up to kMaxPlaces offsets and the closing null.
    const char* argv[4 + kMaxPlaces + 2] = {"vantrel", kCrashReportOption, message, codeText};
    int argc = 4;
    int used = 0;
    // The faulting instruction first, then the calls that led there.
    if (faultAddress > g_programBase) {
        Hex(faultAddress - g_programBase, offsets[used]);
        argv[argc++] = offsets[used++];
    }
    void* frames[kMaxPlaces];
    const int count = backtrace(frames, kMaxPlaces);
    for (int i = 0; i < count && used < kMaxPlaces; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        // Only addresses above the program's base can become offsets into the program file; the
        // rest are left out.
        if (address <= g_programBase)
            continue;
        Hex(address - g_programBase - 1, offsets[used]);  // - 1: the call, not the return
        argv[argc++] = offsets[used++];
    }
    argv[argc] = nullptr;
    // On success execv does not return. If the relaunch fails, _exit ends the process without
    // running exit handlers or destructors.
    execv("/proc/self/exe", const_cast<char* const*>(argv));
    _exit(1);
}

extern "C" void OnFatalSignal(int signal, siginfo_t*, void* context) {
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    // The instruction pointer saved in the interrupted context. Elsewhere it is 0, which is never
    // above the base, so no fault address is listed.
    const auto faultAddress = static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    const auto faultAddress = static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
    const std::uintptr_t faultAddress = 0;
    (void)machine;
#endif
    StartReport(strsignal(signal), signal, faultAddress);
}

void OnTerminate() {
    // Static, so argv can point at it across the exec. It keeps the default text when no exception
    // is active or the one thrown is not a std::exception.
    static char message[256] = "unhandled exception";
    if (const std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::snprintf(message, sizeof message, "%s", e.what());
        } catch (...) {
        }
    }
    StartReport(message, 0, 0);
}

}  // namespace

void InstallCrashHandler() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&InstallCrashHandler), &info) != 0)
        g_programBase = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    void* warmUp[1];
    backtrace(warmUp, 1);  // loads libgcc now, not inside a handler
    std::set_terminate(OnTerminate);
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_RESETHAND restores the default action on entry, so a second fault during the report ends
    // the process instead of coming back here. SA_SIGINFO delivers the context that holds the
    // fault address.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
}

SourcePlace SourcePlaceOf(const std::string& programFile, std::uint64_t offset) {
    char command[4096];
    char hex[2 * sizeof offset + 1];
    Hex(static_cast<std::uintptr_t>(offset), hex);
    // A shell command with the program path in single quotes and the offset in hexadecimal;
    // addr2line's error output is discarded.
    std::snprintf(command, sizeof command, "addr2line -e '%s' 0x%s 2>/dev/null", programFile.c_str(), hex);
    SourcePlace place;
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr)
        return place;
    char line[4096] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const std::size_t colon = text.rfind(':');
        if (colon != std::string::npos && text.compare(0, 2, "??") != 0) {
            const std::string path = text.substr(0, colon);
            place.file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            place.path = path;
            place.line = std::strtol(text.c_str() + colon + 1, nullptr, 10);
        }
    }
    pclose(pipe);
    return place;
}

}  // namespace vantrel::platform
