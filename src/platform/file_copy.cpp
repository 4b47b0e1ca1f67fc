#include "platform/file_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

namespace vantrel::platform {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;             // read/write and read-back block
constexpr std::size_t kKernelCopyChunk = 8 << 20;        // copy_file_range step between checks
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
            if (errno == EINTR) continue;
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
        if (Cancelled(r)) return ECANCELED;
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (crc != nullptr) *crc = Crc32(*crc, buffer.data(), static_cast<std::size_t>(n));
        if (const int error = WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return error;
        done += static_cast<std::uint64_t>(n);
        if (r.onProgress) r.onProgress(done);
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
        if (Cancelled(r)) return ECANCELED;
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, kKernelCopyChunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EBADF || errno == EPERM)) {
                return CopyByReadWrite(r, in, out, 0, nullptr);
            }
            return errno;
        }
        if (n == 0) return 0;
        done += static_cast<std::uint64_t>(n);
        if (r.onProgress) r.onProgress(done);
    }
}

// CRC-32 of what storage holds for the open copy: flushed and its cached pages dropped first,
// so the read-back cannot be served from memory.
int StoredCrc(int fd, std::uint32_t* crc) {
    if (fdatasync(fd) != 0) return errno;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    auto& buffer = Buffer();
    *crc = Crc32(0, nullptr, 0);
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        *crc = Crc32(*crc, buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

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
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// Moves the finished copy onto the target name. Without overwrite an entry that appeared
// meanwhile is never replaced.
int RenameIntoPlace(const CopyFileRequest& r, const std::string& temporary) {
    if (!r.failIfExists) {
        return renameat(r.targetDirFd, temporary.c_str(), r.targetDirFd, r.targetName.c_str()) == 0 ? 0 : errno;
    }
    if (renameat2(r.targetDirFd, temporary.c_str(), r.targetDirFd, r.targetName.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE (some FUSE ones): a hard link fails just as
    // atomically when the name exists; symbolic links and FIFOs link as well as files.
    if (linkat(r.targetDirFd, temporary.c_str(), r.targetDirFd, r.targetName.c_str(), 0) != 0) return errno;
    unlinkat(r.targetDirFd, temporary.c_str(), 0);
    return 0;
}

CopyFileResult CopyRegularFile(const CopyFileRequest& r, std::string* temporary) {
    CopyFileResult result;
    UniqueFd in(OpenSource(r));
    if (!in.valid()) return {errno};
    struct stat st {};
    if (fstat(in.get(), &st) != 0) return {errno};
    if (!S_ISREG(st.st_mode)) return {EINVAL};  // replaced by something else since it was listed
    posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    UniqueFd out;
    result.error = CreateTemporary(r, temporary, [&](const std::string& name) {
        out.reset(openat(r.targetDirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return out.valid() ? 0 : errno;
    });
    if (result.error != 0) {
        temporary->clear();
        return result;
    }
    std::uint32_t sourceCrc = Crc32(0, nullptr, 0);
    result.error = CopyData(r, in.get(), out.get(), r.verify ? &sourceCrc : nullptr);
    if (result.error != 0) return result;
    if (r.verify) {
        if (r.beforeVerify) r.beforeVerify(out.get());
        std::uint32_t copyCrc = 0;
        result.error = StoredCrc(out.get(), &copyCrc);
        if (result.error != 0) return result;
        if (copyCrc != sourceCrc) {
            result.verifyFailed = true;
            return result;
        }
    }
    result.metadataError = ApplyMetadataToOpenFile(out.get(), *r.source, r.targetNtfs);
    result.error = out.close();
    return result;
}

CopyFileResult CopyLink(const CopyFileRequest& r, std::string* temporary) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlinkat(r.sourceDirFd, r.sourceName.c_str(), target.data(), target.size());
    if (length < 0) return {errno};
    target.resize(static_cast<std::size_t>(length));
    CopyFileResult result;
    result.error = CreateTemporary(r, temporary, [&](const std::string& name) {
        return symlinkat(target.c_str(), r.targetDirFd, name.c_str()) == 0 ? 0 : errno;
    });
    if (result.error != 0) {
        temporary->clear();
        return result;
    }
    if (r.verify) {
        std::string copied(PATH_MAX, '\0');
        const ssize_t n = readlinkat(r.targetDirFd, temporary->c_str(), copied.data(), copied.size());
        result.verifyFailed = n < 0 || copied.substr(0, static_cast<std::size_t>(n)) != target;
        if (result.verifyFailed) return result;
    }
    result.metadataError = ApplyMetadata(r.targetDirFd, temporary->c_str(), *r.source, r.targetNtfs);
    return result;
}

CopyFileResult CopySpecialFile(const CopyFileRequest& r, std::string* temporary) {
    CopyFileResult result;
    result.error = CreateTemporary(r, temporary, [&](const std::string& name) {
        return mknodat(r.targetDirFd, name.c_str(), r.source->type | (r.source->mode & 07777),
                       static_cast<dev_t>(r.source->device)) == 0 ? 0 : errno;
    });
    if (result.error != 0) {
        temporary->clear();
        return result;
    }
    result.metadataError = ApplyMetadata(r.targetDirFd, temporary->c_str(), *r.source, r.targetNtfs);
    return result;
}

}  // namespace

std::string TemporaryNameFor(const std::string& name) {
    static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        for (auto& b : random) b = static_cast<unsigned char>(rand());
    }
    std::string suffix = ".";
    for (const unsigned char b : random) suffix += kCharacters[b % (sizeof kCharacters - 1)];
    std::size_t keep = name.size();
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    if (keep > room) {
        keep = room;
        // Do not end inside a UTF-8 sequence: back off over continuation bytes and their lead.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + name.substr(0, keep) + suffix;
}

CopyFileResult CopyFileWithMetadata(const CopyFileRequest& r) {
    struct stat existing {};
    if (r.failIfExists && fstatat(r.targetDirFd, r.targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return {EEXIST};
    }
    std::string temporary;
    CopyFileResult result;
    switch (r.source->kind) {
        case FileKind::Regular: result = CopyRegularFile(r, &temporary); break;
        case FileKind::Link: result = CopyLink(r, &temporary); break;
        case FileKind::Special: result = CopySpecialFile(r, &temporary); break;
        case FileKind::Folder: return {EISDIR};
    }
    if (result.ok()) {
        result.error = RenameIntoPlace(r, temporary);
    }
    if (!result.ok() && !temporary.empty()) {
        unlinkat(r.targetDirFd, temporary.c_str(), 0);  // the partial or rejected copy goes
    }
    return result;
}

}  // namespace vantrel::platform
