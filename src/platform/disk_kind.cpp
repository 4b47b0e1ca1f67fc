#include "platform/disk_kind.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

namespace vantrel::platform {

namespace {

// The kernel's flag for a block device: its own queue, or the queue of the disk a partition
// belongs to.
bool RotationalFlag(unsigned major, unsigned minor) {
    const std::string device = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        std::ifstream in(device + queue);
        int rotational = 0;
        if (in >> rotational)
            return rotational != 0;
    }
    return false;
}

}  // namespace

bool OnRotatingDisk(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || major(st.st_dev) == 0)
        return false;  // major 0: no block device behind it (tmpfs, FUSE, NFS, overlay)
    return RotationalFlag(major(st.st_dev), minor(st.st_dev));
}

unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return 1;
}

}  // namespace vantrel::platform
