#include "platform/file_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <vector>

namespace vantrel::platform {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;  // read/write and read-back block
constexpr std::size_t kKernelCopyChunk =
    16 << 20;  // copy_file_range step: a cancel is seen within it, also on a slow disk
constexpr int kTemporaryNameTries = 100;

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

// Writes all of `size` bytes; EINTR and short writes are retried. Returns 0 or errno.
int WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Userspace copy: also the only way to see the bytes, so it computes their CRC on the way.
int CopyByReadWrite(const CopyFileRequest& r, int in, int out, std::uint64_t done, std::uint32_t* crc) {
    auto& buffer = Buffer();
    for (;;) {
        if (Cancelled(r))
            return ECANCELED;
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (crc != nullptr)
            *crc = Crc32(*crc, buffer.data(), static_cast<std::size_t>(n));
        if (const int error = WriteAll(out, buffer.data(), static_cast<std::size_t>(n)))
            return error;
        done += static_cast<std::uint64_t>(n);
        if (r.onProgress)
            r.onProgress(done);
    }
}

// Kernel copy where the file systems allow it, else read/write. Falls back only for "not
// supported here" errors and only while nothing was copied: ENOSPC, EIO and the like end the file.
int CopyData(const CopyFileRequest& r, int in, int out, std::uint32_t* crc) {
    if (crc != nullptr) {
        return CopyByReadWrite(r, in, out, 0, crc);
    }
    std::uint64_t done = 0;
    for (;;) {
        if (Cancelled(r))
            return ECANCELED;
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, kKernelCopyChunk, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EBADF || errno == EPERM)) {
                return CopyByReadWrite(r, in, out, 0, nullptr);
            }
            return errno;
        }
        if (n == 0)
            return 0;
        done += static_cast<std::uint64_t>(n);
        if (r.onProgress)
            r.onProgress(done);
    }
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

