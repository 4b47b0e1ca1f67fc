#pragma once
// A file received from a device for a target path. It has no name while it is written (an
// unnamed O_TMPFILE file in the target's folder), so a failed or killed transfer leaves nothing;
// Publish links it in under the target's name, replacing a file already there. Where the file
// system has no unnamed files, it is written under the program's temporary form of names,
// which a later job removes should this one be killed.

#include <string>

namespace vantrel::component {

class ReceivedFile {
  public:
    explicit ReceivedFile(const std::string& target);
    ~ReceivedFile();  // unpublished: nothing of it remains
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;

    int fd() const { return fd_; }
    int OpenError() const { return openError_; }  // errno when fd() is -1
    // Makes the complete file the target; 0 or an errno.
    int Publish();

  private:
    int LinkUnnamed();

    std::string target_;
    std::string folder_;     // with its closing "/"
    std::string temporary_;  // the temporary name, or "" for an unnamed file
    int fd_ = -1;
    int openError_ = 0;
    bool published_ = false;
};

}  // namespace vantrel::component
