#include "app/crash_report_text.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/crash_handler.h"

namespace vantrel::app {

std::string CrashReportText(const KeyedTable& t, const std::string& message, long code,
                            const std::string& sourceFile, long line) {
    const std::string end = "\r\n";
    return t.Find("TXT00320") + end + end + t.Find("TXT00321") + end + end + t.Find("TXT00322") + end +
           "Quorrin, " + t.Find("Online_Adresse") + end + end + t.Find("TXT00323") + end + message + "\t" +
           std::to_string(code) + end + t.Find("Program_Name") + "\t" + t.Find("Version_Name") + end +
           // A program built without debug information (or stripped) cannot name the place.
           (sourceFile.empty() ? t.Find("TXT00326") : sourceFile + "\t" + std::to_string(line)) + end + end;
}

std::string CrashReportOfArguments(int argc, char** argv, const KeyedTable& table) {
    const std::string message = argc > 2 ? argv[2] : "";
    const long code = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    // The first place in the program's own sources, past the handler that started this process.
    // The program file by its own name: /proc/self/exe would name addr2line in its process.
    char program[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    platform::SourcePlace place;
    for (int i = 4; i < argc && place.file.empty() && length > 0; ++i) {
        const platform::SourcePlace found =
            platform::SourcePlaceOf(program, std::strtoull(argv[i], nullptr, 16));
        // Not the handler itself, and not a system header inlined into the program.
        if (!found.file.empty() && found.file != "crash_handler.cpp" && found.path.rfind("/usr/", 0) != 0)
            place = found;
    }
    return CrashReportText(table, message, code, place.file, place.line);
}

}  // namespace vantrel::app
