// What a copy carries beyond its data and times, held against cp -a: ACLs, extended
// attributes, owners, set-ID bits, hard links and links to folders; and what it must never do,
// grant wider access than its source or let a name that folds case replace another one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "file_helpers.h"
#include "job_runner.h"
#include "loop_volume.h"
#include "unprivileged.h"
#include "volumes.h"

namespace vantrel::test {
namespace {

// Puts a path in single quotes so that spaces or other shell characters in it reach the commands
// below as one argument.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// Each entry of a tree with what cp -a keeps of it: type, owner, bits, link count and
// modification time; then its ACLs and its extended attributes, all named relative to the tree.
std::string Attributes(const std::string& tree) {
    // Every command runs from inside the tree, so find, getfacl and getfattr print names that
    // start with ".". This lets two trees in different places produce equal text.
    const std::string in = "cd " + Quoted(tree) + " && ";
    // find's lines are sorted because its order follows each folder's own order, which can differ
    // between two trees. -P and -h make the tools read symbolic links themselves rather than their
    // targets. -n prints numeric owners, and -m- dumps every attribute namespace. Error output is
    // dropped so that only the listings are compared.
    return CommandOutput(in + "find . -mindepth 1 -printf '%p %y %U:%G %m %n %T@\\n' | sort") +
           CommandOutput(in + "getfacl -R -P -p -n . 2>/dev/null") +
           CommandOutput(in + "getfattr -R -P -h -d -m- . 2>/dev/null");
}

// Runs a command through the shell with all its output thrown away. It is true only on exit status
// 0, so ASSERT_TRUE on it stops a test at the first setup step that fails.
bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A job fixture whose folders are on an ext4 image with ACLs and user extended attributes.
struct AclVolume {
    // Members are built in declaration order: base first, then the ext4 image inside it, then the
    // job fixture. When the image cannot be mounted, the fixture falls back to the plain temporary
    // folder, so construction still succeeds and each test checks mounted() to skip.
    AclVolume() : volume(base.path(), "acl"), f(volume.mounted() ? volume.path() : base.path()) {}
    TempFolder base;
    LoopVolume volume;
    JobFixture f;
};

TEST(CarriedAttributes, AsRootATreeCopiesAsCpACopiesIt) {
    AclVolume v;
    if (!v.volume.mounted())
        GTEST_SKIP() << "needs root and a loop device to mount an ext4 image";
    JobFixture& f = v.f;
    f.settings.Recurse = 1;
    f.settings.Verify = 1;
    const std::string s = f.source;
    std::filesystem::create_directories(s + "/shared");
    std::filesystem::create_directories(s + "/owned");
    WriteFile(s + "/closed.txt", "kept from the group");
    WriteFile(s + "/shared/a.txt", "three names");
    WriteFile(s + "/setid", "a program");
    // Two more hard links give a.txt three names in two folders. The copy must keep them as one
    // inode with a link count of 3, as checked after the run.
    ASSERT_TRUE(Shell("ln " + Quoted(s + "/shared/a.txt") + " " + Quoted(s + "/shared/b.txt")));
    ASSERT_TRUE(Shell("ln " + Quoted(s + "/shared/a.txt") + " " + Quoted(s + "/c.txt")));
    // A relative symbolic link to a folder. cp -a copies the link itself, so its own owner and
    // time, set below, are part of the comparison.
    symlink("shared", (s + "/to-shared").c_str());
    // The group is closed out by its ACL entry; the mask (the group bits) still says r--.
    ASSERT_TRUE(Shell("chmod 0640 " + Quoted(s + "/closed.txt") + " && setfacl -m g::-,u:65534:r,m::r " +
                    Quoted(s + "/closed.txt")));
    ASSERT_TRUE(Shell("setfattr -n user.comment -v hello " + Quoted(s + "/closed.txt") +
                    " && setfattr -n user.Beagle.index -v stale " + Quoted(s + "/closed.txt")));
    ASSERT_TRUE(Shell("setfacl -m u:65534:rwx -m d:u:65534:rx " + Quoted(s + "/shared") +
                    " && setfattr -n user.tag -v folder " + Quoted(s + "/shared")));
    // A foreign owner and group together with the setuid and setgid bits; only root can give both
    // and keep them.
    ASSERT_TRUE(Shell("chown 1234:5678 " + Quoted(s + "/setid") + " && chmod 06755 " + Quoted(s + "/setid")));
    ASSERT_TRUE(Shell("chown 4321:8765 " + Quoted(s + "/owned") + " && chmod 02775 " + Quoted(s + "/owned")));
    // -h changes the link's own owner and time, not those of the folder it points to.
    ASSERT_TRUE(Shell("chown -h 1111:2222 " + Quoted(s + "/to-shared")));
    ASSERT_TRUE(Shell("touch -h -d '2001-02-03 04:05:06.5' " + Quoted(s + "/to-shared")));
    ASSERT_TRUE(Shell("touch -d '2002-03-04 05:06:07.25' " + Quoted(s + "/shared") + " " + Quoted(s + "/owned")));

    const JobResult result = f.Run();
    // The reference copy lies on the same ext4 volume, so both trees are held to what the same
    // file system can store.
    const std::string reference = v.volume.path() + "/cp-a";
    ASSERT_TRUE(Shell("cp -a " + Quoted(s) + " " + Quoted(reference)));

    // Six counted entries: closed.txt, setid, the three names of a.txt and the link to-shared. The
    // folders shared and owned are not counted.
    EXPECT_EQ(result.counters.CopiedFiles, 6) << result.log;
    EXPECT_EQ(result.counters.FailedFiles, 0) << result.log;
    // The whole listing must equal cp -a's, so type, owner, bits, link count, modification time,
    // ACLs and extended attributes of every entry are compared at once.
    EXPECT_EQ(Attributes(f.target), Attributes(reference));
    EXPECT_EQ(StatOf(f.Tgt("c.txt")).st_ino, StatOf(f.Tgt("shared/a.txt")).st_ino) << "one copy, three names";
    EXPECT_EQ(StatOf(f.Tgt("c.txt")).st_nlink, 3u);
    EXPECT_TRUE(Contains(Attributes(f.target), "user.comment=\"hello\""));
    EXPECT_FALSE(Contains(Attributes(f.target), "Beagle")) << "/etc/xattr.conf says to skip it";
    // The log may hold no NOTE line at all for this tree.
    EXPECT_FALSE(Contains(result.log, "NOTE")) << result.log;
}

TEST(CarriedAttributes, ACopyTakesNoAccessFromItsTargetFoldersDefaultAcl) {
    AclVolume v;
    if (!v.volume.mounted())
        GTEST_SKIP() << "needs root and a loop device to mount an ext4 image";
    JobFixture& f = v.f;
    f.settings.Recurse = 1;
    std::filesystem::create_directories(f.Src("private"));
    WriteFile(f.Src("private/diary.txt"), "mine");
    chmod(f.Src("private/diary.txt").c_str(), 0600);
    chmod(f.Src("private").c_str(), 0700);
    // A default ACL on the target folder is inherited by new entries created in it. The copies
    // must show neither the named entry nor wider bits, only what the source had.
    ASSERT_TRUE(Shell("setfacl -m d:u:65534:rwx,u:65534:rwx " + Quoted(f.target)));

    const JobResult result = f.Run();
    EXPECT_EQ(result.counters.CopiedFiles, 1) << result.log;
    // Both the folder and the file are checked, because a new folder inherits a default entry both
    // as its access ACL and as its own default ACL.
    for (const std::string& copy : {f.Tgt("private"), f.Tgt("private/diary.txt")}) {
        const std::string acl = CommandOutput("getfacl -p -n " + Quoted(copy));
        EXPECT_FALSE(Contains(acl, "user:65534")) << copy << "\n" << acl;
    }
    // Masking with 07777 keeps the set-ID and sticky bits in the comparison, so the copy must
    // equal the source's mode exactly.
    EXPECT_EQ(StatOf(f.Tgt("private/diary.txt")).st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(f.Tgt("private")).st_mode & 07777, 0700u);
}

TEST(CarriedAttributes, WhereTheTargetHoldsNoAclTheGroupGetsWhatTheAclGaveIt) {
    // NTFS through ntfs-3g keeps permission bits but no ACLs; the source's ACL closes the file
    // to its group.
    JobFixture f;
    // The NTFS volume is mounted in the parent of the source folder; the substr cuts the source
    // path at its last slash.
    const FuseVolume target(f.source.substr(0, f.source.rfind('/')), FuseVolume::Kind::Ntfs, "permissions");
    if (!target.mounted())
        GTEST_SKIP() << target.reason();
    f.settings.TargetPath = target.path() + "/";
    WriteFile(f.Src("closed.txt"), "kept from the group");
    WriteFile(f.Src("open.txt"), "readable by the group through its ACL");
    ASSERT_TRUE(Shell("chmod 0640 " + Quoted(f.Src("closed.txt")) + " && setfacl -m g::-,u:65534:r,m::r " +
                    Quoted(f.Src("closed.txt"))));
    // The expected target bits come from the owning group's ACL entry limited by the mask, not
    // from the group bits. closed.txt has an empty group entry, which gives 0600. open.txt has r
    // limited by rw, which gives 0640, even though its bits read 0600 before setfacl.
    ASSERT_TRUE(Shell("chmod 0600 " + Quoted(f.Src("open.txt")) + " && setfacl -m g::r,m::rw " +
                    Quoted(f.Src("open.txt"))));
    ASSERT_EQ(StatOf(f.Src("closed.txt")).st_mode & 0777, 0640u) << "the mask shows as the group bits";

    const JobResult result = f.Run();
    EXPECT_EQ(result.counters.CopiedFiles, 2) << result.log;
    EXPECT_EQ(ReadFile(target.path() + "/closed.txt"), "kept from the group");
    EXPECT_EQ(StatOf(target.path() + "/closed.txt").st_mode & 0777, 0600u) << "never wider than the source";
    EXPECT_EQ(StatOf(target.path() + "/open.txt").st_mode & 0777, 0640u);
    // Only the note's text before its first '%' is compared. It must come straight after the log
    // line that names each file.
    const std::string note = "NOTE\t" + Texts().Find("TXT00159");
    for (const char* name : {"closed.txt", "open.txt"})
        EXPECT_TRUE(Contains(result.log, "\t" + std::string(name) + "\r\n" + note.substr(0, note.find('%'))))
            << name << "\n" << result.log;
}

TEST(CarriedAttributes, AsRootOwnersAndSetIdBitsComeAlong) {
    JobFixture f;
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to give files to other users";
    f.settings.Recurse = 1;
    WriteFile(f.Src("setid"), "a program");
    std::filesystem::create_directories(f.Src("folder"));
    // Foreign owner and group with setuid and setgid on a file, and a foreign owner on a folder.
    // Running as root, the job must keep all of them.
    ASSERT_EQ(chown(f.Src("setid").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(f.Src("setid").c_str(), 06755), 0);
    ASSERT_EQ(chown(f.Src("folder").c_str(), 4321, 8765), 0);
    const JobResult result = f.Run();
    EXPECT_EQ(StatOf(f.Tgt("setid")).st_uid, 1234u);
    EXPECT_EQ(StatOf(f.Tgt("setid")).st_gid, 5678u);
    EXPECT_EQ(StatOf(f.Tgt("setid")).st_mode & 07777, 06755u);
    EXPECT_EQ(StatOf(f.Tgt("folder")).st_uid, 4321u);
    EXPECT_EQ(StatOf(f.Tgt("folder")).st_gid, 8765u);
    // Only setid counts; the folder is not a file.
    EXPECT_EQ(result.counters.CopiedFiles, 1) << result.log;
}

TEST(CarriedAttributes, AsAUserSetIdBitsGoWhereTheOwnerCannotFollow) {
    JobFixture f;
    f.settings.Recurse = 1;
    constexpr gid_t kMemberGroup = 100;  // a group the user is a member of
    WriteFile(f.Src("root-setuid"), "runs as root");
    WriteFile(f.Src("group-setgid"), "runs with the group");
    WriteFile(f.Src("foreign-setgid"), "runs with a group the user is not in");
    std::filesystem::create_directories(f.Src("team"));
    // Each case gives the source's group and mode, then the mode and group its copy must have when
    // the job runs as kNobody.
    const struct {
        const char* name;
        gid_t group;
        mode_t mode;
        mode_t copied;
        gid_t copiedGroup;
    } cases[] = {
        {"root-setuid", 0, 06755, 0755, kNobody},  // neither the user nor the group comes along
        {"group-setgid", kMemberGroup, 02755, 02755, kMemberGroup},  // the group comes, and its bit
        {"foreign-setgid", 4444, 02755, 0755, kNobody},
        {"team", 4444, 02775, 02775, kNobody},  // a folder's bit only passes its group on: kept
    };
    // Every source entry belongs to root, so the running user can never give a copy its owner;
    // only the group and mode change from case to case.
    for (const auto& c : cases) {
        ASSERT_EQ(chown(f.Src(c.name).c_str(), 0, c.group), 0) << c.name;
        ASSERT_EQ(chmod(f.Src(c.name).c_str(), c.mode), 0) << c.name;
    }
    OpenFixtureToNobody(f);
    // The job runs as kNobody with kMemberGroup as a group it belongs to. A status of -1 is taken
    // as not being root and skips the test; any other status must be 0.
    const int status = RunAsNobody(
        [&] {
            f.Run();
            return 0;
        },
        kMemberGroup);
    if (status == -1)
        GTEST_SKIP() << "needs root to run the job as another user";
    ASSERT_EQ(status, 0);
    const std::string log = OnlyLogOf(f);
    // Every copy belongs to kNobody. A group the user is in is kept with its setgid bit. A file
    // whose owner or group cannot follow loses its set-ID bits. The folder keeps 02775 even though
    // its group falls to kNobody.
    for (const auto& c : cases) {
        const struct stat copy = StatOf(f.Tgt(c.name));
        EXPECT_EQ(copy.st_uid, kNobody) << c.name;
        EXPECT_EQ(copy.st_gid, c.copiedGroup) << c.name;
        EXPECT_EQ(copy.st_mode & 07777, c.copied) << c.name << "\n" << log;
    }
    const std::string note = "NOTE\t" + Texts().Find("TXT00159");
    // Dropping root-setuid's bits is noted after its line in the log, while group-setgid, which
    // keeps everything, gets no note.
    EXPECT_TRUE(Contains(log, "\troot-setuid\r\n" + note.substr(0, note.find('%')))) << log;
    EXPECT_FALSE(Contains(log, "\tgroup-setgid\r\nNOTE")) << log;
}

TEST(CarriedAttributes, HardLinksStayLinksWithEveryThreadCountAndATestRunForeseesThem) {
    const struct {
        int threads;
        int verify;
        const char* exclude;  // a name left out, so another of the names copies first
    } cases[] = {{1, 0, ""}, {1, 1, ""}, {4, 0, ""}, {4, 1, ""}, {1, 1, "a.txt"}, {4, 1, "a.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, verify " + std::to_string(c.verify) + ", exclude " +
                     c.exclude);
        JobFixture f;
        f.settings.Recurse = 1;
        f.settings.Verify = c.verify;
        f.settings.CopyThreads = c.threads;
        // An empty exclude leaves the filter off.
        f.settings.FilterEnabled = *c.exclude != '\0' ? 1 : 0;
        f.settings.FilterExclude = c.exclude;
        std::filesystem::create_directories(f.Src("one"));
        std::filesystem::create_directories(f.Src("two"));
        // One 300 000-byte file with three more hard links spread over two folders, plus 40 files
        // that must stay single links.
        WriteFile(f.Src("one/a.txt"), std::string(300'000, 'a'));
        for (const char* name : {"one/b.txt", "two/c.txt", "two/d.txt"}) link(f.Src("one/a.txt").c_str(), f.Src(name).c_str());
        for (int i = 0; i < 40; ++i) WriteFile(f.Src("two/solo" + std::to_string(i)), "alone");

        // A test run comes first, then the real run on the same fixture. The body lines of both
        // logs must be identical, so the test run has to foresee the links just as the real run
        // handles them.
        f.settings.TestMode = 1;
        const JobResult test = f.Run();
        f.settings.TestMode = 0;
        const JobResult real = f.Run();

        // With a.txt excluded, three names remain: 3 + 40 = 43 copied files and a link count of 3
        // on the target. Otherwise it is 4 + 40 = 44 and a count of 4.
        const int names = *c.exclude != '\0' ? 3 : 4;
        EXPECT_EQ(real.counters.CopiedFiles, names + 40) << real.log;
        EXPECT_EQ(real.counters.FailedFiles, 0) << real.log;
        EXPECT_EQ(BodyLines(test.log), BodyLines(real.log));
        // two/c.txt is never excluded, so every other copied name must share its inode.
        const ino_t inode = StatOf(f.Tgt("two/c.txt")).st_ino;
        for (const char* name : {"one/b.txt", "two/c.txt", "two/d.txt"}) {
            EXPECT_EQ(StatOf(f.Tgt(name)).st_ino, inode) << name;
            EXPECT_EQ(StatOf(f.Tgt(name)).st_nlink, static_cast<nlink_t>(names)) << name;
            EXPECT_TRUE(ReadFile(f.Tgt(name)) == std::string(300'000, 'a')) << name;
        }
        // one/a.txt exists on the target only when the filter did not leave it out.
        EXPECT_EQ(std::filesystem::exists(f.Tgt("one/a.txt")), *c.exclude == '\0');
        EXPECT_EQ(StatOf(f.Tgt("two/solo0")).st_nlink, 1u);
    }
}

// FAT and exFAT sticks through FUSE: no hard links, no symbolic links, no no-replace rename, and
// names that differ only in case are one name.
TEST(CarriedAttributes, FatAndExfatSticksTakeFilesAndTellWhatTheyCannotHold) {
    // Each kind gets its own fixture. A kind that cannot be mounted is reported on standard output
    // and skipped with continue, so the other kind still runs.
    for (const FuseVolume::Kind kind : {FuseVolume::Kind::Fat, FuseVolume::Kind::Exfat}) {
        const bool fat = kind == FuseVolume::Kind::Fat;
        SCOPED_TRACE(fat ? "FAT" : "exFAT");
        JobFixture f;
        const FuseVolume volume(f.source.substr(0, f.source.rfind('/')), kind);
        if (!volume.mounted()) {
            std::printf("[  SKIPPED ] %s: %s\n", fat ? "FAT" : "exFAT", volume.reason().c_str());
            continue;
        }
        f.settings.Recurse = 1;
        f.settings.Verify = 1;
        f.settings.TargetPath = volume.path() + "/";
        const std::string target = volume.path();
        std::filesystem::create_directories(f.Src("photos"));
        WriteFile(f.Src("photos/img1.jpg"), "first picture");
        WriteFile(f.Src("photos/img2.jpg"), "second picture");
        // same.jpg is a hard link to img1.jpg; with no hard links on the target, it must arrive as
        // a separate copy with the same content.
        link(f.Src("photos/img1.jpg").c_str(), f.Src("photos/same.jpg").c_str());
        // Two names that differ only in case; the volume holds them as one name, so only one of
        // them can arrive.
        WriteFile(f.Src("Notes.txt"), "upper");
        WriteFile(f.Src("notes.txt"), "lower");
        symlink("photos", f.Src("to-photos").c_str());
        // An even number of seconds, which FAT's 2-second time steps can store exactly.
        SetTimes(f.Src("photos/img2.jpg"), Time(1'500'000'000, 0), Time(1'500'000'000, 0));

        f.settings.TestMode = 1;
        const JobResult test = f.Run();
        f.settings.TestMode = 0;
        const JobResult first = f.Run();

        EXPECT_EQ(ReadFile(target + "/photos/img1.jpg"), "first picture");
        EXPECT_EQ(ReadFile(target + "/photos/img2.jpg"), "second picture");
        EXPECT_EQ(StatOf(target + "/photos/img2.jpg").st_mtim.tv_sec, 1'500'000'000) << "a FAT time, to 2 s";
        EXPECT_EQ(ReadFile(target + "/photos/same.jpg"), "first picture") << "copied where it cannot be linked";
        // Which of the two names comes first is the folder's order and the threads' timing: the
        // first copied stays, the second fails, and a test run foresees one of them failing.
        const std::string clash = "ERROR\t" + Texts().Find("TXT00171") + "\r\n";
        // The OK line for Notes.txt tells whether it was copied first. The other name is then the
        // one that must fail, and notes.txt reads that first copy's content.
        const bool upperFirst = Contains(first.log, "\t5\tNotes.txt\r\n");  // its OK line
        const std::string failed = upperFirst ? "notes.txt" : "Notes.txt";
        EXPECT_EQ(ReadFile(target + "/notes.txt"), upperFirst ? "upper" : "lower");
        EXPECT_TRUE(Contains(first.log, "ERROR\t\t0\t" + failed + "\r\n") && Contains(first.log, clash))
            << first.log;
        // != holds when exactly one of the two names is foreseen to fail, since either order is
        // possible.
        EXPECT_TRUE(Contains(test.log, "ERROR\t\t0\tnotes.txt\r\n" + clash) !=
                    Contains(test.log, "ERROR\t\t0\tNotes.txt\r\n" + clash))
            << "a test run foresees the clash\n"
            << test.log;
        EXPECT_TRUE(Contains(first.log, "\tto-photos\r\nERROR\t")) << "the link is named, not left out";
        // Four copied: img1, img2, same.jpg and one of the two notes. Two failed: the other note
        // and the link to-photos.
        EXPECT_EQ(first.counters.CopiedFiles, 4) << first.log;
        EXPECT_EQ(first.counters.FailedFiles, 2) << first.log;

        // With "Replace existing files", into a folder of its own: the second name still never
        // replaces the copy the job just made under the first.
        bool upper = false;
        {
            // Takes f's settings but turns Overwrite on and recursion off. Only the top-level
            // entries run, the two notes and the link, into a fresh folder on the same volume.
            JobFixture g;
            g.settings = f.settings;
            g.settings.Overwrite = 1;
            g.settings.Recurse = 0;
            std::filesystem::create_directories(target + "/replace");
            g.settings.TargetPath = target + "/replace/";
            const JobResult replaced = g.Run();
            EXPECT_EQ(replaced.counters.FailedFiles, 2) << replaced.log;  // the link and one name
            upper = Contains(replaced.log, "\t5\tNotes.txt\r\n");
            EXPECT_EQ(ReadFile(target + "/replace/notes.txt"), upper ? "upper" : "lower") << replaced.log;
            EXPECT_TRUE(Contains(replaced.log, clash)) << replaced.log;
        }

        // Again without "Replace existing files": nothing is replaced, nothing is left behind.
        WriteFile(f.Src("photos/img1.jpg"), "changed picture");
        const JobResult again = f.Run();
        EXPECT_EQ(ReadFile(target + "/photos/img1.jpg"), "first picture");
        EXPECT_EQ(again.counters.CopiedFiles, 0) << again.log;
        // The volume holds exactly the first run's surviving entries and the one note in replace.
        // Neither the failed name nor the link leaves anything behind.
        EXPECT_EQ(TreeOf(target), (std::set<std::string>{"photos", "photos/img1.jpg", "photos/img2.jpg",
                                                         "photos/same.jpg", upperFirst ? "Notes.txt" : "notes.txt",
                                                         "replace", upper ? "replace/Notes.txt" : "replace/notes.txt"}));
    }
}

}  // namespace
}  // namespace vantrel::test
