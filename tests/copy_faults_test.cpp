// Real faults during a copy: a file system that fills up, a source file the user may not read,
// a source that changes under the copy, storage that goes bad under the page cache, a cancel
// during the read-back, leftovers of a killed job. None may leave a partial file or touch the
// file the copy was to replace.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>
#include <set>

#include "file_helpers.h"
#include "job_runner.h"
#include "loop_volume.h"
#include "platform/file_copy.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "unprivileged.h"
#include "volumes.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

TEST(CopyFaults, FullFileSystemLeavesNoPartialFileAndKeepsTheEarlierTarget) {
    JobFixture f;
    const SmallTmpfs small(f.target, "1m");
    if (!small.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(small.error()) << "); needs root";
    }
    f.settings.Overwrite = 1;
    // One at a time: copied beside the large file, the small one would meet the full disk too.
    f.settings.CopyThreads = 1;
    for (const int verify : {0, 1}) {
        f.settings.Verify = verify;
        WriteFile(f.Tgt("photo.raw"), "earlier version");
        WriteFile(f.Src("photo.raw"), std::string(3 << 20, 'r'));
        WriteFile(f.Src("zz-note.txt"), "fits");
        f.sortPhysically = true;
        const JobResult result = f.Run();
        EXPECT_EQ(ReadFile(f.Tgt("photo.raw")), "earlier version") << "verify " << verify;
        EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"photo.raw", "zz-note.txt"}));
        EXPECT_EQ(ReadFile(f.Tgt("zz-note.txt")), "fits");  // the space of the failed copy came back
        EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tphoto.raw\r\n"));
        EXPECT_TRUE(Contains(result.log, "ERROR\tNo space left on device\r\n")) << result.log;
        EXPECT_EQ(result.counters.CopiedFiles, 1);
        EXPECT_EQ(result.counters.FailedFiles, 1);
    }
}

TEST(CopyFaults, UnreadableSourceFileAsAnUnprivilegedUser) {
    JobFixture f;
    // The unprivileged user must reach the job's folders, but not the secret file.
    OpenFixtureToNobody(f);
    WriteFile(f.Src("public.txt"), "public");
    WriteFile(f.Src("secret.txt"), "secret");
    chmod(f.Src("public.txt").c_str(), 0644);
    chmod(f.Src("secret.txt").c_str(), 0000);
    WriteFile(f.Tgt("secret.txt"), "earlier copy");
    chmod(f.Tgt("secret.txt").c_str(), 0666);
    f.settings.Overwrite = 1;
    f.sortPhysically = true;

    const int status = RunAsNobody([&] {
        f.Run();
        return 0;
    });
    if (status == -1)
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ASSERT_EQ(status, 0) << "the unprivileged job did not run";
    const std::string log = OnlyLogOf(f);
    EXPECT_TRUE(Contains(log, "ERROR\t\t0\tsecret.txt\r\nERROR\tPermission denied\r\n")) << log;
    EXPECT_TRUE(Contains(log, "\t6\tpublic.txt\r\n"));
    EXPECT_EQ(ReadFile(f.Tgt("secret.txt")), "earlier copy");
    EXPECT_EQ(ReadFile(f.Tgt("public.txt")), "public");
    EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"public.txt", "secret.txt"}));
}

}  // namespace

namespace {

std::set<std::string> TemporaryFilesIn(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : TreeOf(folder)) {
        if (platform::IsTemporaryName(entry.substr(entry.rfind('/') + 1)))
            found.insert(entry);
    }
    return found;
}

TEST(CopyFaults, ASourceThatChangesWhileItIsCopiedFailsAndTheEarlierTargetStays) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"grows", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
        {"shrinks", [](const std::string& path) { truncate(path.c_str(), 1 << 20); }},
        {"is rewritten in place",
         [](const std::string& path) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(5 << 20);
             file << "X";
         }},
    };
    for (const Case& c : cases) {
        for (const int verify : {0, 1}) {
            JobFixture f;
            f.settings.Overwrite = 1;
            f.settings.Verify = verify;
            WriteFile(f.Src("growing.log"), std::string(40 << 20, 'g'));
            WriteFile(f.Tgt("growing.log"), "earlier");
            bool changed = false;
            f.hooks.onCopyChunk = [&](std::uint64_t) {
                if (!changed)
                    c.change(f.Src("growing.log"));
                changed = true;
            };
            const JobResult result = f.Run();
            const std::string context = std::string(c.what) + (verify ? ", verified" : "");
            EXPECT_EQ(ReadFile(f.Tgt("growing.log")), "earlier") << context;
            EXPECT_TRUE(Contains(result.log,
                                 "ERROR\t\t0\tgrowing.log\r\nERROR\t" + Texts().Find("TXT00168") + "\r\n"))
                << context << result.log;
            EXPECT_FALSE(Contains(result.log, Texts().Find("TXT00221"))) << "not a verification failure";
            EXPECT_EQ(result.counters.FailedFiles, 1) << context;
            EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"growing.log"})) << context;
        }
    }
}

