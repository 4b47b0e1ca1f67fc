// Several files in flight must not change what a job does: the same files, the same log in the
// same order, the same counts as one file at a time, also with failures and with a cancel.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "file_helpers.h"
#include "job_runner.h"
#include "platform/file_copy.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// A tree with files of many sizes in nested folders, some of which cannot be copied: files
// that exist in the target (without overwrite) and a folder blocked by a link.
void MakeTree(JobFixture& f) {
    for (int folder = 0; folder < 6; ++folder) {
        const std::string path = "f" + std::to_string(folder) + (folder % 2 ? "/inner" : "");
        std::filesystem::create_directories(f.Src(path));
        for (int i = 0; i < 40; ++i) {
            const std::size_t size = static_cast<std::size_t>((i * 7919 + folder * 104729) % 300'000);
            WriteFile(f.Src(path + "/file" + std::to_string(i) + ".bin"),
                      std::string(size, static_cast<char>('a' + i % 26)));
        }
    }
    WriteFile(f.Src("big.bin"), std::string(24 << 20, 'B'));
    std::filesystem::create_directories(f.Src("blocked"));
    WriteFile(f.Src("blocked/x.txt"), "x");
}

void PrepareTarget(JobFixture& f) {
    std::filesystem::remove_all(f.target);
    std::filesystem::create_directories(f.Tgt("f2"));
    WriteFile(f.Tgt("f2/file3.bin"), "already here");
    WriteFile(f.Tgt("f2/file17.bin"), "already here");
    std::filesystem::create_directories(f.target + "/../elsewhere");
    symlink("../elsewhere", f.Tgt("blocked").c_str());
}

// Every entry of a tree with its content (files) or link text.
std::map<std::string, std::string> ContentsOf(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& entry : TreeOf(folder)) {
        const std::string path = folder + "/" + entry;
        const struct stat st = StatOf(path);
        contents[entry] = S_ISREG(st.st_mode) ? ReadFile(path) : S_ISLNK(st.st_mode) ? "link" : "folder";
    }
    return contents;
}

TEST(ParallelCopy, SameFilesLogAndCountsAsOneAtATime) {
    for (const int verify : {0, 1}) {
        JobFixture f;
        MakeTree(f);
        f.settings.Recurse = 1;
        f.settings.Verify = verify;
        std::map<int, JobResult> results;
        std::map<int, std::map<std::string, std::string>> trees;
        for (const int threads : {1, 4}) {
            PrepareTarget(f);
            f.settings.CopyThreads = threads;
            results[threads] = f.Run();
            trees[threads] = ContentsOf(f.target);
        }
        const auto body = [](const std::string& log) {
            const auto lines = LogLines(log);
            // From the column titles to the summary: the dates of start and end differ.
            return std::vector<std::string>(lines.begin() + 8, lines.end() - 2);
        };
        EXPECT_EQ(body(results[4].log), body(results[1].log)) << "verify " << verify;
        EXPECT_EQ(trees[4], trees[1]);
        for (const auto& [field, one, four] :
             {std::tuple{"copied", results[1].counters.CopiedFiles, results[4].counters.CopiedFiles},
              std::tuple{"bytes", results[1].counters.CopiedBytes, results[4].counters.CopiedBytes},
              std::tuple{"failed", results[1].counters.FailedFiles, results[4].counters.FailedFiles},
              std::tuple{"folders", results[1].counters.FailedFolders, results[4].counters.FailedFolders},
              std::tuple{"processed", results[1].counters.ProcessedBytes,
                         results[4].counters.ProcessedBytes}}) {
            EXPECT_EQ(one, four) << field;
        }
        EXPECT_EQ(results[4].counters.FailedFiles, 3) << "two that exist, and the blocked folder's file";
        EXPECT_EQ(results[4].counters.FailedFolders, 1);
    }
}

TEST(ParallelCopy, ACancelKeepsEveryLoggedCopyAndLeavesNothingHalfDone) {
    JobFixture f;
    MakeTree(f);
    f.settings.Recurse = 1;
    f.settings.Overwrite = 1;
    f.settings.CopyThreads = 4;
    PrepareTarget(f);
    std::atomic<int> chunks{0};
    f.cancelAtChunk = [&](std::uint64_t) { return ++chunks == 60; };  // in the middle of the copy pass
    const JobResult result = f.Run();
    ASSERT_TRUE(result.cancelled);
    EXPECT_TRUE(Contains(result.log, "\r\n" + Texts().Find("TXT00116") + "\r\n"));
    // Every file logged OK is there with its source's content; every file there (but the two
    // that were there before) was logged OK; no temporary copy is left.
    std::string folder;
    std::set<std::string> loggedOk;
    for (const std::string& line : LogLines(result.log)) {
        if (line.rfind(f.source, 0) == 0)
            folder = line.size() > f.source.size() ? line.substr(f.source.size() + 1) + "/" : "";
        if (line.rfind("OK\t", 0) == 0)
            loggedOk.insert(folder + line.substr(line.rfind('\t') + 1));
    }
    EXPECT_FALSE(loggedOk.empty());
    for (const std::string& file : loggedOk) EXPECT_EQ(ReadFile(f.Tgt(file)), ReadFile(f.Src(file))) << file;
    // The two that were there: replaced by their source where logged OK, else as they were.
    for (const std::string file : {"f2/file3.bin", "f2/file17.bin"}) {
        if (loggedOk.count(file) == 0)
            EXPECT_EQ(ReadFile(f.Tgt(file)), "already here") << file;
    }
    // Nothing outside the target was written through the link where a folder belongs.
    EXPECT_TRUE(TreeOf(f.target + "/../elsewhere").empty());
    for (const std::string& entry : TreeOf(f.target)) {
        if (S_ISREG(StatOf(f.Tgt(entry)).st_mode) && entry != "f2/file3.bin" && entry != "f2/file17.bin") {
            EXPECT_EQ(loggedOk.count(entry), 1u) << entry << " is there but was not logged";
        }
        EXPECT_FALSE(platform::IsTemporaryName(entry.substr(entry.rfind('/') + 1))) << entry;
    }
    EXPECT_EQ(static_cast<std::int64_t>(loggedOk.size()), result.counters.CopiedFiles);
}

}  // namespace
