#pragma once
// The per-job copy log: UTF-8, TAB-separated fields, CR LF line ends, in the log folder under a
// name made of the start time. A log never replaces an earlier one.

#include <cstdio>
#include <string>
#include <string_view>

namespace vantrel::engine {

// A name or path as the log (or a terminal) shows it: TAB, CR, LF, backslash and the other
// control characters (C0, DEL, and C1 U+0080..U+009F) escaped (\t \r \n \\ \xHH), bytes that
// are not valid UTF-8 as \xHH, all else as it stands, so no name can break or forge a line or
// drive a terminal.
std::string EscapeForLog(std::string_view text);

class CopyLog {
  public:
    CopyLog() = default;
    ~CopyLog() { Close(); }
    CopyLog(const CopyLog&) = delete;
    CopyLog& operator=(const CopyLog&) = delete;

    // Creates the log file for a job started now: "%yyyy-%mm-%dd_%hh-%ii-%ss" + "_TEST.txt" in a
    // test run, else ".txt"; when that name exists, "-2", "-3", ... goes before ".txt".
    // Returns false when no log could be created; the job then runs without one.
    bool Create(const std::string& logFolder, bool testMode);

    bool IsOpen() const { return file_ != nullptr; }
    // The file name without folder; set by Create even when creation failed.
    const std::string& Name() const { return name_; }
    // The first error of creating, writing or closing the log (errno), 0 while it is whole.
    int Error() const { return error_; }

    // Writes the text and CR LF. Texts are written as given: callers escape names and paths.
    void Line(std::string_view text);
    // Hands what is buffered to the system, so the log can be read while the job runs.
    void Flush();
    void Close();

  private:
    void Failed(int error);

    std::FILE* file_ = nullptr;
    std::string name_;
    int error_ = 0;
};

// The local date and time now as a count of seconds since 1970 in wall-clock time, the form
// the log's date masks are formatted from.
std::int64_t LocalWallClockNow();

}  // namespace vantrel::engine
