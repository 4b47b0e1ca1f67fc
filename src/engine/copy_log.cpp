/*
 * Writes the per-job log. Create picks an unused name from the local start time, Line appends text
 * ended by CR LF, and Flush and Close hand the text to the system. Failed keeps the first errno
 * from any of these, so Error still reports it after Close. EscapeForLog makes names fit to put in
 * a line, and LocalWallClockNow gives local time as a seconds count for the date mask.
 */
#include "engine/copy_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "date/date_format.h"
#include "date/date_stamp.h"
#include "engine/utf8.h"
#include "platform/local_time.h"

namespace vantrel::engine {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// Create tries at most this many names on one stem before it gives up.
constexpr int kMaxNameSuffix = 10'000;

void AppendHexByte(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            AppendHexByte(out, c);
        } else if (c >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text, at);
            // U+0080..U+009F are control characters too: U+009B alone starts a terminal
            // command sequence.
            const bool c1Control =
                length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
            // A zero length escapes only this lead byte and moves on to the next byte, so one bad
            // byte does not swallow the bytes after it.
            if (length == 0) {
                AppendHexByte(out, c);
            } else if (c1Control) {
                AppendHexByte(out, c);
                AppendHexByte(out, static_cast<unsigned char>(text[at + 1]));
                at += 2;
                continue;
            } else {
                out.append(text, at, length);
                at += length;
                continue;
            }
        } else {
            out += static_cast<char>(c);
        }
        ++at;
    }
    return out;
}

std::int64_t LocalWallClockNow() {
    const platform::CalendarFields now = platform::LocalNow();
    // The local fields are counted as if they were UTC: 1970-01-02 01:00:05 local gives 86400 +
    // 3600 + 5 = 90005.
    return date::DaysFromCivil(now.year, now.month, now.day) * 86'400 + now.hour * 3'600 + now.minute * 60 +
           now.second;
}

bool CopyLog::Create(const std::string& logFolder, bool testMode) {
    Close();
    error_ = 0;
    const std::string stem =
        date::FormatEpochDate("%yyyy-%mm-%dd_%hh-%ii-%ss", LocalWallClockNow()) + (testMode ? "_TEST" : "");
    for (int suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
        // The first try has no suffix and later tries add "-2", "-3" and so on: "stem.txt", then
        // "stem-2.txt".
        name_ = stem + (suffix == 1 ? "" : "-" + std::to_string(suffix)) + ".txt";
        // O_EXCL: two jobs in the same second (or two instances) never share or replace a log.
        // 0600: a log lists every file name the job copied.
        const int fd = open((logFolder + name_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_ = fdopen(fd, "wb");
            if (file_ == nullptr) {
                // Failed runs before close and unlink, whose own errno would otherwise replace
                // fdopen's.
                Failed(errno);
                close(fd);
                unlink((logFolder + name_).c_str());  // no empty log is left behind
            }
            return file_ != nullptr;
        }
        // Any error other than a taken name ends the search at once; after kMaxNameSuffix taken
        // names the loop ends with errno still EEXIST.
        if (errno != EEXIST) {
            break;
        }
    }
    Failed(errno);
    // The plain stem name is kept, so the job can still report the name it tried.
    name_ = stem + ".txt";
    return false;
}

void CopyLog::Failed(int error) {
    // Only the first error is kept, and an error of 0 is stored as EIO so a failure never reads as
    // 0.
    if (error_ == 0)
        error_ = error != 0 ? error : EIO;
}

void CopyLog::Line(std::string_view text) {
    if (file_ == nullptr) {
        return;
    }
    // When writing the text fails, the CR LF is not attempted.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
        std::fwrite("\r\n", 1, 2, file_) != 2) {
        Failed(errno);
    }
}

void CopyLog::Flush() {
    if (file_ != nullptr && std::fflush(file_) != 0) {
        Failed(errno);
    }
}

void CopyLog::Close() {
    if (file_ != nullptr) {
        // A full disk often shows only here, when the last buffered lines are written.
        if (std::fclose(file_) != 0)
            Failed(errno);
        // The stream is given up even when fclose fails, since it cannot be used after fclose.
        file_ = nullptr;
    }
}

}  // namespace vantrel::engine
