/*
 * Learns how a volume stores modification times by setting known times on an unnamed temporary
 * file in a folder and reading them back. PrecisionOf turns the kept nanoseconds into a step size.
 * The far and early times show whether the seconds are limited to a 32-bit range. VolumeTimesFound
 * keeps one answer per device number under a mutex.
 */
#include "platform/volume_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_system.h"
#include "platform/unique_fd.h"

namespace vantrel::platform {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// An odd second with every digit of its nanoseconds used: what comes back shows the steps kept.
constexpr timespec kFineTime{1'600'000'001, 123'456'789};
constexpr timespec kFarTime{4'102'444'800, 0};              // 2100-01-01
constexpr timespec kEarlyTime{-2'208'988'800, 0};           // 1900-01-01
constexpr std::int64_t kLatestOf32Bits = 2'147'483'647;     // 2038-01-19
constexpr std::int64_t kEarliestOf32Bits = -2'147'483'648;  // 1901-12-13

// Sets access and modification time alike, then reads back only the modification time the file
// system kept.
bool SetAndRead(int fd, const timespec& time, timespec* kept) {
    const timespec times[2] = {time, time};
    struct stat st {};
    if (futimens(fd, times) != 0 || fstat(fd, &st) != 0)
        return false;
    *kept = st.st_mtim;
    return true;
}

// With kFineTime's 123456789 ns: a kept 123456000 first matches at step 1000; a kept 0 matches no
// step below a second and yields a whole second; a changed second means rounding to even seconds.
std::int64_t PrecisionOf(const timespec& kept) {
    if (kept.tv_sec != kFineTime.tv_sec)
        return 2 * kSecond;  // rounded to even seconds (FAT)
    for (std::int64_t step = 1; step < kSecond; step *= 10) {
        if (kFineTime.tv_nsec / step * step == kept.tv_nsec)
            return step;
    }
    return kSecond;
}

}  // namespace

VolumeTimes ProbeVolumeTimes(int folderFd) {
    VolumeTimes times;
    // The unnamed file vanishes when probe closes it on return.
    const UniqueFd probe(openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    timespec kept{};
    if (!probe.valid() || !SetAndRead(probe.get(), kFineTime, &kept)) {
        times.precision = ModificationTimePrecision(folderFd);
        return times;
    }
    times.precision = PrecisionOf(kept);
    if (SetAndRead(probe.get(), kFarTime, &kept) && kept.tv_sec != kFarTime.tv_sec)
        times.latest = kLatestOf32Bits;
    if (SetAndRead(probe.get(), kEarlyTime, &kept) && kept.tv_sec != kEarlyTime.tv_sec)
        times.earliest = kEarliestOf32Bits;
    return times;
}

// The lock is held through a probe, so each volume is probed once even when callers come from
// several threads. A folder that cannot be fstat'ed is probed on every call and never cached.
VolumeTimes VolumeTimesFound::Of(int folderFd) {
    struct stat st {};
    if (fstat(folderFd, &st) != 0)
        return ProbeVolumeTimes(folderFd);
    std::lock_guard lock(mutex_);
    const auto it = found_.find(st.st_dev);
    if (it != found_.end())
        return it->second;
    return found_.emplace(st.st_dev, ProbeVolumeTimes(folderFd)).first->second;
}

}  // namespace vantrel::platform
