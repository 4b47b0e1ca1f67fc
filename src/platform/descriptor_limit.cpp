/*
 * Estimates how many descriptors are still free by counting the entries of /proc/self/fd against
 * the soft RLIMIT_NOFILE.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <string>

#include "platform/file_system.h"

namespace vantrel::platform {

long FreeDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    long open = 0;
    int error = 0;
    // If /proc cannot be listed, the whole soft limit is returned. The descriptor opened for the
    // listing is among those counted.
    if (const UniqueFd fds = OpenFolder("/proc/self/fd", &error); fds.valid()) {
        FolderListing listing(fds.get());
        std::string name;
        unsigned char type;
        while (listing.Next(&name, &type)) ++open;
    }
    return static_cast<long>(limit.rlim_cur) - open;
}

}  // namespace vantrel::platform
