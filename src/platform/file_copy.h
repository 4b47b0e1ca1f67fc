#pragma once
// The copy routine: one file, link or special file copied into an open target folder under a
// temporary name, given the source's times and attributes, optionally verified from storage,
// and only then renamed into place. A failed or cancelled copy leaves no partial file and never
// touches a file that already has the target name.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/carried_attributes.h"
#include "platform/file_system.h"
#include "platform/temporary_entries.h"

namespace vantrel::platform {

// The files a job made in one target folder: on a target that does not tell names apart by
// case (FAT, exFAT, a case-folding folder), "a.txt" may find the "A.txt" the job just made,
// which must never be replaced by it. Known by inode, and by the name folded with `fold` where
// the file system gives one file another inode for each spelling of its name (fusefat). Shared by
// the threads copying into the folder.
class MadeInFolder {
  public:
    using Fold = std::u32string (*)(std::string_view name);
    explicit MadeInFolder(Fold fold) : fold_(fold) {}

    void Add(std::uint64_t inode, std::string_view name) {
        std::u32string folded = fold_(name);
        std::lock_guard lock(mutex_);
        inodes_.insert(inode);
        names_.insert(std::move(folded));
    }
    // Held from the look for a name to the note of the copy made under it, so that two copies
    // whose names the folder folds together never both find the place free.
    std::unique_lock<std::mutex> HoldNames() { return std::unique_lock(namesMutex_); }
    // `inode` is what `name` finds in the folder now.
    bool Holds(std::uint64_t inode, std::string_view name) const {
        const std::u32string folded = fold_(name);
        std::lock_guard lock(mutex_);
        return inodes_.count(inode) != 0 || names_.count(folded) != 0;
    }

