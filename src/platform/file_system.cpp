#include "platform/file_system.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace vantrel::platform {

namespace {

constexpr char kNtfsCreationTime[] = "system.ntfs_crtime";
constexpr char kNtfsAttributes[] = "system.ntfs_attrib";
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11'644'473'600;
#ifndef FUSE_SUPER_MAGIC
constexpr long FUSE_SUPER_MAGIC = 0x65735546;
#endif

int OpenFolderFlags(int dirFd, const char* path, int extraFlags, int* error) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags;
    int fd = openat(dirFd, path, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        // O_NOATIME is only for the owner (or root); other folders are listed without it.
        fd = openat(dirFd, path, flags);
    }
    *error = fd < 0 ? errno : 0;
    return fd;
}

// Extended attributes of an entry named relative to an open folder, reached through
// /proc/self/fd so that no full path (and no PATH_MAX) is involved.
std::string ProcPath(int dirFd, const char* name) {
    return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
}

// Reads the NTFS creation time and attribute word into `m`. `read(attribute, bytes, size)` is
// lgetxattr on a path or fgetxattr on a descriptor.
template <typename Read>
void ReadNtfsAttributes(Read read, FileMetadata& m) {
    const auto value = [&](const char* attribute, std::size_t size) -> std::optional<std::uint64_t> {
        unsigned char bytes[8];
        if (read(attribute, bytes, size) != static_cast<ssize_t>(size))
            return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        return v;
    };
    if (const auto created = value(kNtfsCreationTime, 8)) {
        m.created = TimespecOfWindowsFileTime(*created);
    }
    if (const auto attributes = value(kNtfsAttributes, 4)) {
        m.dosAttributes = static_cast<std::uint32_t>(*attributes);
    }
}

template <typename Value>
void ToLittleEndian(Value value, unsigned char* bytes) {
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

timespec ToTimespec(const statx_timestamp& t) {
    timespec ts{};
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return ts;
}

FileMetadata MetadataOfStatx(const struct statx& st) {
    FileMetadata m;
    const std::uint32_t type = st.stx_mode & S_IFMT;
    m.kind = type == S_IFREG   ? FileKind::Regular
             : type == S_IFDIR ? FileKind::Folder
             : type == S_IFLNK ? FileKind::Link
                               : FileKind::Special;
    m.size = m.kind == FileKind::Regular ? st.stx_size : 0;
    if ((st.stx_mask & STATX_BTIME) != 0) {
        m.created = ToTimespec(st.stx_btime);
    }
    m.modified = ToTimespec(st.stx_mtime);
    m.accessed = ToTimespec(st.stx_atime);
    m.changed = ToTimespec(st.stx_ctime);
    m.mode = st.stx_mode & 07777;
    m.type = type;
    m.device = makedev(st.stx_rdev_major, st.stx_rdev_minor);
    m.uid = st.stx_uid;
    m.gid = st.stx_gid;
    m.volume = makedev(st.stx_dev_major, st.stx_dev_minor);
    m.inode = st.stx_ino;
    m.links = st.stx_nlink;
    return m;
}

// The NTFS attribute word and creation time of an entry, given by path (not followed) or, when
// `path` is null, by an open descriptor. Set before the other times: storing them may touch
// the change time, never the other way round. With `readOnlyFromMode` a source without an
// attribute word gives READONLY through its permission bits.
int ApplyNtfsAttributes(int fd, const char* path, const FileMetadata& metadata, bool readOnlyFromMode) {
    const auto set = [&](const char* attribute, const unsigned char* bytes, std::size_t size) {
        const int rc = path != nullptr ? lsetxattr(path, attribute, bytes, size, 0)
                                       : fsetxattr(fd, attribute, bytes, size, 0);
        return rc == 0 ? 0 : errno;
    };
    std::optional<std::uint32_t> attributes = metadata.dosAttributes;
    if (!attributes && readOnlyFromMode && metadata.kind == FileKind::Regular) {
        // A source without a DOS word (ext4 and the like): its missing owner write bit is what
        // READONLY means on NTFS; the copy's other attribute bits stay as NTFS made them.
        FileMetadata current;
        ReadNtfsAttributes(
            [&](const char* a, void* b, std::size_t n) {
                return path != nullptr ? lgetxattr(path, a, b, n) : fgetxattr(fd, a, b, n);
            },
            current);
        if (current.dosAttributes) {
            attributes = (metadata.mode & S_IWUSR) == 0 ? *current.dosAttributes | kDosReadOnly
                                                        : *current.dosAttributes & ~kDosReadOnly;
        }
    }
    int result = 0;
    if (attributes) {
        unsigned char bytes[4];
        ToLittleEndian<std::uint32_t>(*attributes, bytes);
        result = set(kNtfsAttributes, bytes, sizeof bytes);
    }
    if (metadata.created) {
        unsigned char bytes[8];
        ToLittleEndian<std::uint64_t>(WindowsFileTime(*metadata.created), bytes);
        const int rc = set(kNtfsCreationTime, bytes, sizeof bytes);
        result = result != 0 ? result : rc;
    }
    return result;
}

}  // namespace

