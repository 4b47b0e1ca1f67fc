#pragma once
// Listing folders, querying and applying the times and attributes of files and folders.
// Names are byte strings: nothing here assumes they are UTF-8.

#include <dirent.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/unique_fd.h"

namespace vantrel::platform {

enum class FileKind {
    Regular,
    Folder,
    Link,     // a symbolic link: copied as a link, never followed
    Special,  // FIFO, socket, device node: recreated, never read
};

// What the job keeps of a file or folder: the three times and the attributes.
struct FileMetadata {
    FileKind kind = FileKind::Regular;
    std::uint64_t size = 0;           // data bytes; 0 for links, folders and special files
    std::optional<timespec> created;  // birth time, or the NTFS creation time; empty when unknown
    timespec modified{};
    timespec accessed{};
    timespec changed{};                          // status change time: any write or attribute change moves it
    std::uint32_t mode = 0;                      // permission bits, st_mode & 07777
    std::uint32_t type = 0;                      // st_mode & S_IFMT, for special files
    std::uint64_t device = 0;                    // st_rdev, for device nodes
    std::uint32_t uid = 0, gid = 0;              // the owner
    std::uint64_t volume = 0, inode = 0;         // where it is: st_dev and st_ino (hard links)
    std::uint32_t links = 1;                     // st_nlink: more than one name
    std::optional<std::uint32_t> dosAttributes;  // the DOS attribute word on NTFS volumes
};

// Opens a folder for listing and for *at() calls relative to it. Source folders are opened with
// O_NOATIME where the kernel allows it, so listing them leaves their access times alone.
// Returns an invalid fd and sets *error on failure.
[[nodiscard]] UniqueFd OpenFolder(const std::string& path, int* error);
[[nodiscard]] UniqueFd OpenFolderAt(int dirFd, const std::string& name, int* error);

// Reads the entries of an open folder ("." and ".." skipped), in the file system's order,
// straight from the kernel (getdents64): no descriptor of its own, so one listing costs the
// folder's entries and nothing per folder besides. It reads from the folder's start, through
// the descriptor's position: one listing of a descriptor at a time.
class FolderListing {
  public:
    explicit FolderListing(int folderFd);
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    bool ok() const { return error_ == 0; }
    int error() const { return error_; }
    // The next entry's name and d_type (DT_UNKNOWN where the file system does not tell).
    bool Next(std::string* name, unsigned char* type);