  private:
    Fold fold_;
    std::mutex namesMutex_;
    mutable std::mutex mutex_;
    std::unordered_set<std::uint64_t> inodes_;
    std::unordered_set<std::u32string> names_;
};

// True where the open folder may not tell names apart by case: FAT and exFAT (the kernel's or
// through FUSE, as any FUSE file system but NTFS is taken), and ext4 folders that fold case.
bool MayFoldCase(int folderFd);

struct CopyFileRequest {
    int sourceDirFd = -1;
    std::string sourceName;
    int targetDirFd = -1;
    std::string targetName;
    const FileMetadata* source = nullptr;  // its kind decides how the entry is copied; applied to the copy
    bool failIfExists = true;              // an existing target name fails the copy at once
    // Without failIfExists: only an entry of the source's own kind is replaced (a file by a file,
    // a link by a link); a link, FIFO or device node where a file goes, or a file where a link
    // goes, fails the copy with EEXIST (repeat backups replace what changed, nothing else).
    bool replaceSameKindOnly = false;
    // A regular file already there with the source's size and modification time (at this
    // precision, in nanoseconds) is left as it is: nothing is read or written. 0: always copy.
    std::int64_t unchangedPrecision = 0;
    // The modification times (in seconds) the target's volume holds: one outside them fails the
    // copy (EOVERFLOW) before anything is written, never stored as another date.
    std::int64_t earliestTime = std::numeric_limits<std::int64_t>::min();
    std::int64_t latestTime = std::numeric_limits<std::int64_t>::max();
    // The target folder was made empty by this job: the look for an existing name before
    // copying is skipped (the final link or rename still never replaces one that appeared).
    bool targetFolderIsNew = false;
    bool verify = false;            // flush, drop the cached pages, read back and compare CRC-32
    bool targetNtfs = false;        // apply the creation time and DOS attributes through xattrs
    bool targetDefaultAcl = false;  // the target folder has a default ACL, which the copy takes
    // Where names may fold case: what the job made there, which the copy must never replace.
    MadeInFolder* madeInFolder = nullptr;
    // Set where a new file in the target folder gets the requested bits less this umask
    // (NewFilesGetRequestedBits): a copy made with its source's bits then needs no chmod.
    std::optional<std::uint32_t> newFileUmask;
    const std::atomic<int>* cancelFlag = nullptr;  // checked between chunks
    // Called after each chunk with the bytes of this file copied so far.
    std::function<void(std::uint64_t)> onProgress;
    // Test equipment: called with the copy's descriptor after its data is on storage and before
    // it is read back, so a test can make the copy differ from its source.
    std::function<void(int)> beforeVerify;
};

struct CopyFileResult {
    int error = 0;               // errno of the failure (ECANCELED when cancelled); 0 on success
    bool verifyFailed = false;   // the copy read back differs from what was read from the source
    bool sourceChanged = false;  // the source's size or times moved since it was listed: dropped
    bool unchanged = false;      // the target already held this file: nothing was copied
    std::string notCarried;      // what of its attributes the copy could not get (see CarryAttributes)
    bool nameClash = false;      // the name is taken by another file this job made (case folded)
    // Copied: the copy is in place.
    bool ok() const { return error == 0 && !verifyFailed && !sourceChanged && !unchanged; }
    static CopyFileResult Failed(int errorNumber) {
        CopyFileResult result;
        result.error = errorNumber;
        return result;
    }
};

[[nodiscard]] CopyFileResult CopyFileWithMetadata(const CopyFileRequest& request);

// The same in two steps, so that many small copies can be verified together: their data is
// written out while the next ones are copied, instead of one wait for storage per file.
struct PendingCopy {
    UniqueFd out;           // a regular file's copy, still open when it is to be read back
    std::string temporary;  // its temporary name (in `work` where that was made); "" when none was made
    WorkFolder work;        // where a link or special file is made, locked and private to the job
    std::uint32_t sourceCrc = 0;
    std::uint32_t modeNow = 0xFFFFFFFF;  // the bits the copy was made with (none known: all ones)
    bool readBack = false;               // FinishCopy reads the copy back from storage and compares
    CarriedAttributes carried;           // what the copy got beyond its data, and the bits it is to have
    CopyFileResult result;               // the outcome so far
};
// Copies the data (or the link, or the special file) to its temporary name.
[[nodiscard]] PendingCopy StartCopy(const CopyFileRequest& request);
// Verifies where asked, renames into place, and removes the temporary copy on any failure.
[[nodiscard]] CopyFileResult FinishCopy(const CopyFileRequest& request, PendingCopy& pending);

// A copy this job made: its name in an open folder, and what it is (device and inode).
struct MadeCopy {
    int dirFd = -1;
    std::string name;
    std::uint64_t device = 0, inode = 0;
};

// Gives `name` in the open folder to `existing` (a copy this job made of another name of the same
// source file) as a hard link, taking the name as a copy would: never a taken one without
// `replace`. Linked through descriptors, never a path, and only while `existing` is still that
// copy (else ENOENT). Fails with the system's error where the target cannot link (EXDEV, EPERM,
// EMLINK): the caller copies then.
[[nodiscard]] CopyFileResult LinkIntoPlace(const MadeCopy& existing, int dirFd, const std::string& name,
                                           bool replace, bool replaceSameKindOnly,
                                           MadeInFolder* madeInFolder);

// Gives the finished entry `temporary` in the open folder `fromDirFd` the name `name` in the
// open folder `dirFd` (on the same file system). Without `replace`, an entry of that name is
// never replaced (EEXIST), also one that appeared a moment ago, by this job or any other.
[[nodiscard]] int MoveIntoPlace(int fromDirFd, const std::string& temporary, int dirFd,
                                const std::string& name, bool replace);
// The same where the folder may fold case (`made`, else plain): never onto a file this job made
// there under another spelling (EEXIST, with *nameClash set); the name is noted as made.
[[nodiscard]] int MoveIntoPlaceOnce(int fromDirFd, const std::string& temporary, int dirFd,
                                    const std::string& name, bool replace, MadeInFolder* made,
                                    bool* nameClash);

// CRC-32 (IEEE 802.3, zlib's crc32) of a whole open file, read in 1 MiB blocks; the holes of a
// sparse file count as the zeros they read as, without being read. A raised `cancelFlag` ends
// it with ECANCELED between blocks. Returns 0 or errno.
[[nodiscard]] int Crc32OfOpenFile(int fd, std::uint32_t* crc, const std::atomic<int>* cancelFlag = nullptr);

// CRC-32 of what storage holds for an open file: its data written out and its cached pages
// dropped first, so that the read cannot be served from memory. Returns 0 or errno.
[[nodiscard]] int StoredCrc32(int fd, std::uint32_t* crc, const std::atomic<int>* cancelFlag = nullptr);

// What a copy of an entry of `sourceType` (st_mode & S_IFMT) onto `name` in the open folder will
// meet, foreseen without writing anything: EEXIST where the name is taken and may not be replaced
// (with `replaceSameKindOnly`, by an entry of another kind), EISDIR where a folder holds it (a
// file cannot replace a folder), 0 where the copy can go. A folder still to be made (-1) holds no
// names.
[[nodiscard]] int ForeseeTargetName(int dirFd, const std::string& name, bool replace,
                                    bool replaceSameKindOnly, std::uint32_t sourceType);

// EEXIST where `name` in the open folder is an entry (not a folder) of another kind than
// `sourceType`, which only a replacement of any kind may replace; else 0.
[[nodiscard]] int KeptUnlessOfKind(int dirFd, const std::string& name, std::uint32_t sourceType);

}  // namespace vantrel::platform
