#include "platform/carried_attributes.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vantrel::platform {

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// libattr and libacl report through a callback; what they report is kept, with its errno.
struct Report : error_context {
    int error = 0;
    Report() : error_context{&Record, nullptr, nullptr} {}
    static void Record(error_context* context, const char*, ...) {
        static_cast<Report*>(context)->error = errno;
    }
    // The reason for a failed call: what was reported, else what the call left in errno.
    std::string Reason() const { return std::strerror(error != 0 ? error : errno); }
};

struct AttributeNames {
    bool accessAcl = false, defaultAcl = false, others = false;
};

AttributeNames NamesOf(int fd) {
    AttributeNames names;
    std::vector<char> list(1024);
    ssize_t n = flistxattr(fd, list.data(), list.size());
    if (n < 0 && errno == ERANGE) {
        n = flistxattr(fd, nullptr, 0);
        if (n > 0) {
            list.resize(static_cast<std::size_t>(n));
            n = flistxattr(fd, list.data(), list.size());
        }
    }
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(list.data() + at)) + 1) {
        const char* name = list.data() + at;
        if (std::strcmp(name, kAccessAcl) == 0)
            names.accessAcl = true;
        else if (std::strcmp(name, kDefaultAcl) == 0)
            names.defaultAcl = true;
        else if (std::strncmp(name, "system.", 7) != 0)  // NTFS's own are carried elsewhere
            names.others = true;
    }
    return names;
}

// The extended attributes /etc/xattr.conf lets a copy carry (not "skip"), and not the ACLs,
// which carry the permissions and go with them.
int CopyThisAttribute(const char* name, error_context* context) {
    // Nor the program's own notes on a folder it writes into (folder_sharing): they belong to
    // that folder's jobs, not to a copy of it.
    return std::strncmp(name, "system.", 7) != 0 && std::strncmp(name, "user.vantrel.", 13) != 0 &&
           attr_copy_action(name, context) == 0;
}

// True when the process may give files to anyone (CAP_CHOWN in its effective set): root, unless
// a hardened service dropped it, or a program given the capability. Asked once.
bool MayGiveOwners() {
    static const bool may = [] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            return geteuid() == 0;
        return (data[CAP_CHOWN / 32].effective & (1u << (CAP_CHOWN % 32))) != 0;
    }();
    return may;
}

// The owner. Where the process may, the copy gets its source's user and group (a target that
// refuses them is noted); else a user can give only a group they belong to. Returns which of
// the two the copy has.
void CarryOwner(int fd, const char* name, int dirFd, const FileMetadata& source, bool* userCarried,
                bool* groupCarried, std::string& notes) {
    const auto chown = [&](uid_t user, gid_t group) {
        return (fd >= 0 ? fchown(fd, user, group)
                        : fchownat(dirFd, name, user, group, AT_SYMLINK_NOFOLLOW)) == 0;
    };
    if (MayGiveOwners()) {
        // A new file is the process's, in its group: nothing to do for a source of its own.
        *userCarried = *groupCarried =
            (source.uid == geteuid() && source.gid == getegid()) || chown(source.uid, source.gid);
        if (!*userCarried)
            AddNotCarried(notes, std::string("its owner (") + std::strerror(errno) + ")");
        return;
    }
    *userCarried = source.uid == geteuid();
    *groupCarried = source.gid == getegid() || chown(static_cast<uid_t>(-1), source.gid);
}

// Set-ID bits give the owner's rights to whoever runs the file: where the owner did not come
// along they would give someone else's. A folder's set-group-ID bit only passes its group on.
std::uint32_t SafeMode(std::uint32_t mode, bool userCarried, bool groupCarried, bool folder,
                       std::string& notes) {
    std::uint32_t safe = mode;
    if (!userCarried)
        safe &= ~static_cast<std::uint32_t>(S_ISUID);
    if (!groupCarried && !folder)
        safe &= ~static_cast<std::uint32_t>(S_ISGID);
    if (safe != mode)
        AddNotCarried(notes, "set-ID bits dropped: the owner could not be carried");
    return safe;
}

