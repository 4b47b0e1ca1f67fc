#pragma once
// A small ext4 file system in an image file, loop-mounted for one test: real storage whose
// bytes a test can change behind the file system's back, and whose features it chooses.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "job_runner.h"
#include "platform/unique_fd.h"

namespace vantrel::test {

class LoopVolume {
  public:
    // `mkfsOptions` go to mkfs.ext4 ("-O ^filetype", say), `mountOptions` to mount ("noacl").
    // Needs root and a loop device.
    LoopVolume(const std::string& folder, const std::string& name, const std::string& mkfsOptions = "",
               const std::string& mountOptions = "")
        : image_(folder + "/" + name + ".img"), mountPoint_(folder + "/" + name) {
        std::filesystem::create_directories(mountPoint_);
        const std::string make = "truncate -s 32M '" + image_ + "' && mkfs.ext4 -q " + mkfsOptions + " '" +
                                 image_ + "' >/dev/null 2>&1 && mount -o loop" +
                                 (mountOptions.empty() ? "" : "," + mountOptions) + " '" + image_ + "' '" +
                                 mountPoint_ + "' 2>/dev/null";
        mounted_ = getuid() == 0 && std::system(make.c_str()) == 0;
    }
    ~LoopVolume() {
        if (mounted_)
            umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return mountPoint_; }

    // Changes one byte of `pattern` where the image holds it, as failing storage would. False
    // when the image does not hold it.
    bool ChangeStoredByte(const std::string& pattern) const {
        const std::string image = ReadFile(image_);
        const std::size_t at = image.find(pattern);
        if (at == std::string::npos)
            return false;
        const platform::UniqueFd fd(open(image_.c_str(), O_WRONLY));
        const char changed = static_cast<char>(pattern[0] ^ 0x20);
        return pwrite(fd.get(), &changed, 1, static_cast<off_t>(at)) == 1;
    }

  private:
    std::string image_, mountPoint_;
    bool mounted_ = false;
};

}  // namespace vantrel::test