// A file from NTFS marked READONLY loses its write bits on a file system that has no DOS word:
// ntfs-3g reports such a file as writable.
std::uint32_t ModeOfCopy(const FileMetadata& metadata, bool ntfsVolume) {
    if (!ntfsVolume && metadata.kind == FileKind::Regular && metadata.dosAttributes &&
        (*metadata.dosAttributes & kDosReadOnly) != 0) {
        return metadata.mode & ~static_cast<std::uint32_t>(0222);
    }
    return metadata.mode;
}

UniqueFd OpenFolder(const std::string& path, int* error) {
    return UniqueFd(OpenFolderFlags(AT_FDCWD, path.empty() ? "/" : path.c_str(), 0, error));
}

UniqueFd OpenFolderAt(int dirFd, const std::string& name, int* error) {
    return UniqueFd(OpenFolderFlags(dirFd, name.c_str(), O_NOFOLLOW, error));
}

namespace {
constexpr std::size_t kListingBuffer = 32 << 10;  // about a thousand entries a call

// The kernel's record of one entry (linux_dirent64).
struct KernelDirent {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};
}  // namespace

FolderListing::FolderListing(int folderFd) : fd_(folderFd), buffer_(new char[kListingBuffer]) {
    if (lseek(fd_, 0, SEEK_SET) < 0)
        error_ = errno;
}

bool FolderListing::Next(std::string* name, unsigned char* type) {
    while (error_ == 0 && !end_) {
        if (at_ >= filled_) {
            const long n = syscall(SYS_getdents64, fd_, buffer_.get(), kListingBuffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error_ = errno;
                return false;
            }
            end_ = n == 0;
            filled_ = static_cast<std::size_t>(n);
            at_ = 0;
            continue;
        }
        const auto* entry = reinterpret_cast<const KernelDirent*>(buffer_.get() + at_);
        at_ += entry->length;
        if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0)
            continue;
        name->assign(entry->name);
        *type = entry->type;
        return true;
    }
    return false;
}

bool IsNtfsVolume(int folderFd) {
    struct statfs fs {};
    if (fstatfs(folderFd, &fs) != 0 || fs.f_type != FUSE_SUPER_MAGIC) {
        return false;
    }
    unsigned char bytes[4];
    return fgetxattr(folderFd, kNtfsAttributes, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
}

bool IsFatLikeVolume(int folderFd) {
    struct statfs fs {};
    if (fstatfs(folderFd, &fs) != 0)
        return false;
    switch (static_cast<std::uint32_t>(fs.f_type)) {
        case MSDOS_SUPER_MAGIC:
        case 0x2011BAB0u:  // exFAT
            return true;
        case static_cast<std::uint32_t>(FUSE_SUPER_MAGIC):
            return !IsNtfsVolume(folderFd);
        default:
            return false;
    }
}

namespace {

// Both times cut to whole units of `precision` nanoseconds (a divisor of a second, or whole
// seconds), rounded down also before 1970.
bool SameTimeAtPrecision(const timespec& a, const timespec& b, std::int64_t precision) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    if (precision >= kSecond) {
        const std::int64_t seconds = precision / kSecond;
        const auto unit = [seconds](std::int64_t t) {
            return t >= 0 ? t / seconds : -((-t + seconds - 1) / seconds);
        };
        return unit(a.tv_sec) == unit(b.tv_sec);
    }
    const std::int64_t step = precision > 0 ? precision : 1;
    return a.tv_sec == b.tv_sec && a.tv_nsec / step == b.tv_nsec / step;
}

}  // namespace

