#pragma once
// How jobs share a target folder: several jobs, of one user or of several, may write into the
// same folder at once. Three things make that safe without any job believing it is alone:
// - a short lock on the folder (flock on a descriptor of its own) around every step that must
//   not be interleaved with another job's: a look for a name and the rename that follows where
//   the file system cannot refuse a taken name itself, and the decisions on the folder's bits;
// - a mark that a job writes into the folder (a shared open-file-description lock held on the
//   job's descriptor of it), which the system drops when the descriptor closes or the job dies;
// - the bits a folder had before a job widened them, kept on the folder itself (an extended
//   attribute), so whichever job leaves it last puts them back, also after a killed job.

#include <cstdint>
#include <optional>

#include "platform/unique_fd.h"

namespace vantrel::platform {

// Held while it lives: no other job's FolderStepLock on the same folder is held at once (the
// threads of one job included). Where the folder cannot be opened for it, or its file system has
// no such locks, there is nothing to hold and the step goes on unheld. Where another process
// holds it for longer than a step can take (a job stopped, or another user holding the folder's
// lock on purpose), it gives up after a few seconds: then the step must not be taken.
class FolderStepLock {
  public:
    explicit FolderStepLock(int folderFd);
    // False only when another process kept the lock too long.
    bool mayGoOn() const { return mayGoOn_; }

  private:
    UniqueFd fd_;
    bool mayGoOn_ = true;
};

// Marks the open folder as written into by this job for as long as `folderFd` (or a copy of
// it) stays open. Returns 0 or errno.
int MarkWritingInto(int folderFd);
// Takes the mark off `folderFd` again.
void UnmarkWritingInto(int folderFd);
// True when a descriptor other than this job's marked ones holds the mark: another job writes
// there. Ask with the mark taken off this job's own descriptors.
bool OthersWriteInto(int folderFd);

// The bits the folder had before a job made it writable for its owner, or nothing.
std::optional<std::uint32_t> WidenedFrom(int folderFd);
// Notes `mode` as those bits. Returns 0 or errno (ENOTSUP where the folder holds no such note).
int NoteWidenedFrom(int folderFd, std::uint32_t mode);
// The bits are the folder's own again: the note goes.
void ForgetWidened(int folderFd);

}  // namespace vantrel::platform