  private:
    int fd_;
    int error_ = 0;
    bool end_ = false;
    std::unique_ptr<char[]> buffer_;
    std::size_t filled_ = 0;  // bytes the last call delivered
    std::size_t at_ = 0;      // where the next entry starts in them
};

// True when the open folder lies on an NTFS volume (ntfs-3g), whose creation times and DOS
// attribute words are reached through extended attributes.
bool IsNtfsVolume(int folderFd);

// True when the open folder lies on a FAT or exFAT volume, the kernel's or through FUSE (where
// any FUSE file system but NTFS is taken for one: fusefat and exfat-fuse do not say).
bool IsFatLikeVolume(int folderFd);

// How finely the file system of an open folder keeps modification times, in nanoseconds: 1 on
// ext4, xfs, btrfs, tmpfs and the other local Linux file systems; 100 on NTFS (kernel or
// ntfs-3g) and SMB; 10 ms on the kernel's exFAT; 2 s on FAT, and on any other FUSE file system
// (fusefat, exfat-fuse), the coarsest of those it may be.
std::int64_t ModificationTimePrecision(int folderFd);

// True when `name` in the open folder is a regular file (not followed through a link) of `size`
// bytes whose modification time is `modified`, both cut to `precision` nanoseconds: the copy
// of that source is already there.
bool SameFileAt(int dirFd, const std::string& name, std::uint64_t size, const timespec& modified,
                std::int64_t precision);

// The metadata of `name` in the open folder, without following a link. On an NTFS volume the
// creation time and DOS attribute word are read too. Empty with *error set on failure.
[[nodiscard]] std::optional<FileMetadata> QueryMetadata(int dirFd, const char* name, bool ntfsVolume,
                                                        int* error);

// The metadata of an open folder itself.
[[nodiscard]] std::optional<FileMetadata> QueryFolderMetadata(int folderFd, bool ntfsVolume, int* error);

// The names in an open folder as the folder spells them: where it folds case, "a.txt" finds
// "A.TXT", and only the listing tells which of the two is there.
std::unordered_set<std::string> NamesIn(int folderFd);

// True when `name` is a symbolic link that resolves to a folder: such a link is never entered.
bool IsLinkToFolder(int dirFd, const char* name);

// The permission bits a copy of `metadata` gets: its own, less the write bits where an NTFS
// source is READONLY and the copy is not on NTFS (which carries READONLY itself).
std::uint32_t ModeOfCopy(const FileMetadata& metadata, bool ntfsVolume);

// What giving an entry its times and bits met: the errno of the times (with an NTFS volume's
// creation time and attributes) and of the bits, each 0 where they were set.
struct MetadataErrors {
    int times = 0;
    int bits = 0;
    int First() const { return times != 0 ? times : bits; }
};

// Applies times and attributes to `name` in the open folder, in the order that keeps each step
// from undoing another: NTFS attributes and creation time, then the modification and access
// times, then the permission bits last (a read-only file still gets its times). A link gets its
// times only. Every step is tried.
MetadataErrors ApplyMetadata(int dirFd, const char* name, const FileMetadata& metadata, bool ntfsVolume);

// Same for an open regular file (the copy, before it is renamed into place). `modeNow` is the
// bits the file has (when known): equal bits are not set again.
MetadataErrors ApplyMetadataToOpenFile(int fd, const FileMetadata& metadata, bool ntfsVolume,
                                       std::optional<std::uint32_t> modeNow = std::nullopt);

// True for the error of a call that the file system does not offer at all (fusefat's chmod):
// what it would set cannot be held there.
bool NotHeldByTheFileSystem(int error);

// The process's umask, read without changing it (umask() would set it, a race with any thread
// that makes a file meanwhile). Empty when it cannot be read.
std::optional<std::uint32_t> ProcessUmask();

// True when a file made in the open folder gets exactly the requested bits less the umask: a
// local file system (ext4, xfs, btrfs, tmpfs) and no default ACL on the folder, which would
// decide the bits instead. Elsewhere (network and FUSE file systems, ACLs) the bits are set.
bool NewFilesGetRequestedBits(int folderFd);

// Same for an open folder itself. With `keepWritable` the owner keeps rwx on it, because the
// job still has to write into it; the exact bits come later.
int ApplyFolderMetadata(int folderFd, const FileMetadata& metadata, bool ntfsVolume, bool keepWritable);

// Only the times (and on an NTFS volume the creation time) of an open folder: for a folder the
// job did not make, which keeps its own bits and attributes.
int ApplyFolderTimes(int folderFd, const FileMetadata& metadata, bool ntfsVolume);

// Sets the modification time (and on an NTFS volume the creation time) of `name` in the open
// folder to one moment; the access time and the permission bits stay as they are.
int SetCreationAndModificationTime(int dirFd, const char* name, const timespec& time, bool ntfsVolume);

// The DOS attribute bit READONLY: on NTFS the counterpart of a file without write bits.
constexpr std::uint32_t kDosReadOnly = 0x1;

// Where a folder really is: its device and inode, the same whatever path or link reached it.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};
// The identity of the folder at `path` (links followed, as the user named it), or of the entry
// `name` in an open folder. Empty when there is no folder there.
std::optional<FolderIdentity> IdentityOfFolder(const std::string& path);
std::optional<FolderIdentity> IdentityOfFolderAt(int dirFd, const std::string& name);

// `folder` and every folder above it up to "/", nearest first. The way up goes through "..", the
// file system's own parent, so neither links nor bind mounts on the path to `folder` can hide
// where it lies. (A bind mount's root is the folder it shows, wherever that lies: its ".." is
// the mount point's parent.) Empty when `folder` cannot be opened.
std::vector<FolderIdentity> FolderAndItsAncestors(const std::string& folder);

// True when `folder`, or (with `orAbove`) a folder above it up to "/", is `wanted`.
bool FolderIsOrLiesBelow(const std::string& folder, const FolderIdentity& wanted, bool orAbove);

// Windows file time (100 ns since 1601) of a timespec, and back.
std::uint64_t WindowsFileTime(const timespec& t);
timespec TimespecOfWindowsFileTime(std::uint64_t fileTime);

}  // namespace vantrel::platform
