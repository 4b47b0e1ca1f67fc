// Creation times and DOS attribute words reach an NTFS volume (ntfs-3g over FUSE), where they
// live in the extended attributes system.ntfs_crtime and system.ntfs_attrib.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "file_helpers.h"
#include "job_runner.h"
#include "platform/file_system.h"
#include "volumes.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// DOS attribute bits as the tests combine them; kHidden | kArchive, for example, is 0x22.
constexpr std::uint32_t kReadOnly = 0x1, kHidden = 0x2, kArchive = 0x20;

// Reads a little-endian integer of exactly `size` bytes (at most 8) from an extended attribute. A
// missing attribute, or one of another length, gives nullopt. For bytes 01 02 00 00 and size 4 the
// value is 0x0201.
std::optional<std::uint64_t> XattrValue(const std::string& path, const char* name, std::size_t size) {
    unsigned char bytes[8] = {};
    if (getxattr(path.c_str(), name, bytes, size) != static_cast<ssize_t>(size))
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

// Writes the low `size` bytes of `value` little-endian, the layout XattrValue reads back.
// ASSERT_EQ in a void helper returns only from this helper, so the calling test goes on after a
// failure.
void SetXattr(const std::string& path, const char* name, std::uint64_t value, std::size_t size) {
    unsigned char bytes[8];
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    ASSERT_EQ(setxattr(path.c_str(), name, bytes, size, 0), 0)
        << path << " " << name << ": " << strerror(errno);
}

// Gives a Unix second a nonzero fraction. 1234500 ns is a whole 12345 ticks of 100 ns, the unit of
// Windows file times, so an exact match also checks the sub-second part.
std::uint64_t FileTimeOf(time_t seconds) {
    return platform::WindowsFileTime(Time(seconds, 1234500));
}

TEST(NtfsVolume, CreationTimeAndDosAttributesArePreserved) {
    JobFixture f;
    // The volume is mounted in the parent of the fixture's source folder. Without it the test is
    // skipped, reporting the volume's reason.
    const FuseVolume volume(f.source.substr(0, f.source.rfind('/')), FuseVolume::Kind::Ntfs);
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason();
    // Source and target both on the volume, so the source has DOS attributes to carry over.
    f.source = volume.path() + "/from";
    f.target = volume.path() + "/to";
    std::filesystem::create_directories(f.source + "/album");
    std::filesystem::create_directories(f.target);
    f.settings.SourcePath = f.source + "/";
    f.settings.TargetPath = f.target + "/";
    f.settings.Recurse = 1;
    f.settings.Verify = 1;
    WriteFile(f.Src("album/hidden.jpg"), "hidden photo");
    WriteFile(f.Src("plain.txt"), "plain");
    // The creation time takes 8 bytes and the attribute word 4, the sizes the checks below read
    // back.
    SetXattr(f.Src("album/hidden.jpg"), "system.ntfs_crtime", FileTimeOf(1'000'000'000), 8);
    SetXattr(f.Src("album/hidden.jpg"), "system.ntfs_attrib", kHidden | kArchive, 4);
    SetXattr(f.Src("plain.txt"), "system.ntfs_crtime", FileTimeOf(1'100'000'000), 8);
    SetXattr(f.Src("plain.txt"), "system.ntfs_attrib", kReadOnly | kArchive, 4);
    // plain.txt gets a modification time apart from its creation time, so the check below can tell
    // the two apart.
    SetTimes(f.Src("plain.txt"), Time(1'200'000'000, 0), Time(1'200'000'000, 0));
    // A folder gets a creation time too, checked later on the target's album.
    SetXattr(f.Src("album"), "system.ntfs_crtime", FileTimeOf(900'000'000), 8);

    const JobResult result = f.Run();
    EXPECT_EQ(result.counters.CopiedFiles, 2) << result.log;
    EXPECT_EQ(XattrValue(f.Tgt("album/hidden.jpg"), "system.ntfs_crtime", 8), FileTimeOf(1'000'000'000));
    // The attribute word is compared with what the source reads back, not with the value that was
    // written.
    EXPECT_EQ(XattrValue(f.Tgt("album/hidden.jpg"), "system.ntfs_attrib", 4),
              XattrValue(f.Src("album/hidden.jpg"), "system.ntfs_attrib", 4));
    EXPECT_EQ(XattrValue(f.Tgt("plain.txt"), "system.ntfs_crtime", 8), FileTimeOf(1'100'000'000));
    EXPECT_EQ(XattrValue(f.Tgt("plain.txt"), "system.ntfs_attrib", 4),
              XattrValue(f.Src("plain.txt"), "system.ntfs_attrib", 4));
    EXPECT_TRUE(SameTime(StatOf(f.Tgt("plain.txt")).st_mtim, Time(1'200'000'000, 0)));
    EXPECT_EQ(XattrValue(f.Tgt("album"), "system.ntfs_crtime", 8), FileTimeOf(900'000'000));
    // The log's date column shows the creation time.
    EXPECT_TRUE(Contains(result.log, "\t12\thidden.jpg\r\n"));
}

TEST(NtfsVolume, BirthTimeOfALocalFileBecomesTheCreationTime) {
    JobFixture f;
    const FuseVolume volume(f.source.substr(0, f.source.rfind('/')), FuseVolume::Kind::Ntfs);
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason();
    WriteFile(f.Src("local.txt"), "local");
    int error = 0;
    // The birth time comes from the local source file through the program's own metadata query.
    // Where the local file system reports none, there is nothing to carry over, so the test skips.
    const platform::UniqueFd folder = platform::OpenFolder(f.source, &error);
    const auto metadata = platform::QueryMetadata(folder.get(), "local.txt", false, &error);
    ASSERT_TRUE(metadata);
    if (!metadata->created)
        GTEST_SKIP() << "this file system reports no birth time";
    // Only the target is on the volume here, so its creation time can come only from the local
    // birth time.
    f.target = volume.path();
    f.settings.TargetPath = f.target + "/";
    const JobResult result = f.Run();
    EXPECT_EQ(result.counters.CopiedFiles, 1) << result.log;
    EXPECT_EQ(XattrValue(f.Tgt("local.txt"), "system.ntfs_crtime", 8),
              platform::WindowsFileTime(*metadata->created));
}

TEST(NtfsVolume, ReadOnlyCrossesBetweenPermissionBitsAndTheDosWord) {
    JobFixture f;
    const FuseVolume volume(f.source.substr(0, f.source.rfind('/')), FuseVolume::Kind::Ntfs);
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason();
    // From a local folder to the volume: no write bit becomes READONLY.
    WriteFile(f.Src("locked.txt"), "locked");
    WriteFile(f.Src("open.txt"), "open");
    // 0444 has no write bit; 0644 has the owner's.
    chmod(f.Src("locked.txt").c_str(), 0444);
    chmod(f.Src("open.txt").c_str(), 0644);
    const std::string onVolume = volume.path() + "/copies";
    std::filesystem::create_directories(onVolume);
    f.settings.TargetPath = onVolume + "/";
    const JobResult there = f.Run();
    EXPECT_EQ(there.counters.CopiedFiles, 2) << there.log;
    EXPECT_EQ(XattrValue(onVolume + "/locked.txt", "system.ntfs_attrib", 4).value_or(0) & kReadOnly,
              kReadOnly);
    // value_or(kReadOnly) makes a missing attribute fail this check, as value_or(0) does for
    // locked.txt above.
    EXPECT_EQ(XattrValue(onVolume + "/open.txt", "system.ntfs_attrib", 4).value_or(kReadOnly) & kReadOnly,
              0u);

    // Back from the volume to a local folder: READONLY takes the write bits away.
    JobFixture back;
    // A fresh fixture copies the volume's files into its own local target.
    back.settings.SourcePath = onVolume + "/";
    const JobResult here = back.Run();
    EXPECT_EQ(here.counters.CopiedFiles, 2) << here.log;
    // 0222 covers all three write bits. For open.txt only the owner's bit, 0200, is required.
    EXPECT_EQ(StatOf(back.Tgt("locked.txt")).st_mode & 0222, 0u);
    EXPECT_NE(StatOf(back.Tgt("open.txt")).st_mode & 0200, 0u);
}

}  // namespace
