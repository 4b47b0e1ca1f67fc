#pragma once
// How a volume keeps modification times, found on the volume itself rather than from the name
// of its file system: an ext4 made with 128-byte inodes keeps whole seconds up to 2038 only,
// where another ext4 keeps nanoseconds from 1901 to 2446.

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

namespace vantrel::platform {

struct VolumeTimes {
    std::int64_t precision = 1;                                        // nanoseconds
    std::int64_t earliest = std::numeric_limits<std::int64_t>::min();  // the earliest second it holds
    std::int64_t latest = std::numeric_limits<std::int64_t>::max();    // the latest second it holds
};

// Probed on the volume of an open folder: times are set on an unnamed file there and read back.
// Where no unnamed file can be made there (FUSE, network file systems), the precision comes from
// the file system's type (ModificationTimePrecision) and no limit is known.
VolumeTimes ProbeVolumeTimes(int folderFd);

// What a job found, once per volume it writes to (a device number is given again to another
// volume only once this one is gone, so the answers hold for one job, not for a process).
class VolumeTimesFound {
  public:
    VolumeTimes Of(int folderFd);

  private:
    std::mutex mutex_;
    std::map<dev_t, VolumeTimes> found_;
};

}  // namespace vantrel::platform
