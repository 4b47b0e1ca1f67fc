#pragma once
// The entries a job keeps under a temporary name while it makes a copy, and who may remove them.
// Every one has one recognisable name form. A living job holds an exclusive lock (flock) on each
// of its own for as long as it uses it: a regular file's copy is locked itself, and anything
// that cannot be locked (a link, a special file, a second name, a file a device sends) is made
// inside a work folder of that form, which is locked. The system drops the lock when the job
// ends, however it ends; so a temporary entry whose lock can be taken is a leftover of a job
// that died, and only such a one is ever removed, and only by a job of the same user.

#include <string>

#include "platform/unique_fd.h"

namespace vantrel::platform {

// A temporary name for `name` in the same folder, of the one form every temporary entry has:
// "." + name + "." + six random characters + ".vantrel-part", the name shortened (never inside
// a UTF-8 sequence) to stay within NAME_MAX.
std::string TemporaryNameFor(const std::string& name);
// True for a name of that form.
bool IsTemporaryName(const std::string& name);

// Takes the lock on `fd`, just made as `name` in the open folder, and checks that `name` still
// is that file. Returns 0, or EEXIST when another job's clean-up got there first: the caller
// leaves that name alone and takes another.
int HoldNewTemporary(int dirFd, const std::string& name, int fd);

// A hidden folder of the temporary form, made and locked by this job, that holds one entry in
// the making. Its contents and the folder itself go when it is destroyed.
class WorkFolder {
  public:
    WorkFolder() = default;
    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    ~WorkFolder() { Remove(); }

    // Makes one in the open folder `parentFd`, named after `forName`. Returns 0 or errno.
    int Make(int parentFd, const std::string& forName);
    bool made() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // What the folder holds, and the folder itself, go now.
    void Remove();

  private:
    int parentFd_ = -1;
    std::string name_;
    UniqueFd fd_;
};

// Removes the temporary entries that a job of this user left in the open folder when it died:
// those whose lock nobody holds. Another user's are never touched.
void RemoveLeftoverCopies(int folderFd);

}  // namespace vantrel::platform
