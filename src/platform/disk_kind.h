#pragma once

namespace vantrel::platform {

// True when the open file or folder lies on a rotating disk, where reading or writing several
// files at once costs seeks instead of saving time. False where it cannot be told (tmpfs, FUSE,
// network file systems, a device without the kernel's "rotational" flag).
bool OnRotatingDisk(int fd);

// The number of processors this process may run on (at least 1).
unsigned ProcessorCount();

}  // namespace vantrel::platform