std::int64_t ModificationTimePrecision(int folderFd) {
    constexpr std::int64_t kSecond = 1'000'000'000;
    struct statfs fs {};
    if (fstatfs(folderFd, &fs) != 0)
        return 2 * kSecond;  // not known: the coarsest, so that no copy is taken for a changed file
    switch (static_cast<std::uint32_t>(fs.f_type)) {
        case MSDOS_SUPER_MAGIC:
            return 2 * kSecond;
        case 0x2011BAB0u:  // exFAT
            return 10'000'000;
        case 0x5346544Eu:  // NTFS
        case 0x7366746Eu:  // ntfs3
        case 0xFF534D42u:  // CIFS
        case 0xFE534D42u:  // SMB2
            return 100;
        case static_cast<std::uint32_t>(FUSE_SUPER_MAGIC):
            return IsNtfsVolume(folderFd) ? 100 : 2 * kSecond;
        default:
            return 1;
    }
}

bool SameFileAt(int dirFd, const std::string& name, std::uint64_t size, const timespec& modified,
                std::int64_t precision) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != size)
        return false;
    return SameTimeAtPrecision(st.st_mtim, modified, precision);
}

std::optional<FileMetadata> QueryMetadata(int dirFd, const char* name, bool ntfsVolume, int* error) {
    struct statx st {};
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME |
                  STATX_UID | STATX_GID | STATX_INO | STATX_NLINK,
              &st) != 0) {
        *error = errno;
        return std::nullopt;
    }
    FileMetadata m = MetadataOfStatx(st);
    if (ntfsVolume && m.kind != FileKind::Link) {
        // ntfs-3g reports no birth time through FUSE; it keeps the creation time as an xattr.
        const std::string path = ProcPath(dirFd, name);
        ReadNtfsAttributes(
            [&](const char* a, void* b, std::size_t n) { return lgetxattr(path.c_str(), a, b, n); }, m);
    }
    *error = 0;
    return m;
}

std::optional<FileMetadata> QueryFolderMetadata(int folderFd, bool ntfsVolume, int* error) {
    struct statx st {};
    if (statx(folderFd, "", AT_EMPTY_PATH,
              STATX_TYPE | STATX_MODE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME | STATX_UID |
                  STATX_GID | STATX_INO,
              &st) != 0) {
        *error = errno;
        return std::nullopt;
    }
    FileMetadata m = MetadataOfStatx(st);
    if (ntfsVolume) {
        ReadNtfsAttributes(
            [&](const char* a, void* b, std::size_t n) { return fgetxattr(folderFd, a, b, n); }, m);
    }
    *error = 0;
    return m;
}

std::unordered_set<std::string> NamesIn(int folderFd) {
    std::unordered_set<std::string> names;
    UniqueFd lister(openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lister.valid())
        return names;
    FolderListing listing(lister.get());
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (listing.Next(&name, &type)) names.insert(name);
    return names;
}