// A sparse file: `size` bytes of which only the `parts` hold data.
void WriteSparse(const std::string& path, off_t size,
                 const std::vector<std::pair<off_t, std::string>>& parts) {
    const platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_EQ(ftruncate(fd.get(), size), 0);
    for (const auto& [offset, bytes] : parts)
        ASSERT_EQ(pwrite(fd.get(), bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
}

std::string BytesAt(const std::string& path, off_t offset, std::size_t count) {
    const platform::UniqueFd fd(open(path.c_str(), O_RDONLY));
    std::string bytes(count, '\0');
    const ssize_t n = pread(fd.get(), bytes.data(), count, offset);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

TEST(CopyFaults, SparseFilesKeepTheirHolesAndFitOnASmallDisk) {
    JobFixture f;
    const SmallTmpfs small(f.target, "16m");
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(small.error()) << "); needs root";
    constexpr off_t kGiB = 1 << 30;
    WriteSparse(f.Src("disk.img"), kGiB, {{0, "head"}, {600 << 20, "middle"}});  // a hole at its end
    WriteSparse(f.Src("five.bin"), 100 << 20, {{50 << 20, "12345"}});
    for (const int verify : {0, 1}) {
        f.settings.Verify = verify;
        f.settings.Overwrite = 1;
        const JobResult result = f.Run();
        EXPECT_EQ(result.counters.CopiedFiles, 2) << result.log;
        EXPECT_EQ(StatOf(f.Tgt("disk.img")).st_size, kGiB);
        EXPECT_LT(StatOf(f.Tgt("disk.img")).st_blocks * 512, 1 << 20) << "the holes stay holes";
        EXPECT_LT(StatOf(f.Tgt("five.bin")).st_blocks * 512, 1 << 20);
        EXPECT_EQ(BytesAt(f.Tgt("disk.img"), 0, 4), "head");
        EXPECT_EQ(BytesAt(f.Tgt("disk.img"), 600 << 20, 6), "middle");
        EXPECT_EQ(BytesAt(f.Tgt("disk.img"), (600 << 20) - 2, 2), std::string(2, '\0'));
        EXPECT_EQ(BytesAt(f.Tgt("five.bin"), 50 << 20, 5), "12345");
        EXPECT_TRUE(Contains(result.log, "\t1073741824\tdisk.img\r\n"));
    }
}

TEST(CopyFaults, ACancelDuringTheReadBackEndsItAndKeepsTheEarlierTarget) {
    JobFixture f;
    f.settings.Verify = 1;
    f.settings.Overwrite = 1;
    WriteFile(f.Src("movie.mkv"), std::string(64 << 20, 'm'));
    WriteFile(f.Tgt("movie.mkv"), "earlier movie");
    f.cancelBeforeVerify = true;
    const JobResult result = f.Run();
    EXPECT_EQ(ReadFile(f.Tgt("movie.mkv")), "earlier movie");
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tmovie.mkv\r\nERROR\tOperation canceled\r\n")) << result.log;
    EXPECT_FALSE(Contains(result.log, Texts().Find("TXT00221"))) << "a cancel is not a verification failure";
    EXPECT_TRUE(Contains(result.log, "\r\n" + Texts().Find("TXT00116") + "\r\n"));
    EXPECT_TRUE(TemporaryFilesIn(f.target).empty());
}

TEST(CopyFaults, ACancelKeepsTheVerifiedCopiesThatWereCompleteBeforeIt) {
    // Ten files of sizes that tell them apart; the cancel comes while the sixth is copied. One
    // at a time, the five before it wait for their read-back then: they are read back, verified
    // and kept. With two at once, whatever was complete stays and is logged so.
    for (const int threads : {1, 2}) {
        JobFixture f;
        f.settings.Verify = 1;
        f.settings.CopyThreads = threads;
        f.sortPhysically = true;
        const auto name = [](int i) {
            return "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
        };
        // The sixth is large: the cancel comes after its first chunk, while it is copied.
        const auto size = [](int i) {
            return static_cast<std::size_t>(i == 6 ? (3 << 20) + 7 : 1000 * i + 7);
        };
        for (int i = 1; i <= 10; ++i)
            WriteFile(f.Src(name(i)), std::string(size(i), static_cast<char>('a' + i)));
        f.cancelAtChunk = [&](std::uint64_t bytes) { return bytes > size(10) && bytes < size(6); };
        const JobResult result = f.Run();
        ASSERT_TRUE(result.cancelled);
        std::set<std::string> ok, failed;
        for (const std::string& line : LogLines(result.log)) {
            const std::string file = line.substr(line.rfind('\t') + 1);
            if (line.rfind("OK\t", 0) == 0)
                ok.insert(file);
            if (line.rfind("ERROR\t\t0\t", 0) == 0)
                failed.insert(file);
        }
        EXPECT_EQ(failed.count(name(6)), 1u) << result.log;
        EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\t" + name(6) + "\r\nERROR\t" +
                                             platform::SystemErrorText(ECANCELED) + "\r\n"));
        if (threads == 1) {
            EXPECT_EQ(ok, (std::set<std::string>{name(1), name(2), name(3), name(4), name(5)})) << result.log;
            EXPECT_EQ(failed.size(), 1u) << "only the file in progress is dropped";
        }
        for (const std::string& file : ok) EXPECT_EQ(ReadFile(f.Tgt(file)), ReadFile(f.Src(file))) << file;
        EXPECT_EQ(static_cast<std::int64_t>(ok.size()), result.counters.CopiedFiles);
        for (const std::string& entry : TreeOf(f.target))
            EXPECT_EQ(ok.count(entry), 1u) << entry << " not logged OK";
        EXPECT_TRUE(TemporaryFilesIn(f.target).empty());
    }
}

TEST(CopyFaults, LeftoversOfAKilledJobGoFromTheFoldersAJobWritesInto) {
    JobFixture f;
    f.settings.Recurse = 1;
    std::filesystem::create_directories(f.Src("sub"));
    std::filesystem::create_directories(f.Tgt("sub"));
    WriteFile(f.Src("a.txt"), "a");
    WriteFile(f.Src("sub/c.txt"), "c");
    const std::string ours = ".a.txt.AbC123.vantrel-part", deeper = "sub/.c.txt.Qq9Zz0.vantrel-part";
    const std::string theirs = ".b.txt.XyZ789.vantrel-part", users = ".b.txt.XyZ789";
    for (const std::string& name : {ours, deeper, theirs, users}) WriteFile(f.Tgt(name), "partial");
    chown(f.Tgt(theirs).c_str(), 65534, 65534);  // another user's job may still be writing it

    f.settings.TestMode = 1;
    f.Run();
    EXPECT_EQ(TemporaryFilesIn(f.target).size(), 3u) << "a test run removes nothing";
    f.settings.TestMode = 0;
    const JobResult result = f.Run();
    EXPECT_EQ(result.counters.CopiedFiles, 2) << result.log;
    EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"a.txt", "sub", "sub/c.txt", theirs, users}));
}

