#include "platform/file_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/folder_sharing.h"

namespace vantrel::platform {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;  // read/write and read-back block
constexpr std::size_t kKernelCopyChunk =
    16 << 20;  // copy_file_range step: a cancel is seen within it, also on a slow disk
constexpr int kTemporaryNameTries = 100;      // random names tried before giving up
constexpr off_t kReadAheadBytes = 128 << 10;  // the kernel's default read-ahead window

bool Cancelled(const CopyFileRequest& r) {
    return r.cancelFlag != nullptr && r.cancelFlag->load(std::memory_order_relaxed) != 0;
}

std::vector<unsigned char>& Buffer() {
    thread_local std::vector<unsigned char> buffer(kBufferSize);
    return buffer;
}

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// Writes all of `size` bytes at `offset`; EINTR and short writes are retried. Returns 0 or errno.
int WriteAllAt(int fd, const unsigned char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The CRC of `length` zero bytes appended to `crc`, without reading them: the CRC of a long
// run of zeros is built by doubling one of a buffer's length.
std::uint32_t Crc32OfZeros(std::uint32_t crc, std::uint64_t length) {
    static const std::vector<unsigned char> zeros(kBufferSize, 0);
    if (length <= kBufferSize)
        return Crc32(crc, zeros.data(), static_cast<std::size_t>(length));
    std::uint32_t run = Crc32(0, nullptr, 0);  // CRC of the zeros so far, none yet
    std::uint64_t runLength = 0;
    std::uint32_t block = Crc32(0, zeros.data(), kBufferSize);
    std::uint64_t blockLength = kBufferSize;
    for (std::uint64_t blocks = length / kBufferSize; blocks != 0; blocks >>= 1) {
        if (blocks & 1) {
            run = static_cast<std::uint32_t>(crc32_combine(run, block, static_cast<z_off_t>(blockLength)));
            runLength += blockLength;
        }
        block = static_cast<std::uint32_t>(crc32_combine(block, block, static_cast<z_off_t>(blockLength)));
        blockLength *= 2;
    }
    const std::uint64_t rest = length - runLength;
    run = static_cast<std::uint32_t>(crc32_combine(
        run, Crc32(0, zeros.data(), static_cast<std::size_t>(rest)), static_cast<z_off_t>(rest)));
    return static_cast<std::uint32_t>(crc32_combine(crc, run, static_cast<z_off_t>(length)));
}

// A file whose blocks hold less than its size has holes (cp's test): only then are its data
// regions looked up, which costs two system calls a region.
bool MayHaveHoles(const struct stat& st) {
    return st.st_size > 0 &&
           static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

// Calls `region(start, end)` for each region of `fd` below `size` that holds data, in order,
// and `hole(start, end)` for the holes between them. A file system that cannot tell reports
// the whole file as data. Stops at the first nonzero result and returns it.
template <typename Region, typename Hole>
int ForEachDataRegion(int fd, off_t size, Region region, Hole hole) {
    for (off_t at = 0; at < size;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO)
                return region(at, size);  // no SEEK_DATA here: the rest as data
            data = size;                  // only a hole remains
        }
        data = std::min(data, size);
        if (data > at) {
            if (const int error = hole(at, data))
                return error;
        }
        if (data >= size)
            return 0;
        off_t end = lseek(fd, data, SEEK_HOLE);
        end = end < 0 ? size : std::min(end, size);
        if (const int error = region(data, end))
            return error;
        at = end;
    }
    return 0;
}

// What one file's data copy keeps between its regions.
struct DataCopy {
    const CopyFileRequest& request;
    int in;
    int out;
    std::uint32_t* crc;        // when set, the bytes are read through user space to be summed
    bool kernelCopy;           // copy_file_range while the file systems allow it
    std::uint64_t copied = 0;  // bytes written, for the "not supported" fallback
};

// Copies bytes [start, end) of the source to the same place in the copy; `end` < 0 copies to
// the end of the file. Progress is the offset reached, holes before it included.
int CopyRegion(DataCopy& c, off_t start, off_t end) {
    const CopyFileRequest& r = c.request;
    auto& buffer = Buffer();
    for (off_t at = start; end < 0 || at < end;) {
        if (Cancelled(r))
            return ECANCELED;
        const std::size_t want =
            end < 0 ? (c.kernelCopy ? kKernelCopyChunk : buffer.size())
                    : std::min<std::uint64_t>(static_cast<std::uint64_t>(end - at),
                                              c.kernelCopy ? kKernelCopyChunk : buffer.size());
        ssize_t n;
        if (c.kernelCopy) {
            loff_t inAt = at, outAt = at;
            n = copy_file_range(c.in, &inAt, c.out, &outAt, want, 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Only "not supported here", and only before anything was written, falls back.
                if (c.copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                      errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
                    c.kernelCopy = false;
                    continue;
                }
                return errno;
            }
        } else {
            n = pread(c.in, buffer.data(), want, at);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (c.crc != nullptr)
                *c.crc = Crc32(*c.crc, buffer.data(), static_cast<std::size_t>(n));
            if (const int error = WriteAllAt(c.out, buffer.data(), static_cast<std::size_t>(n), at))
                return error;
        }
        if (n == 0)
            return 0;  // the end of the file (a shrunk source shows when it is compared after)
        at += n;
        c.copied += static_cast<std::uint64_t>(n);
        if (r.onProgress)
            r.onProgress(static_cast<std::uint64_t>(at));
    }
    return 0;
}

// Copies the data: the kernel copy where the file systems allow it (read/write where the CRC
// is needed or the kernel cannot), holes kept as holes. ENOSPC, EIO and the like end the file.
int CopyData(const CopyFileRequest& r, int in, int out, const struct stat& source, std::uint32_t* crc) {
    DataCopy c{r, in, out, crc, crc == nullptr};
    if (!MayHaveHoles(source)) {
        // Up to the size the file had: no further call only to learn that the end was reached.
        // A file that grew meanwhile fails the check after the copy. A size of 0 can be a file
        // that does not tell its size (/proc, /sys): it is read to its end.
        return CopyRegion(c, 0, source.st_size > 0 ? source.st_size : -1);
    }
    const int error = ForEachDataRegion(
        in, source.st_size, [&](off_t start, off_t end) { return CopyRegion(c, start, end); },
        [&](off_t start, off_t end) {
            if (crc != nullptr)
                *crc = Crc32OfZeros(*crc, static_cast<std::uint64_t>(end - start));
            return 0;
        });
    if (error != 0)
        return error;
    // A hole at the end has no region to write: the size makes it.
    return ftruncate(out, source.st_size) == 0 ? 0 : errno;
}

// Waits until the copy's data is written to storage. Only the data matters here, as it is read
// back next; file systems that cannot write back a range get a full fdatasync.
int WaitForWriteback(int fd) {
    if (sync_file_range(fd, 0, 0,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) ==
        0) {
        return 0;
    }
    if (errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    return fdatasync(fd) == 0 ? 0 : errno;
}

}  // namespace

int MoveIntoPlace(int fromDirFd, const std::string& temporary, int dirFd, const std::string& name,
                  bool replace) {
    if (renameat2(fromDirFd, temporary.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (replace && errno == EEXIST)
        return renameat(fromDirFd, temporary.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (!replace) {
        // File systems without RENAME_NOREPLACE (some FUSE ones): a hard link fails just as
        // atomically when the name exists; symbolic links and FIFOs link as well as files.
        if (linkat(fromDirFd, temporary.c_str(), dirFd, name.c_str(), 0) == 0) {
            unlinkat(fromDirFd, temporary.c_str(), 0);
            return 0;
        }
        if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
            return errno;
    }
    // Neither (FAT and exFAT through FUSE): the name cannot be refused by the rename itself. A look
    // for it and the rename, or a replacing rename, are one step against every other job that
    // writes into the folder, of this user or another, so none comes between another's look and
    // its rename.
    const FolderStepLock step(dirFd);
    if (!step.mayGoOn())
        return EAGAIN;  // it could not be made one step: nothing is risked
    struct stat existing {};
    if (!replace && fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (!replace && errno != ENOENT)
        return errno;
    return renameat(fromDirFd, temporary.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
}

int Crc32OfOpenFile(int fd, std::uint32_t* crc, const std::atomic<int>* cancelFlag) {
    auto& buffer = Buffer();
    *crc = Crc32(0, nullptr, 0);
    const auto readRegion = [&](off_t start, off_t end) {
        for (off_t at = start; end < 0 || at < end;) {
            if (cancelFlag != nullptr && cancelFlag->load(std::memory_order_relaxed) != 0)
                return ECANCELED;
            const std::size_t want =
                end < 0 ? buffer.size()
                        : std::min<std::uint64_t>(static_cast<std::uint64_t>(end - at), buffer.size());
            const ssize_t n = pread(fd, buffer.data(), want, at);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return 0;
            *crc = Crc32(*crc, buffer.data(), static_cast<std::size_t>(n));
            at += n;
        }
        return 0;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return errno;
    if (!MayHaveHoles(st))
        return readRegion(0, -1);
    return ForEachDataRegion(fd, st.st_size, readRegion, [&](off_t start, off_t end) {
        *crc = Crc32OfZeros(*crc, static_cast<std::uint64_t>(end - start));
        return 0;
    });
}

int StoredCrc32(int fd, std::uint32_t* crc, const std::atomic<int>* cancelFlag) {
    if (const int error = WaitForWriteback(fd))
        return error;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // read ahead while the CRC is computed
    return Crc32OfOpenFile(fd, crc, cancelFlag);
}

namespace {

int OpenSource(const CopyFileRequest& r) {
    // O_NONBLOCK: should the entry have become a FIFO since it was listed, opening it must not hang.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = openat(r.sourceDirFd, r.sourceName.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = openat(r.sourceDirFd, r.sourceName.c_str(), flags);
    }
    return fd;
}

// Creates the temporary entry with `create(name)` (which returns 0, or errno), trying new
// random names while one is taken.
template <typename Create>
int CreateTemporary(const CopyFileRequest& r, std::string* temporary, Create create) {
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        *temporary = TemporaryNameFor(r.targetName);
        const int error = create(*temporary);
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

// Gives an unnamed copy (O_TMPFILE) the name `name`; fails with EEXIST when the name is taken.
int LinkUnnamed(int fd, int dirFd, const std::string& name) {
    // Linking the descriptor itself is the cheap way; older kernels allow it only with
    // CAP_DAC_READ_SEARCH. The /proc path works for everyone where /proc is mounted.
    if (linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != EPERM && errno != ENOENT)
        return errno;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The folder that holds the temporary entry: the target folder, or the copy's work folder.
int TemporaryFolderFd(const CopyFileRequest& r, const PendingCopy& pending) {
    return pending.work.made() ? pending.work.fd() : r.targetDirFd;
}

// Moves the finished copy onto the target name. Without overwrite an entry that appeared
// meanwhile is never replaced.
int RenameIntoPlace(const CopyFileRequest& r, PendingCopy& pending) {
    if (pending.temporary.empty() && pending.out.valid()) {
        // An unnamed copy: linking it under the target name fails when the name exists, which
        // is exactly "fail if exists". To replace, it gets a hidden name first, then is renamed;
        // locked before it has a name, so no other job's clean-up takes it for a leftover.
        if (r.failIfExists)
            return LinkUnnamed(pending.out.get(), r.targetDirFd, r.targetName);
        if (flock(pending.out.get(), LOCK_EX) != 0)
            return errno;
        const int error = CreateTemporary(r, &pending.temporary, [&](const std::string& name) {
            return LinkUnnamed(pending.out.get(), r.targetDirFd, name);
        });
        if (error != 0) {
            pending.temporary.clear();
            return error;
        }
    }
    return MoveIntoPlace(TemporaryFolderFd(r, pending), pending.temporary, r.targetDirFd, r.targetName,
                         !r.failIfExists);
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when the source is no longer the file it was: its size, modification time or change
// time moved. A copy of a file being written would match neither version.
bool SourceMoved(const FileMetadata& listed, const struct stat& now) {
    return listed.size != static_cast<std::uint64_t>(now.st_size) ||
           !SameTime(listed.modified, now.st_mtim) || !SameTime(listed.changed, now.st_ctim);
}

// Times and bits the copy could not be given fail it (it does not take the name, so the file
// there keeps its own): a copy is only ever logged with the dates it has. Bits the file system
// cannot hold at all (fusefat has no chmod) are a note.
void TakeMetadataErrors(const MetadataErrors& errors, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    if (errors.times != 0) {
        result.error = errors.times;
    } else if (NotHeldByTheFileSystem(errors.bits)) {
        AddNotCarried(result.notCarried,
                      std::string("its permission bits (") + std::strerror(errors.bits) + ")");
    } else if (errors.bits != 0) {
        result.error = errors.bits;
    }
}

// The copy's times, then its bits (those CarryAttributes settled on): last, so a read-only
// copy still gets its times and no chown undoes a set-ID bit.
void ApplyTimesAndBits(const CopyFileRequest& r, PendingCopy& pending) {
    FileMetadata effective = *r.source;
    effective.mode = pending.carried.mode;
    const std::optional<std::uint32_t> modeNow =
        pending.carried.permissionsSet       ? std::optional(ModeOfCopy(effective, r.targetNtfs))
        : pending.carried.permissionsTouched ? std::nullopt
                                             : std::optional(pending.modeNow);
    TakeMetadataErrors(ApplyMetadataToOpenFile(pending.out.get(), effective, r.targetNtfs, modeNow), pending);
}

// Copies a regular file's data to its temporary name. With verify the copy stays open, its
// writeback under way, for FinishCopy to read back; without, it is complete but for the rename.
void CopyRegularFile(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    UniqueFd in(OpenSource(r));
    struct stat before {};
    if (!in.valid() || fstat(in.get(), &before) != 0) {
        result.error = errno;
        return;
    }
    if (!S_ISREG(before.st_mode)) {
        result.error = EINVAL;  // replaced by something else since it was listed
        return;
    }
    // The copy gets the times and size that were listed: the file must still be that file.
    if (SourceMoved(*r.source, before)) {
        result.sourceChanged = true;
        return;
    }
    // A larger read-ahead only helps a file larger than the one the kernel does anyway.
    if (before.st_size > kReadAheadBytes)
        posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // An unnamed file where the file system offers one: until it is linked in, no partial copy
    // is visible, and none is left behind whatever ends the process. Else a hidden name.
    // It is made with its source's bits (and owner read-write, which the copy needs), so that
    // most copies need no chmod afterwards.
    const mode_t creationMode = (r.source->mode & 0777) | 0600;
    pending.modeNow = r.newFileUmask ? creationMode & ~*r.newFileUmask & 07777 : 0xFFFFFFFF;
    pending.out.reset(openat(r.targetDirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, creationMode));
    if (!pending.out.valid()) {
        // Locked while it is written: another job's clean-up leaves it alone.
        result.error = CreateTemporary(r, &pending.temporary, [&](const std::string& name) {
            pending.out.reset(openat(r.targetDirFd, name.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, creationMode));
            if (!pending.out.valid())
                return errno;
            const int error = HoldNewTemporary(r.targetDirFd, name, pending.out.get());
            if (error != 0)
                pending.out.reset();  // another job's clean-up has it: another name
            return error;
        });
        if (result.error != 0) {
            pending.temporary.clear();
            return;
        }
    }
    pending.sourceCrc = Crc32(0, nullptr, 0);
    result.error = CopyData(r, in.get(), pending.out.get(), before, r.verify ? &pending.sourceCrc : nullptr);
    if (result.error != 0)
        return;
    // Written to while it was copied (or truncated, or grown): what was copied is no version of it.
    struct stat after {};
    if (fstat(in.get(), &after) != 0) {
        result.error = errno;
        return;
    }
    if (SourceMoved(*r.source, after)) {
        result.sourceChanged = true;
        return;
    }
    // Its extended attributes, owner and ACL while the source is open.
    pending.carried = CarryAttributes(in.get(), pending.out.get(), *r.source,
                                      ModeOfCopy(*r.source, r.targetNtfs), false, r.targetDefaultAcl);
    result.notCarried = pending.carried.notCarried;
    if (r.verify) {
        // It will be read back from storage: have it written out now, while the next files are
        // copied, so that FinishCopy finds it there instead of waiting for it.
        sync_file_range(pending.out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        pending.readBack = true;
        return;
    }
    ApplyTimesAndBits(r, pending);
}

// Reads the copy back from storage and compares; then gives it the source's times and bits.
void VerifyRegularFile(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    if (r.beforeVerify)
        r.beforeVerify(pending.out.get());
    // Read as a later reader reads it, through a descriptor of its own: fusefat answers zeros
    // through the one that wrote until that one is closed. Where it cannot be opened again (a
    // copy without read bits, run as a user), the writing one serves.
    const UniqueFd reader(
        open(("/proc/self/fd/" + std::to_string(pending.out.get())).c_str(), O_RDONLY | O_CLOEXEC));
    std::uint32_t copyCrc = 0;
    result.error = StoredCrc32(reader.valid() ? reader.get() : pending.out.get(), &copyCrc, r.cancelFlag);
    // Where the writer's lock bars other descriptors (SMB mounts make flock a mandatory lock),
    // the writing one reads.
    if (result.error == EACCES && reader.valid())
        result.error = StoredCrc32(pending.out.get(), &copyCrc, r.cancelFlag);
    if (result.error != 0)
        return;
    if (copyCrc != pending.sourceCrc) {
        result.verifyFailed = true;
        return;
    }
    ApplyTimesAndBits(r, pending);
}

// The name a link or special file is made under in its work folder.
constexpr char kWorkEntry[] = "entry";

// Makes the copy's work folder, where a link or special file is made: locked, and private to
// this job, so that no other user can swap the entry for a link while it is owned, timed and
// given its bits by name.
bool MakeWorkFolder(const CopyFileRequest& r, PendingCopy& pending) {
    pending.result.error = pending.work.Make(r.targetDirFd, r.targetName);
    if (pending.result.error != 0)
        return false;
    pending.temporary = kWorkEntry;
    return true;
}

// A link's or special file's owner, then its times and bits, by its name in the work folder.
void ApplyMetadataWithOwner(const CopyFileRequest& r, PendingCopy& pending) {
    const int folder = pending.work.fd();
    pending.carried = CarryOwnerOf(folder, kWorkEntry, *r.source, r.source->mode);
    pending.result.notCarried = pending.carried.notCarried;
    FileMetadata effective = *r.source;
    effective.mode = pending.carried.mode;
    TakeMetadataErrors(ApplyMetadata(folder, kWorkEntry, effective, r.targetNtfs), pending);
}

void CopyLink(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(r.sourceDirFd, r.sourceName.c_str(), target.data(), target.size());
    if (length < 0) {
        result.error = errno;
        return;
    }
    target.resize(static_cast<std::size_t>(length));
    if (!MakeWorkFolder(r, pending))
        return;
    if (symlinkat(target.c_str(), pending.work.fd(), kWorkEntry) != 0) {
        result.error = errno;
        return;
    }
    if (r.verify) {
        std::string copied(PATH_MAX, '\0');
        const ssize_t n = readlinkat(pending.work.fd(), kWorkEntry, copied.data(), copied.size());
        result.verifyFailed = n < 0 || copied.substr(0, static_cast<std::size_t>(n)) != target;
        if (result.verifyFailed)
            return;
    }
    ApplyMetadataWithOwner(r, pending);
}

void CopySpecialFile(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    if (!MakeWorkFolder(r, pending))
        return;
    if (mknodat(pending.work.fd(), kWorkEntry, r.source->type | (r.source->mode & 07777),
                static_cast<dev_t>(r.source->device)) != 0) {
        result.error = errno;
        return;
    }
    ApplyMetadataWithOwner(r, pending);
}

}  // namespace

int ForeseeTargetName(int dirFd, const std::string& name, bool replace, bool replaceSameKindOnly,
                      std::uint32_t sourceType) {
    struct stat existing {};
    if (dirFd < 0 || fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!replace)
        return EEXIST;
    if (S_ISDIR(existing.st_mode))
        return EISDIR;
    return replaceSameKindOnly && (existing.st_mode & S_IFMT) != sourceType ? EEXIST : 0;
}

int KeptUnlessOfKind(int dirFd, const std::string& name, std::uint32_t sourceType) {
    struct stat existing {};
    if (fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return S_ISDIR(existing.st_mode) || (existing.st_mode & S_IFMT) == sourceType ? 0 : EEXIST;
}

bool MayFoldCase(int folderFd) {
    struct statfs fs {};
    if (fstatfs(folderFd, &fs) != 0)
        return true;  // not known: guarded as if it did
    if (fs.f_type == EXT4_SUPER_MAGIC) {
        unsigned flags = 0;
        return ioctl(folderFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    }
    return IsFatLikeVolume(folderFd);
}

namespace {

// True when `name` in the open folder is a file this job made there (under another name that
// the folder does not tell from this one). On a FUSE file system that does tell them apart, a
// file that was there before under the other spelling counts too: the copy fails rather than
// risk replacing the job's own.
bool TakenByThisJob(int dirFd, const std::string& name, const MadeInFolder* made) {
    struct stat existing {};
    return made != nullptr && fstatat(dirFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
           made->Holds(existing.st_ino, name);
}

void NoteMade(int dirFd, const std::string& name, MadeInFolder* made) {
    struct stat copied {};
    if (made != nullptr && fstatat(dirFd, name.c_str(), &copied, AT_SYMLINK_NOFOLLOW) == 0)
        made->Add(copied.st_ino, name);
}

}  // namespace

namespace {

// Gives `name` in the open folder its entry by `take()` (0 or errno), where the folder may fold
// case (`made`) as one step against the job's other copies: never onto a file this job made there
// under another spelling (EEXIST, with *nameClash set), and the name taken is noted as made.
template <typename Take>
int TakeNameOnce(int dirFd, const std::string& name, MadeInFolder* made, bool* nameClash, Take take) {
    std::unique_lock<std::mutex> names;
    if (made != nullptr)
        names = made->HoldNames();
    *nameClash = TakenByThisJob(dirFd, name, made);
    if (*nameClash)
        return EEXIST;
    const int error = take();
    if (error == EEXIST)
        *nameClash = TakenByThisJob(dirFd, name, made);
    if (error == 0)
        NoteMade(dirFd, name, made);
    return error;
}

}  // namespace

int MoveIntoPlaceOnce(int fromDirFd, const std::string& temporary, int dirFd, const std::string& name,
                      bool replace, MadeInFolder* made, bool* nameClash) {
    return TakeNameOnce(dirFd, name, made, nameClash,
                        [&] { return MoveIntoPlace(fromDirFd, temporary, dirFd, name, replace); });
}

CopyFileResult LinkIntoPlace(const MadeCopy& existing, int dirFd, const std::string& name, bool replace,
                             bool replaceSameKindOnly, MadeInFolder* madeInFolder) {
    CopyFileResult result;
    if (replace && replaceSameKindOnly && (result.error = KeptUnlessOfKind(dirFd, name, S_IFREG)) != 0)
        return result;
    // Linked in a work folder of the job's own, where nobody can swap it, and checked to be the
    // copy; then renamed onto the name in one step (never replacing one without `replace`).
    WorkFolder work;
    constexpr char kEntry[] = "entry";
    struct stat linked {};
    result.error = work.Make(dirFd, name);
    if (result.error == 0)
        result.error = linkat(existing.dirFd, existing.name.c_str(), work.fd(), kEntry, 0) == 0 ? 0 : errno;
    if (result.error == 0 && (fstatat(work.fd(), kEntry, &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
                              linked.st_dev != existing.device || linked.st_ino != existing.inode))
        result.error = ENOENT;  // not the copy any more
    if (result.error == 0)
        result.error =
            MoveIntoPlaceOnce(work.fd(), kEntry, dirFd, name, replace, madeInFolder, &result.nameClash);
    return result;
}

PendingCopy StartCopy(const CopyFileRequest& r) {
    PendingCopy pending;
    if (r.source->kind != FileKind::Folder &&
        (r.source->modified.tv_sec > r.latestTime || r.source->modified.tv_sec < r.earliestTime)) {
        pending.result.error = EOVERFLOW;  // the target would keep another date
        return pending;
    }
    if (r.unchangedPrecision > 0 && r.source->kind == FileKind::Regular && !r.targetFolderIsNew &&
        SameFileAt(r.targetDirFd, r.targetName, r.source->size, r.source->modified, r.unchangedPrecision)) {
        pending.result.unchanged = true;
        return pending;
    }
    struct stat existing {};
    if (r.failIfExists && !r.targetFolderIsNew &&
        fstatat(r.targetDirFd, r.targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        pending.result.error = EEXIST;
        pending.result.nameClash =
            r.madeInFolder != nullptr && r.madeInFolder->Holds(existing.st_ino, r.targetName);
        return pending;
    }
    switch (r.source->kind) {
        case FileKind::Regular:
            CopyRegularFile(r, pending);
            break;
        case FileKind::Link:
            CopyLink(r, pending);
            break;
        case FileKind::Special:
            CopySpecialFile(r, pending);
            break;
        case FileKind::Folder:
            pending.result.error = EISDIR;
            break;
    }
    return pending;
}

namespace {

// fusefat gives a file the time of its rename: a copy renamed into place under a name of its own
// (where the target has no unnamed files) is looked at once more and given its times again. Where
// that fails the copy is in place, but not with its dates: it is logged as failed.
void KeepTimesAcrossRename(const CopyFileRequest& r, PendingCopy& pending) {
    struct stat now {};
    if (!pending.out.valid() || fstat(pending.out.get(), &now) != 0)
        return;
    if (now.st_mtim.tv_sec == r.source->modified.tv_sec && now.st_mtim.tv_nsec == r.source->modified.tv_nsec)
        return;
    const timespec times[2] = {r.source->accessed, r.source->modified};
    if (futimens(pending.out.get(), times) != 0)
        pending.result.error = errno;
}

}  // namespace

CopyFileResult FinishCopy(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    if (result.unchanged)
        return result;
    if (result.ok() && pending.out.valid() && !pending.temporary.empty()) {
        // Deferred write errors (NFS, FUSE) show at close: before the copy is read back and gets
        // its name. Some FUSE drivers (fusefat) hand their data to the volume only then, and
        // read back zeros before. Local file systems, the only ones with unnamed files, report
        // none there.
        const int fd = dup(pending.out.get());
        result.error = fd < 0 ? errno : close(fd) == 0 ? 0 : errno;
    }
    if (result.ok() && pending.readBack) {
        VerifyRegularFile(r, pending);
    }
    if (result.ok() && !r.failIfExists && r.replaceSameKindOnly)
        result.error = KeptUnlessOfKind(r.targetDirFd, r.targetName, r.source->type);
    if (result.ok()) {
        // Replacing or not, never the file the job made under another spelling.
        result.error = TakeNameOnce(r.targetDirFd, r.targetName, r.madeInFolder, &result.nameClash,
                                    [&] { return RenameIntoPlace(r, pending); });
        if (result.error == 0 && !pending.temporary.empty())
            KeepTimesAcrossRename(r, pending);
    }
    if (!result.ok() && !pending.temporary.empty() && !pending.work.made()) {
        unlinkat(r.targetDirFd, pending.temporary.c_str(), 0);  // the partial or rejected copy goes
    }
    pending.work.Remove();  // with whatever it still holds
    pending.out.reset();    // the lock goes last: until the name is gone, no clean-up may judge it
    pending.temporary.clear();
    return result;
}

CopyFileResult CopyFileWithMetadata(const CopyFileRequest& r) {
    PendingCopy pending = StartCopy(r);
    return FinishCopy(r, pending);
}

}  // namespace vantrel::platform
