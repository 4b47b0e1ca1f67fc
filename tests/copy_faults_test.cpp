// Real faults during a copy: a file system that fills up, a source file the user may not read.
// Neither may leave a partial file or touch the file the copy was to replace.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "file_helpers.h"
#include "job_runner.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// A tmpfs of the given size mounted for the test's lifetime.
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
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

  private:
    std::string path_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST(CopyFaults, FullFileSystemLeavesNoPartialFileAndKeepsTheEarlierTarget) {
    JobFixture f;
    const SmallTmpfs small(f.target, "1m");
    if (!small.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(small.error()) << "); needs root";
    }
    f.settings.Overwrite = 1;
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
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    }
    // The unprivileged user must reach the job's folders, but not the secret file.
    const std::string root = f.source.substr(0, f.source.rfind('/'));
    chmod(root.c_str(), 0755);
    for (const auto& folder : {f.source, f.target, f.logs}) chmod(folder.c_str(), 0777);
    WriteFile(f.Src("public.txt"), "public");
    WriteFile(f.Src("secret.txt"), "secret");
    chmod(f.Src("public.txt").c_str(), 0644);
    chmod(f.Src("secret.txt").c_str(), 0000);
    WriteFile(f.Tgt("secret.txt"), "earlier copy");
    chmod(f.Tgt("secret.txt").c_str(), 0666);
    f.settings.Overwrite = 1;
    f.sortPhysically = true;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const gid_t nobodyGroup = 65534;
        if (setgroups(1, &nobodyGroup) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            _exit(2);
        }
        f.Run();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged job did not run";
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(f.logs)) log = ReadFile(entry.path());
    EXPECT_TRUE(Contains(log, "ERROR\t\t0\tsecret.txt\r\nERROR\tPermission denied\r\n")) << log;
    EXPECT_TRUE(Contains(log, "\t6\tpublic.txt\r\n"));
    EXPECT_EQ(ReadFile(f.Tgt("secret.txt")), "earlier copy");
    EXPECT_EQ(ReadFile(f.Tgt("public.txt")), "public");
    EXPECT_EQ(TreeOf(f.target), (std::set<std::string>{"public.txt", "secret.txt"}));
}

}  // namespace
