#pragma once
// Real file systems for one test: a small tmpfs (a disk that fills up), and images made by a
// file system's own tools and mounted through FUSE by its own driver (NTFS with ntfs-3g, exFAT
// with exfat-fuse).

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantrel::test {

// A tmpfs of the given size mounted for the test's lifetime (root only).
class SmallTmpfs {
  public:
    SmallTmpfs(const std::string& path, const char* size) : path_(path) {
        std::filesystem::create_directories(path);
        const std::string options = std::string("size=") + size;
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = errno;
    }
    ~SmallTmpfs() {
        if (mounted_)
            umount2(path_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

  private:
    std::string path_;
    bool mounted_ = false;
    int error_ = 0;
};

// A 32 MiB image in `folder`, formatted by the file system's own tool and mounted through FUSE
// at `folder`/ntfs or `folder`/exfat: NTFS by ntfs-3g (on the image itself), exFAT by
// exfat-fuse (on a loop device made for it, so root only).
class FuseVolume {
  public:
    enum class Kind { Ntfs, Exfat };

    FuseVolume(const std::string& folder, Kind kind)
        : mountPoint_(folder + (kind == Kind::Ntfs ? "/ntfs" : "/exfat")) {
        const std::string image = mountPoint_ + ".img";
        std::filesystem::create_directories(mountPoint_);
        const bool ntfs = kind == Kind::Ntfs;
        if (std::system(
                ntfs ? "command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null"
                     : "command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null") != 0) {
            reason_ =
                ntfs ? "mkntfs or ntfs-3g is not installed" : "exfatprogs or exfat-fuse is not installed";
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            reason_ = "/dev/fuse is not usable here";
            return;
        }
        if (!ntfs && getuid() != 0) {
            reason_ = "exfat-fuse needs a loop device, which needs root";
            return;
        }
        const std::string make = "truncate -s 32M '" + image + "' && " +
                                 (ntfs ? "mkntfs -F -f -q '" : "mkfs.exfat '") + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            reason_ = "the image could not be made";
            return;
        }
        std::string device = image;
        if (!ntfs) {
            FILE* pipe = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
            char line[256] = {};
            if (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr)
                loopDevice_ = std::string(line).substr(0, std::string(line).find('\n'));
            if (pipe != nullptr)
                pclose(pipe);
            device = loopDevice_;
        }
        const std::string mountIt =
            (ntfs ? "ntfs-3g '" : "mount.exfat-fuse '") + device + "' '" + mountPoint_ + "' >/dev/null 2>&1";
        if (device.empty() || std::system(mountIt.c_str()) != 0) {
            reason_ = "the image could not be mounted";
            return;
        }
        mounted_ = true;
    }
    ~FuseVolume() {
        if (mounted_)
            std::system(("fusermount -u '" + mountPoint_ + "' 2>/dev/null || umount -l '" + mountPoint_ + "'")
                            .c_str());
        if (!loopDevice_.empty())
            std::system(("losetup -d '" + loopDevice_ + "' 2>/dev/null").c_str());
    }
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return mountPoint_; }

  private:
    std::string mountPoint_;
    std::string loopDevice_;
    std::string reason_;
    bool mounted_ = false;
};

}  // namespace vantrel::test