bool IsLinkToFolder(int dirFd, const char* name) {
    struct stat st {};
    return fstatat(dirFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

MetadataErrors ApplyMetadata(int dirFd, const char* name, const FileMetadata& metadata, bool ntfsVolume) {
    MetadataErrors errors;
    if (ntfsVolume && metadata.kind != FileKind::Link) {
        errors.times = ApplyNtfsAttributes(-1, ProcPath(dirFd, name).c_str(), metadata, true);
    }
    const timespec times[2] = {metadata.accessed, metadata.modified};
    if (utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) != 0 && errors.times == 0) {
        errors.times = errno;
    }
    // chmod turns off set-group-ID for a non-member, and a read-only file must get its times
    // first: so the permission bits come last. Links have no bits of their own.
    if (metadata.kind != FileKind::Link && fchmodat(dirFd, name, ModeOfCopy(metadata, ntfsVolume), 0) != 0) {
        errors.bits = errno;
    }
    return errors;
}

bool NotHeldByTheFileSystem(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

namespace {
MetadataErrors ApplyToOpenEntry(int fd, const FileMetadata& metadata, bool ntfsVolume, std::uint32_t mode,
                                std::optional<std::uint32_t> modeNow) {
    MetadataErrors errors;
    errors.times = ntfsVolume ? ApplyNtfsAttributes(fd, nullptr, metadata, true) : 0;
    const timespec times[2] = {metadata.accessed, metadata.modified};
    if (futimens(fd, times) != 0 && errors.times == 0) {
        errors.times = errno;
    }
    if (modeNow != mode && fchmod(fd, mode) != 0) {  // last, as above
        errors.bits = errno;
    }
    return errors;
}
}  // namespace

MetadataErrors ApplyMetadataToOpenFile(int fd, const FileMetadata& metadata, bool ntfsVolume,
                                       std::optional<std::uint32_t> modeNow) {
    // ntfs-3g's bits are not what was asked for at creation: there the bits are always set.
    return ApplyToOpenEntry(fd, metadata, ntfsVolume, ModeOfCopy(metadata, ntfsVolume),
                            ntfsVolume ? std::nullopt : modeNow);
}

bool NewFilesGetRequestedBits(int folderFd) {
    struct statfs fs {};
    if (fstatfs(folderFd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            break;
        default:
            return false;
    }
    return fgetxattr(folderFd, "system.posix_acl_default", nullptr, 0) < 0 && errno == ENODATA;
}

std::optional<std::uint32_t> ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return std::nullopt;
}

int ApplyFolderMetadata(int folderFd, const FileMetadata& metadata, bool ntfsVolume, bool keepWritable) {
    return ApplyToOpenEntry(folderFd, metadata, ntfsVolume,
                            keepWritable ? metadata.mode | S_IRWXU : metadata.mode, std::nullopt)
        .First();
}

namespace {

// The root folder of a FAT or exFAT volume has no entry of its own to hold times, and fusefat
// stops serving the whole volume when asked to set them.
bool IsRootWithoutTimes(int folderFd) {
    struct statx sx {};
    return statx(folderFd, "", AT_EMPTY_PATH, 0, &sx) == 0 &&
           (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 && IsFatLikeVolume(folderFd);
}

}  // namespace

int ApplyFolderTimes(int folderFd, const FileMetadata& metadata, bool ntfsVolume) {
    if (IsRootWithoutTimes(folderFd))
        return 0;
    int result = 0;
    if (ntfsVolume && metadata.created) {
        FileMetadata creation;
        creation.created = metadata.created;
        result = ApplyNtfsAttributes(folderFd, nullptr, creation, false);
    }
    const timespec times[2] = {metadata.accessed, metadata.modified};
    if (futimens(folderFd, times) != 0 && result == 0) {
        result = errno;
    }
    return result;
}

int SetCreationAndModificationTime(int dirFd, const char* name, const timespec& time, bool ntfsVolume) {
    int result = 0;
    if (ntfsVolume) {
        FileMetadata creation;
        creation.created = time;
        result = ApplyNtfsAttributes(-1, ProcPath(dirFd, name).c_str(), creation, false);
    }
    // The access time is given as it is rather than left out (UTIME_OMIT): exfat-fuse then sets
    // neither time, and the copy keeps the time of its transfer.
    struct stat now {};
    timespec times[2] = {{}, time};
    if (fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0)
        times[0] = now.st_atim;
    else
        times[0].tv_nsec = UTIME_OMIT;
    if (utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) != 0 && result == 0) {
        result = errno;
    }
    return result;
}

namespace {
std::optional<FolderIdentity> IdentityOf(const struct stat& st) {
    if (!S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
}  // namespace

std::optional<FolderIdentity> IdentityOfFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

std::optional<FolderIdentity> IdentityOfFolderAt(int dirFd, const std::string& name) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, 0) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

std::vector<FolderIdentity> FolderAndItsAncestors(const std::string& folder) {
    std::vector<FolderIdentity> line;
    int error = 0;
    UniqueFd current = OpenFolder(folder, &error);
    struct stat st {};
    if (!current.valid() || fstat(current.get(), &st) != 0)
        return line;
    for (;;) {
        line.push_back(*IdentityOf(st));
        UniqueFd parent(openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        if (!parent.valid() || fstat(parent.get(), &up) != 0)
            return line;
        if (up.st_dev == st.st_dev && up.st_ino == st.st_ino)
            return line;  // "/" is its own parent: the top is reached
        current = std::move(parent);
        st = up;
    }
}

bool FolderIsOrLiesBelow(const std::string& folder, const FolderIdentity& wanted, bool orAbove) {
    const std::vector<FolderIdentity> line = FolderAndItsAncestors(folder);
    if (!orAbove)
        return !line.empty() && line.front() == wanted;
    return std::find(line.begin(), line.end(), wanted) != line.end();
}

std::uint64_t WindowsFileTime(const timespec& t) {
    return static_cast<std::uint64_t>((t.tv_sec + kUnixEpochInFileTimeSeconds) * 10'000'000 +
                                      t.tv_nsec / 100);
}

timespec TimespecOfWindowsFileTime(std::uint64_t fileTime) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(fileTime / 10'000'000) - kUnixEpochInFileTimeSeconds;
    t.tv_nsec = static_cast<long>(fileTime % 10'000'000) * 100;
    return t;
}

}  // namespace vantrel::platform