TEST(CopyFaults, VerificationReadsWhatStorageHoldsNotWhatIsCached) {
    JobFixture f;
    // The target on its own loop-mounted image, whose stored bytes the test can change.
    const LoopVolume volume(f.source.substr(0, f.source.rfind('/')), "volume");
    if (!volume.mounted())
        GTEST_SKIP() << "needs root and a loop device to mount an ext4 image";
    f.target = volume.path();
    f.settings.TargetPath = f.target + "/";
    f.settings.Verify = 1;
    std::string content;
    for (int i = 0; content.size() < (256 << 10); ++i) content += "block " + std::to_string(i * 7919) + ";";
    WriteFile(f.Src("photo.raw"), content);
    bool changed = false;
    f.hooks.beforeVerify = [&](int fd) {
        // The copy is on storage and still in the page cache. Storage now goes bad under it:
        // the cached pages keep the right bytes, only a read from storage sees the damage.
        fdatasync(fd);
        changed = volume.ChangeStoredByte(content.substr(100'000, 64));
    };
    const JobResult result = f.Run();
    ASSERT_TRUE(changed) << "the copy's bytes were not found in the image";
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tphoto.raw\r\nERROR\t" + Texts().Find("TXT00221") + "\r\n"))
        << result.log;
    EXPECT_FALSE(std::filesystem::exists(f.Tgt("photo.raw")));
}

}  // namespace