int MoveIntoPlace(int dirFd, const std::string& temporary, const std::string& name, bool replace) {
    if (replace) {
        return renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
    }
    if (renameat2(dirFd, temporary.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE (some FUSE ones): a hard link fails just as
    // atomically when the name exists; symbolic links and FIFOs link as well as files.
    if (linkat(dirFd, temporary.c_str(), dirFd, name.c_str(), 0) != 0)
        return errno;
    unlinkat(dirFd, temporary.c_str(), 0);
    return 0;
}

int Crc32OfOpenFile(int fd, std::uint32_t* crc) {
    auto& buffer = Buffer();
    *crc = Crc32(0, nullptr, 0);
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        *crc = Crc32(*crc, buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

int StoredCrc32(int fd, std::uint32_t* crc) {
    if (const int error = WaitForWriteback(fd))
        return error;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // read ahead while the CRC is computed
    return Crc32OfOpenFile(fd, crc);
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

// Moves the finished copy onto the target name. Without overwrite an entry that appeared
// meanwhile is never replaced.
int RenameIntoPlace(const CopyFileRequest& r, PendingCopy& pending) {
    if (pending.temporary.empty() && pending.out.valid()) {
        // An unnamed copy: linking it under the target name fails when the name exists, which
        // is exactly "fail if exists". To replace, it gets a hidden name first, then is renamed.
        if (r.failIfExists)
            return LinkUnnamed(pending.out.get(), r.targetDirFd, r.targetName);
        const int error = CreateTemporary(r, &pending.temporary, [&](const std::string& name) {
            return LinkUnnamed(pending.out.get(), r.targetDirFd, name);
        });
        if (error != 0) {
            pending.temporary.clear();
            return error;
        }
    }
    return MoveIntoPlace(r.targetDirFd, pending.temporary, r.targetName, !r.failIfExists);
}

// Copies a regular file's data to its temporary name. With verify the copy stays open, its
// writeback under way, for FinishCopy to read back; without, it is complete but for the rename.
void CopyRegularFile(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    UniqueFd in(OpenSource(r));
    struct stat st {};
    if (!in.valid() || fstat(in.get(), &st) != 0) {
        result.error = errno;
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = EINVAL;  // replaced by something else since it was listed
        return;
    }
    posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // An unnamed file where the file system offers one: until it is linked in, no partial copy
    // is visible, and none is left behind whatever ends the process. Else a hidden name.
    pending.out.reset(openat(r.targetDirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!pending.out.valid()) {
        result.error = CreateTemporary(r, &pending.temporary, [&](const std::string& name) {
            pending.out.reset(openat(r.targetDirFd, name.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            return pending.out.valid() ? 0 : errno;
        });
        if (result.error != 0) {
            pending.temporary.clear();
            return;
        }
    }
    pending.sourceCrc = Crc32(0, nullptr, 0);
    result.error = CopyData(r, in.get(), pending.out.get(), r.verify ? &pending.sourceCrc : nullptr);
    if (result.error != 0)
        return;
    if (r.verify) {
        // It will be read back from storage: have it written out now, while the next files are
        // copied, so that FinishCopy finds it there instead of waiting for it.
        sync_file_range(pending.out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        pending.readBack = true;
        return;
    }
    result.metadataError = ApplyMetadataToOpenFile(pending.out.get(), *r.source, r.targetNtfs);
}

// Reads the copy back from storage and compares; then gives it the source's times and bits.
void VerifyRegularFile(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    if (r.beforeVerify)
        r.beforeVerify(pending.out.get());
    std::uint32_t copyCrc = 0;
    result.error = StoredCrc32(pending.out.get(), &copyCrc);
    if (result.error != 0)
        return;
    if (copyCrc != pending.sourceCrc) {
        result.verifyFailed = true;
        return;
    }
    result.metadataError = ApplyMetadataToOpenFile(pending.out.get(), *r.source, r.targetNtfs);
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
    result.error = CreateTemporary(r, &pending.temporary, [&](const std::string& name) {
        return symlinkat(target.c_str(), r.targetDirFd, name.c_str()) == 0 ? 0 : errno;
    });
    if (result.error != 0) {
        pending.temporary.clear();
        return;
    }
    if (r.verify) {
        std::string copied(PATH_MAX, '\0');
        const ssize_t n = readlinkat(r.targetDirFd, pending.temporary.c_str(), copied.data(), copied.size());
        result.verifyFailed = n < 0 || copied.substr(0, static_cast<std::size_t>(n)) != target;
        if (result.verifyFailed)
            return;
    }
    result.metadataError = ApplyMetadata(r.targetDirFd, pending.temporary.c_str(), *r.source, r.targetNtfs);
}

void CopySpecialFile(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    result.error = CreateTemporary(r, &pending.temporary, [&](const std::string& name) {
        return mknodat(r.targetDirFd, name.c_str(), r.source->type | (r.source->mode & 07777),
                       static_cast<dev_t>(r.source->device)) == 0
                   ? 0
                   : errno;
    });
    if (result.error != 0) {
        pending.temporary.clear();
        return;
    }
    result.metadataError = ApplyMetadata(r.targetDirFd, pending.temporary.c_str(), *r.source, r.targetNtfs);
}

}  // namespace

std::string TemporaryNameFor(const std::string& name) {
    static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per thread from the kernel: a system call per file would cost more than the
    // copy of a small file's name is worth. O_EXCL, not the randomness, makes the name safe.
    thread_local std::mt19937_64 generator = [] {
        std::uint64_t seed = 0;
        if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
            seed = static_cast<std::uint64_t>(getpid()) ^ static_cast<std::uint64_t>(time(nullptr));
        }
        return std::mt19937_64(seed);
    }();
    std::uint64_t random = generator();
    std::string suffix = ".";
    for (int i = 0; i < 6; ++i, random >>= 8)
        suffix += kCharacters[(random & 0xFF) % (sizeof kCharacters - 1)];
    std::size_t keep = name.size();
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (keep > room) {
        keep = room;
        // Do not end inside a UTF-8 sequence: back off over continuation bytes and their lead.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + name.substr(0, keep) + suffix;
}

PendingCopy StartCopy(const CopyFileRequest& r) {
    PendingCopy pending;
    struct stat existing {};
    if (r.failIfExists && !r.targetFolderIsNew &&
        fstatat(r.targetDirFd, r.targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        pending.result.error = EEXIST;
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

CopyFileResult FinishCopy(const CopyFileRequest& r, PendingCopy& pending) {
    CopyFileResult& result = pending.result;
    if (result.ok() && pending.readBack) {
        VerifyRegularFile(r, pending);
    }
    if (result.ok() && pending.out.valid() && !pending.temporary.empty()) {
        // Deferred write errors (NFS, FUSE) show at close: before the copy gets its name. Local
        // file systems, the only ones with unnamed files, report none there.
        const int fd = dup(pending.out.get());
        result.error = fd < 0 ? errno : close(fd) == 0 ? 0 : errno;
    }
    if (result.ok()) {
        result.error = RenameIntoPlace(r, pending);
    }
    pending.out.reset();
    if (!result.ok() && !pending.temporary.empty()) {
        unlinkat(r.targetDirFd, pending.temporary.c_str(), 0);  // the partial or rejected copy goes
    }
    pending.temporary.clear();
    return result;
}

CopyFileResult CopyFileWithMetadata(const CopyFileRequest& r) {
    PendingCopy pending = StartCopy(r);
    return FinishCopy(r, pending);
}

}  // namespace vantrel::platform