// The bits of a copy that cannot hold the source's ACL: the owning group gets what the ACL gives
// it (its group:: entry, within the mask), never the mask itself.
std::uint32_t ModeWithoutAcl(int from, std::uint32_t mode) {
    acl_t acl = acl_get_fd(from);
    if (acl == nullptr)
        return mode & ~static_cast<std::uint32_t>(070);
    unsigned group = 0, mask = 7;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permissions) != 0)
            continue;
        const unsigned bits = (acl_get_perm(permissions, ACL_READ) == 1 ? 4u : 0u) |
                              (acl_get_perm(permissions, ACL_WRITE) == 1 ? 2u : 0u) |
                              (acl_get_perm(permissions, ACL_EXECUTE) == 1 ? 1u : 0u);
        if (tag == ACL_GROUP_OBJ)
            group = bits;
        if (tag == ACL_MASK)
            mask = bits;
    }
    acl_free(acl);
    return (mode & ~static_cast<std::uint32_t>(070)) | ((group & mask) << 3);
}

std::string ProcPathOf(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

void AddNotCarried(std::string& notes, const std::string& note) {
    notes += (notes.empty() ? "" : "; ") + note;
}

bool HasDefaultAcl(int folderFd) {
    return fgetxattr(folderFd, kDefaultAcl, nullptr, 0) > 0;
}

CarriedAttributes CarryAttributes(int from, int to, const FileMetadata& source, std::uint32_t mode,
                                  bool folder, bool inherited) {
    CarriedAttributes carried;
    const AttributeNames names = NamesOf(from);
    if (names.others) {
        Report report;
        if (attr_copy_fd("", from, "", to, CopyThisAttribute, &report) != 0 || report.error != 0)
            AddNotCarried(carried.notCarried, "extended attributes (" + report.Reason() + ")");
    }
    bool userCarried = true, groupCarried = true;
    CarryOwner(to, nullptr, -1, source, &userCarried, &groupCarried, carried.notCarried);
    carried.mode = SafeMode(mode, userCarried, groupCarried, folder, carried.notCarried);
    if ((inherited || folder) && !names.accessAcl) {
        // Entries the copy took from its folder's default ACL would give access the source
        // does not: the copy keeps its bits alone, as its source.
        if (fremovexattr(to, kAccessAcl) == 0)
            carried.permissionsTouched = true;
    }
    if (folder && !names.defaultAcl)
        (void)fremovexattr(to, kDefaultAcl);
    if (names.accessAcl || (folder && names.defaultAcl)) {
        carried.permissionsTouched = true;
        Report report;
        // A folder's default ACL is reached by path only; its access ACL too, then.
        const int failed = folder ? perm_copy_file(ProcPathOf(from).c_str(), ProcPathOf(to).c_str(), &report)
                                  : perm_copy_fd("", from, "", to, &report);
        if (failed == 0 && report.error == 0) {
            carried.permissionsSet = (carried.mode & 07000) == 0;  // set-ID bits still need a chmod
        } else {
            carried.mode = ModeWithoutAcl(from, carried.mode);
            AddNotCarried(carried.notCarried, "its ACL (" + report.Reason() +
                                                  "): the group has what the ACL gave its owning group");
        }
    }
    return carried;
}

CarriedAttributes CarryOwnerOf(int dirFd, const char* name, const FileMetadata& source, std::uint32_t mode) {
    CarriedAttributes carried;
    bool userCarried = true, groupCarried = true;
    CarryOwner(-1, name, dirFd, source, &userCarried, &groupCarried, carried.notCarried);
    carried.mode = SafeMode(mode, userCarried, groupCarried, false, carried.notCarried);
    return carried;
}

}  // namespace vantrel::platform
