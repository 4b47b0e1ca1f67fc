#pragma once
// What a file or folder carries beyond its times and permission bits, and how it reaches its
// copy, as cp -a carries it: extended attributes (libattr, which honours /etc/xattr.conf), the
// owner (where the process may give it: with CAP_CHOWN; else the group, to a member of it) and POSIX ACLs
// (libacl). A copy never grants wider access than its source: set-ID bits go where the owner does not, and
// where the target cannot hold an ACL the group bits come from the ACL's owning-group entry, not from its
// mask.

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace vantrel::platform {

struct CarriedAttributes {
    std::uint32_t mode = 0;           // the bits the copy is to have (set-ID dropped where needed)
    bool permissionsSet = false;      // the ACL, and with it the bits, are set: no chmod after this
    bool permissionsTouched = false;  // an ACL was tried: the bits must be set whatever they seem
    std::string notCarried;           // what could not be carried, for the log; "" when all was
};

// From the open source `from` to its open copy `to` (a folder with `folder`), before the copy
// gets its times: extended attributes, then the owner, then an ACL where the source has one.
// `mode` is the bits the copy is to get. `inherited`: the copy was made in a folder with a
// default ACL and got an ACL from it, which a source without one must not pass on (a made
// folder is always treated so).
CarriedAttributes CarryAttributes(int from, int to, const FileMetadata& source, std::uint32_t mode,
                                  bool folder, bool inherited = false);

// Adds `note` to the notes of what a copy could not carry ("; " between two).
void AddNotCarried(std::string& notes, const std::string& note);

// True when an open folder has a default ACL, which new files and folders in it take.
bool HasDefaultAcl(int folderFd);

// The same for what cannot be opened (a symbolic link, a FIFO, a device node): the owner only,
// by name in the open folder.
CarriedAttributes CarryOwnerOf(int dirFd, const char* name, const FileMetadata& source, std::uint32_t mode);

}  // namespace vantrel::platform
