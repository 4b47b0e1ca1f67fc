#pragma once
// Real file systems for one test: a small tmpfs (a disk that fills up), and images made by a
// file system's own tools and mounted through FUSE by its own driver (NTFS with ntfs-3g, exFAT
// with exfat-fuse, FAT with fusefat).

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
// at `folder`/ntfs, `folder`/exfat or `folder`/fat: NTFS by ntfs-3g and FAT by fusefat (on the
// image itself), exFAT by exfat-fuse (on a loop device made for it, so root only).
class FuseVolume {
  public:
    enum class Kind { Ntfs, Exfat, Fat };

    // `options` go to the driver's -o ("permissions" for ntfs-3g, say).
    FuseVolume(const std::string& folder, Kind kind, const std::string& options = "")
        : mountPoint_(folder + "/" + Name(kind)) {
        const std::string image = mountPoint_ + ".img";
        std::filesystem::create_directories(mountPoint_);
        const Tools tools = ToolsFor(kind);
        if (std::system(tools.present) != 0) {
            reason_ = tools.missing;
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            reason_ = "/dev/fuse is not usable here";
            return;
        }
        const bool onLoopDevice = kind == Kind::Exfat;
        if (onLoopDevice && getuid() != 0) {
            reason_ = "exfat-fuse needs a loop device, which needs root";
            return;
        }
        const std::string make = "truncate -s 32M '" + image + "' && " + tools.format + " '" + image +
                                 "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            reason_ = "the image could not be made";
            return;
        }
        std::string device = image;
        if (onLoopDevice) {
            FILE* pipe = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
            char line[256] = {};
            if (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr)
                loopDevice_ = std::string(line).substr(0, std::string(line).find('\n'));
            if (pipe != nullptr)
                pclose(pipe);
            device = loopDevice_;
        }
        const std::string mountIt = tools.mount + (options.empty() ? "" : " -o " + options) + " '" + device +
                                    "' '" + mountPoint_ + "' >/dev/null 2>&1";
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
    struct Tools {
        const char* present;  // a shell test that the tools are installed
        const char* missing;  // why the volume is not there when they are not
        std::string format, mount;
    };
    static const char* Name(Kind kind) {
        return kind == Kind::Ntfs ? "ntfs" : kind == Kind::Exfat ? "exfat" : "fat";
    }
    static Tools ToolsFor(Kind kind) {
        switch (kind) {
            case Kind::Ntfs:
                return {"command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null",
                        "mkntfs or ntfs-3g is not installed", "mkntfs -F -f -q", "ntfs-3g"};
            case Kind::Exfat:
                return {"command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null",
                        "exfatprogs or exfat-fuse is not installed", "mkfs.exfat", "mount.exfat-fuse"};
            case Kind::Fat:
                break;
        }
        return {"command -v mkfs.vfat >/dev/null && command -v fusefat >/dev/null",
                "dosfstools or fusefat is not installed", "mkfs.vfat", "fusefat -o rw+"};
    }

    std::string mountPoint_;
    std::string loopDevice_;
    std::string reason_;
    bool mounted_ = false;
};

}  // namespace vantrel::test
