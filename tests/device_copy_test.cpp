// Device jobs against the folder-backed test device: the same worker, log and events as a
// folder job, with the device's dates, second-transfer verification and injected faults.

#include <gtest/gtest.h>

#include "component_support.h"
#include "device/component_files.h"
#include "device/mtp_binding.h"
#include "engine/device_copy.h"
#include "engine/job_start.h"
#include "file_helpers.h"
#include "job_runner.h"
#include "volumes.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Devices described by folders, served by the test device component, which the job loads as
// the program does: written into its temporary folder as "MTP2".
class DeviceJob {
  public:
    // Each DeviceJob points the test device component at its own source folder through
    // VANTREL_TEST_DEVICES before any job runs. It then writes the component copies and gives the
    // job copy 2. The destructor clears the variable, so later tests see no stale folder.
    DeviceJob() {
        devices = job.source;  // the fixture's source folder holds the device descriptions
        setenv("VANTREL_TEST_DEVICES", devices.c_str(), 1);
        device::ComponentImage image;
        std::string error;
        EXPECT_TRUE(device::ReadComponentImage(VANTREL_TEST_DEVICE_COMPONENT, &image, &error)) << error;
        EXPECT_TRUE(components.Create(image, &error)) << error;
        job.componentFile = components.File(2);
        job.settings.DeviceName = "Phone";
    }
    ~DeviceJob() { unsetenv("VANTREL_TEST_DEVICES"); }

    // A file on the device "Phone", at a device path such as "/DCIM/Camera/a.jpg".
    void DeviceFile(const std::string& devicePath, const std::string& content,
                    time_t modified = 1'600'000'000) {
        // For "/DCIM/a.jpg" this writes <devices>/Phone/DCIM/a.jpg after making its parent
        // folders. Both file times are set to modified, which is 1,600,000,000 unless given, so
        // dates stay fixed between runs.
        const std::string path = devices + "/Phone" + devicePath;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        WriteFile(path, content);
        SetTimes(path, Time(modified, 0), Time(modified, 0));
    }
    void DeviceFolder(const std::string& devicePath) {
        std::filesystem::create_directories(devices + "/Phone" + devicePath);
    }
    // Fault lines are appended to Phone.faults, so several faults can be set on one device before
    // a run.
    void Fault(const std::string& line) {
        std::ofstream(devices + "/Phone.faults", std::ios::app) << line << "\n";
    }

    // PrepareDeviceJob must accept the settings, and whether it fell back is not checked. One
    // DeviceJob may run more than once, and each run meets the target that the previous run left.
    JobResult Run(const std::string& devicePath, bool copyFolder = false, int cancelAtEvent = -1) {
        job.settings.DevicePath = devicePath;
        bool fellBack = false;
        EXPECT_EQ(engine::PrepareDeviceJob(job.settings, copyFolder, &fellBack), engine::JobStartCheck::Ok);
        return job.Run(cancelAtEvent);
    }

    // Declared before job, so the component copies are made before the job fixture and are
    // destroyed after it.
    device::ComponentCopies components;  // made as the program makes them
    JobFixture job;
    std::string devices;
};

TEST(DeviceCopy, CopyModesRecurseAndARepeatedPathText) {
    struct Case {
        bool copyFolder;
        int recurse;
        std::set<std::string> expected;
    };
    // With copyFolder false, the contents of /DCIM/ land directly in the target; with true, the
    // folder DCIM itself is made there first. Recurse 0 copies only the folder's own files, so no
    // subfolder appears at all.
    const Case cases[] = {
        {false, 1, {"a.jpg", "Camera", "Camera/b.jpg", "Old", "Old/DCIM", "Old/DCIM/c.jpg"}},
        {false, 0, {"a.jpg"}},
        {true,
         1,
         {"DCIM", "DCIM/a.jpg", "DCIM/Camera", "DCIM/Camera/b.jpg", "DCIM/Old", "DCIM/Old/DCIM",
          "DCIM/Old/DCIM/c.jpg"}},
        {true, 0, {"DCIM", "DCIM/a.jpg"}},
    };
    for (const Case& c : cases) {
        DeviceJob d;
        d.DeviceFile("/DCIM/a.jpg", "aa");
        d.DeviceFile("/DCIM/Camera/b.jpg", "bbb");
        d.DeviceFile("/DCIM/Old/DCIM/c.jpg", "cccc");  // holds the text of the device path again
        d.job.settings.Recurse = c.recurse;
        const JobResult result = d.Run("/DCIM/", c.copyFolder);
        EXPECT_EQ(TreeOf(d.job.target), c.expected) << c.copyFolder << c.recurse << result.log;
        EXPECT_TRUE(Contains(result.log, "Source: Phone/DCIM/\r\n"));
        // The log opens each folder with a blank line and its device path, then its status lines.
        // The nested /DCIM/Old/DCIM/ gets its own heading only when recursing, which shows that
        // its repeated text is not taken for the top folder.
        EXPECT_TRUE(Contains(result.log, "\r\n\r\n/DCIM/\r\nOK\t"));
        EXPECT_EQ(Contains(result.log, "\r\n\r\n/DCIM/Old/DCIM/\r\n"), c.recurse == 1);
    }
}

TEST(DeviceCopy, OverwriteOnAndOff) {
    // With Overwrite 0, an existing target file is an error logged as File exists and keeps its
    // content; with 1 it is replaced. The test run comes first on the same target and must report
    // the same count and error without writing anything.
    for (const int overwrite : {0, 1}) {
        DeviceJob d;
        d.DeviceFile("/DCIM/a.jpg", "from the device");
        WriteFile(d.job.Tgt("a.jpg"), "already here");
        d.job.settings.Overwrite = overwrite;
        // A test run foresees what the real run meets.
        d.job.settings.TestMode = 1;
        const JobResult test = d.Run("/DCIM/");
        EXPECT_EQ(test.counters.CopiedFiles, overwrite);
        EXPECT_EQ(Contains(test.log, "ERROR\t\t0\ta.jpg\r\nERROR\tFile exists\r\n"), overwrite == 0)
            << test.log;
        d.job.settings.TestMode = 0;
        const JobResult result = d.Run("/DCIM/");
        EXPECT_EQ(ReadFile(d.job.Tgt("a.jpg")), overwrite ? "from the device" : "already here");
        EXPECT_EQ(result.counters.CopiedFiles, overwrite);
        EXPECT_EQ(Contains(result.log, "ERROR\t\t0\ta.jpg\r\nERROR\tFile exists\r\n"), overwrite == 0);
        EXPECT_EQ(TreeOf(d.job.target), (std::set<std::string>{"a.jpg"}));
    }
}

// A repeat backup replaces a changed photo, never a link or a FIFO that holds its name.
TEST(DeviceCopy, ChangedOnlyNeverReplacesALinkOrFifoByAPhoto) {
    DeviceJob d;
    d.DeviceFile("/DCIM/a.jpg", "from the device");
    d.DeviceFile("/DCIM/b.jpg", "changed on the device");
    d.DeviceFile("/DCIM/c.jpg", "photo c");
    std::filesystem::create_symlink("elsewhere.jpg", d.job.Tgt("a.jpg"));
    WriteFile(d.job.Tgt("b.jpg"), "earlier");
    mkfifo(d.job.Tgt("c.jpg").c_str(), 0644);
    d.job.settings.ChangedOnly = 1;
    // The test run comes first, so the real run meets the same unchanged target. Both runs count
    // a.jpg and c.jpg as failed, while b.jpg, an ordinary file, is replaced by the real run.
    for (const int testMode : {1, 0}) {
        d.job.settings.TestMode = testMode;
        const JobResult result = d.Run("/DCIM/");
        EXPECT_EQ(result.counters.FailedFiles, 2) << result.log;
        EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\ta.jpg\r\nERROR\tFile exists\r\n")) << result.log;
        EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tc.jpg\r\nERROR\tFile exists\r\n")) << result.log;
    }
    // The link and the FIFO keep their file types, so neither was followed nor replaced.
    EXPECT_TRUE(S_ISLNK(StatOf(d.job.Tgt("a.jpg")).st_mode));
    EXPECT_TRUE(S_ISFIFO(StatOf(d.job.Tgt("c.jpg")).st_mode));
    EXPECT_EQ(ReadFile(d.job.Tgt("b.jpg")), "changed on the device");
    EXPECT_EQ(TreeOf(d.job.target), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST(DeviceCopy, ReceivedFilesGetTheBitsOfANewFile) {
    // With umask 022 a received file gets 0644, and with 077 it gets 0600. The old umask is
    // restored right after the run, so later tests are not affected.
    for (const mode_t mask : {022, 077}) {
        DeviceJob d;
        d.DeviceFile("/DCIM/a.jpg", "photo");
        const mode_t before = umask(mask);
        const JobResult result = d.Run("/DCIM/");
        umask(before);
        EXPECT_EQ(result.counters.CopiedFiles, 1) << result.log;
        EXPECT_EQ(StatOf(d.job.Tgt("a.jpg")).st_mode & 0777, 0666u & ~mask)
            << "not the 0600 of a temporary file";
    }
}

TEST(DeviceCopy, VerificationPassesAndFails) {
    DeviceJob d;
    d.job.settings.Verify = 1;
    d.job.settings.Overwrite = 1;
    d.DeviceFile("/DCIM/good.jpg", "good");
    d.DeviceFile("/DCIM/flaky.jpg", "flaky new");
    WriteFile(d.job.Tgt("flaky.jpg"), "earlier flaky");
    // The fault makes the second transfer of flaky.jpg differ from the first, so verification
    // rejects that file while good.jpg passes.
    d.Fault("second-differs /DCIM/flaky.jpg");
    d.job.sortPhysically = true;
    const JobResult result = d.Run("/DCIM/");
    EXPECT_EQ(ReadFile(d.job.Tgt("good.jpg")), "good");
    EXPECT_EQ(ReadFile(d.job.Tgt("flaky.jpg")), "earlier flaky")
        << "a copy that failed verification replaced the target";
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\tflaky.jpg\r\nERROR\t" + Texts().Find("TXT00221") + "\r\n"));
    EXPECT_EQ(result.counters.CopiedFiles, 1);
    EXPECT_EQ(TreeOf(d.job.target), (std::set<std::string>{"good.jpg", "flaky.jpg"}));
    // The temporary file used for verification is gone once the job ends.
    EXPECT_FALSE(std::filesystem::exists(d.job.temp + "MtpHashFile.tmp"));
}

TEST(DeviceCopy, ATransferFailingMidJob) {
    DeviceJob d;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) d.DeviceFile(std::string("/DCIM/") + name, name);
    // The device answers one receive and fails every later one, so only 1.jpg arrives, and 2.jpg
    // and 3.jpg each log a transfer error.
    d.Fault("receive-after 1");
    d.job.sortPhysically = true;
    const JobResult result = d.Run("/DCIM/");
    EXPECT_EQ(TreeOf(d.job.target), (std::set<std::string>{"1.jpg"}));
    EXPECT_TRUE(Contains(result.log,
                         "ERROR\t\t0\t2.jpg\r\nERROR\ttransfer failed: the device stopped answering\r\n"));
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\t3.jpg\r\nERROR\ttransfer failed"));
    EXPECT_EQ(result.counters.CopiedFiles, 1);
    EXPECT_EQ(result.counters.FailedFiles, 2);
}

TEST(DeviceCopy, ADeviceThatCannotBeOpenedCopiesNothingAndSaysWhy) {
    DeviceJob d;
    d.DeviceFile("/DCIM/a.jpg", "a");
    // With every open refused, the job still ends with a failed folder, a totals line of zero and
    // a final finished event.
    d.Fault("open");
    const JobResult result = d.Run("/DCIM/");
    EXPECT_TRUE(TreeOf(d.job.target).empty());
    // Not a job that ends as if all were well: the device folder's line, then why.
    EXPECT_TRUE(Contains(result.log, "\r\n\r\n/DCIM/\r\nERROR\tthe device is locked\r\n")) << result.log;
    EXPECT_EQ(result.counters.FailedFolders, 1);
    EXPECT_TRUE(Contains(result.log, ": 0 Files, 0 Bytes\r\n"));
    EXPECT_TRUE(result.events.back().finished);
}

TEST(DeviceCopy, AFolderThatCannotBeListedIsAnErrorThatFailsTheJob) {
    DeviceJob d;
    d.job.settings.Recurse = 1;
    d.DeviceFile("/DCIM/a.jpg", "a");
    d.DeviceFile("/DCIM/Locked/b.jpg", "b");
    d.DeviceFile("/DCIM/Locked/Deeper/c.jpg", "c");
    // Only /DCIM/Locked/ fails to list, so Deeper below it is never found, while the top folder's
    // a.jpg is still copied.
    d.Fault("list /DCIM/Locked/");
    const JobResult result = d.Run("/DCIM/");
    // Its folder is still made, and its line is followed by the device's reason.
    EXPECT_EQ(TreeOf(d.job.target), (std::set<std::string>{"a.jpg", "Locked"}));
    EXPECT_TRUE(Contains(result.log, "\r\n\r\n/DCIM/Locked/\r\nERROR\tthe folder cannot be listed\r\n"))
        << result.log;
    EXPECT_EQ(result.counters.FailedFolders, 1);
    EXPECT_EQ(result.counters.CopiedFiles, 1);
}

// The device could not be opened for the scan, but for the copy: the folder's own files come,
// and the log says that its subfolders, never found, are missing.
TEST(DeviceCopy, ADeviceThatCannotBeOpenedForTheScanLosesNoSubfolderSilently) {
    DeviceJob d;
    d.job.settings.Recurse = 1;
    d.DeviceFile("/DCIM/a.jpg", "a");
    d.DeviceFile("/DCIM/Camera/b.jpg", "b");
    d.Fault("open-first");
    const JobResult result = d.Run("/DCIM/");
    EXPECT_EQ(ReadFile(d.job.Tgt("a.jpg")), "a");
    EXPECT_TRUE(Contains(result.log, "\r\n\r\n/DCIM/\r\nERROR\tthe device is locked\r\n")) << result.log;
    EXPECT_EQ(result.counters.FailedFolders, 1);
    EXPECT_EQ(result.counters.CopiedFiles, 1);
}

TEST(DeviceCopy, AFolderThatCannotBeMadeNamesEachFileItWouldHaveReceived) {
    DeviceJob d;
    d.job.settings.Recurse = 1;
    d.DeviceFile("/DCIM/a.jpg", "a");
    d.DeviceFile("/DCIM/Camera/b.jpg", "b");
    d.DeviceFile("/DCIM/Camera/c.jpg", "c");
    // A plain file named Camera stands where the folder must be made. The folder fails, each of
    // its two files is logged with the same reason, and the blocking file is left as it was.
    WriteFile(d.job.Tgt("Camera"), "a file where the folder belongs");
    d.job.sortPhysically = true;
    const JobResult result = d.Run("/DCIM/");
    const std::string reason = "ERROR\t" + Texts().Find("TXT00167") + "\r\n";
    EXPECT_TRUE(Contains(result.log, "\r\n/DCIM/Camera/\r\n" + reason + "ERROR\t\t0\tb.jpg\r\n" + reason +
                                         "ERROR\t\t0\tc.jpg\r\n" + reason))
        << result.log;
    EXPECT_EQ(result.counters.FailedFiles, 2);
    EXPECT_EQ(result.counters.FailedFolders, 1);
    EXPECT_EQ(result.counters.CopiedFiles, 1);
    EXPECT_EQ(ReadFile(d.job.Tgt("Camera")), "a file where the folder belongs");
}

TEST(DeviceCopy, TestRunReceivesNothingAndWritesNothingWithSizesOf64Bits) {
    DeviceJob d;
    d.job.settings.TestMode = 1;
    d.job.settings.Recurse = 1;
    d.DeviceFile("/DCIM/movie.mp4", "");
    d.DeviceFile("/DCIM/Sub/small.jpg", "12345");
    d.Fault("size /DCIM/movie.mp4 5000000000");  // 4.66 GiB; the test device need not hold it
    d.Fault("receive-after 0");                  // any receive would fail and show in the log
    const JobResult result = d.Run("/DCIM/");
    EXPECT_TRUE(TreeOf(d.job.target).empty());
    // The total is 5,000,000,000 bytes plus the 5 of small.jpg, beyond 32 bits. In a test run the
    // copied bytes equal the total although nothing is received, and the first event shows
    // 5,000,000,005 / 2^30 ≈ 4.66 GB.
    EXPECT_EQ(result.counters.TotalBytes, 5'000'000'005);
    EXPECT_EQ(result.counters.CopiedBytes, 5'000'000'005);
    EXPECT_TRUE(Contains(result.log, "\t5000000000\tmovie.mp4\r\n"));
    EXPECT_TRUE(Contains(result.log, ": 2 Files, 5000000005 Bytes\r\n"));
    EXPECT_FALSE(Contains(result.log, "ERROR"));
    EXPECT_EQ(result.events[0].text, Texts().Find("TXT00114") + ": 2 (4.66 GB)");
}

TEST(DeviceCopy, CancelInTheCopyPass) {
    DeviceJob d;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"})
        d.DeviceFile(std::string("/DCIM/") + name, name);
    d.job.sortPhysically = true;
    // Events: totals, folder, then per file its name, per cent and status. Cancel on the
    // second file's name: that file is still copied, the rest are not.
    const JobResult result = d.Run("/DCIM/", false, 6);
    // Only 1.jpg and 2.jpg arrive, and the cancel text follows 2.jpg's line in the log.
    EXPECT_EQ(TreeOf(d.job.target), (std::set<std::string>{"1.jpg", "2.jpg"}));
    EXPECT_TRUE(Contains(result.log, "\t2.jpg\r\n" + Texts().Find("TXT00116") + "\r\n\r\n"));
    EXPECT_TRUE(result.cancelled);
}

TEST(DeviceCopy, DatesAcrossADaylightSavingChangeLandOnTheRightHour) {
    // The inner block ends the DeviceJob, which clears its variable, before TZ is restored to what
    // it was.
    const char* oldTz = getenv("TZ");
    const std::string savedTz = oldTz != nullptr ? oldTz : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    {
        DeviceJob d;
        d.DeviceFile("/DCIM/summer.jpg", "s");
        d.DeviceFile("/DCIM/winter.jpg", "w");
        // The device says 12:00 on its clock, summer and winter (local wall-clock seconds).
        d.Fault("date /DCIM/summer.jpg " + std::to_string(1'721'044'800));  // 2024-07-15 12:00:00
        d.Fault("date /DCIM/winter.jpg " + std::to_string(1'705'320'000));  // 2024-01-15 12:00:00
        const JobResult result = d.Run("/DCIM/");
        // Berlin is UTC+2 in July and UTC+1 in January, whenever the copy is made.
        EXPECT_EQ(StatOf(d.job.Tgt("summer.jpg")).st_mtim.tv_sec, 1'721'044'800 - 7'200);
        EXPECT_EQ(StatOf(d.job.Tgt("winter.jpg")).st_mtim.tv_sec, 1'705'320'000 - 3'600);
        EXPECT_TRUE(Contains(result.log, "OK\t2024.07.15 12:00:00\t1\tsummer.jpg\r\n"));
        EXPECT_TRUE(Contains(result.log, "OK\t2024.01.15 12:00:00\t1\twinter.jpg\r\n"));
    }
    if (oldTz != nullptr)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DeviceCopy, NamesThatCouldLeaveTheTargetAreRefused) {
    DeviceJob d;
    d.job.settings.Recurse = 1;
    d.DeviceFile("/DCIM/ok.jpg", "ok");
    d.DeviceFile("/DCIM/evil.jpg", "evil");
    d.DeviceFolder("/DCIM/sub");
    // These faults make the device report one name that climbs out of the target and one that adds
    // a path level. Both are refused and logged, and nothing is written outside the target.
    d.Fault("name /DCIM/evil.jpg ../../escaped.jpg");
    d.Fault("name /DCIM/sub a/b");
    const JobResult result = d.Run("/DCIM/");
    EXPECT_EQ(TreeOf(d.job.target), (std::set<std::string>{"ok.jpg"}));
    EXPECT_FALSE(std::filesystem::exists(d.job.target + "/../../escaped.jpg"));
    EXPECT_TRUE(
        Contains(result.log, "ERROR\t\t0\t../../escaped.jpg\r\nERROR\t" + Texts().Find("TXT00165") + "\r\n"));
    EXPECT_TRUE(Contains(result.log, "ERROR\t\t0\ta/b\r\n"));
    // An empty name, a dot, two dots, a slash or an embedded NUL make a name unsafe; the length 3
    // keeps the NUL in the string. A name that merely starts with two dots is allowed.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
        EXPECT_TRUE(engine::IsUnsafeDeviceName(bad)) << bad;
    }
    EXPECT_FALSE(engine::IsUnsafeDeviceName("..hidden"));
}

TEST(DeviceComponent, TheLibmtpComponentLoadsAndReportsNoDevice) {
    device::MtpComponent mtp;
    std::string error;
    // The libmtp-based component loads but finds no device: ExamineMTP returns nonzero and
    // NextMTPEntry returns 0. Each later call on handle 17 fails, and OpenMTP leaves an error
    // text.
    ASSERT_TRUE(mtp.Load(VANTREL_MTP_COMPONENT, &error)) << error;
    device::MtpBuffers buffers;
    EXPECT_NE(mtp.ExamineMTP(buffers.ErrorOutput), 0);
    EXPECT_EQ(mtp.NextMTPEntry(buffers.ErrorOutput), 0) << "no MTP device can be attached to this machine";
    mtp.FinishMTP(buffers.ErrorOutput);
    EXPECT_EQ(mtp.OpenMTP(17, "Phone", buffers.ErrorOutput), 0);
    EXPECT_FALSE(buffers.ErrorText().empty());
    EXPECT_EQ(mtp.SetMTPDirectory(17, "/DCIM/", buffers.ErrorOutput), 0);
    EXPECT_EQ(mtp.ReceiveMTPFile(17, "/DCIM/a.jpg", "/tmp/never", buffers.ErrorOutput), 0);
}

TEST(DeviceComponent, ALibraryWithoutTheFunctionsDoesNotLoad) {
    device::MtpComponent mtp;
    std::string error;
    // A library without ExamineMTP is refused with an error naming that function, as is a missing
    // file, and the component stays unloaded after both.
    EXPECT_FALSE(mtp.Load(std::string(VANTREL_COMPONENT_DIR) + "/libvantrel_mtp_lock.so", &error));
    EXPECT_EQ(error, "the device component lacks the function ExamineMTP");
    EXPECT_FALSE(mtp.Load("/nonexistent/MTP2.so", &error));
    EXPECT_FALSE(mtp.loaded());
    // The worker ends the job and says why when its copy cannot be loaded.
    DeviceJob d;
    // A job given a component file that does not exist records componentError, logs the failure
    // under the top folder and counts it as a failed folder.
    d.job.componentFile = "/nonexistent/MTP2.so";
    const JobResult result = d.Run("/DCIM/");
    EXPECT_FALSE(d.job.componentError.empty());
    EXPECT_EQ(result.counters.FailedFolders, 1) << "a failed job, never an empty success";
    EXPECT_TRUE(
        Contains(result.log, "\r\n/DCIM/\r\nERROR\t" + std::string(engine::kComponentLoadFailure) + ": "))
        << result.log;
}

TEST(DeviceComponent, TwoLoadedCopiesKeepSeparateState) {
    DeviceJob d;
    d.DeviceFile("/DCIM/a.jpg", "a");
    device::MtpComponent first, second;
    std::string error;
    ASSERT_TRUE(first.Load(d.components.File(1), &error)) << error;
    ASSERT_TRUE(second.Load(d.components.File(2), &error)) << error;
    device::MtpBuffers buffers;
    // Handle 16, opened in the first copy, is valid there but unknown to the second, so each
    // loaded copy keeps its own device state.
    ASSERT_NE(first.OpenMTP(16, "Phone", buffers.ErrorOutput), 0);
    EXPECT_NE(first.SetMTPDirectory(16, "/DCIM/", buffers.ErrorOutput), 0);
    EXPECT_EQ(second.SetMTPDirectory(16, "/DCIM/", buffers.ErrorOutput), 0)
        << "the second copy saw the first's device";
}

}  // namespace

namespace {

TEST(DeviceComponent, DevicesOfOneNameGetDistinctNames) {
    using vantrel::component::DeviceIdentity;
    using vantrel::component::DistinctDeviceNames;
    struct Case {
        std::vector<DeviceIdentity> devices;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{{"Pixel 7", "A1", "USB 1-2"}}, {"Pixel 7"}},
        {{{"Pixel 7", "A1", "USB 1-2"}, {"Galaxy", "B2", "USB 1-3"}}, {"Pixel 7", "Galaxy"}},
        {{{"Pixel 7", "A1", "USB 1-2"}, {"Pixel 7", "B2", "USB 1-3"}}, {"Pixel 7 A1", "Pixel 7 B2"}},
        {{{"Camera", "", "USB 1-2"}, {"Camera", "", "USB 2-1"}}, {"Camera (USB 1-2)", "Camera (USB 2-1)"}},
        {{{"Camera", "S", "USB 1-2"}, {"Camera", "S", "USB 2-1"}},
         {"Camera S (USB 1-2)", "Camera S (USB 2-1)"}},
        {{{"Odd/Name\n", "", "USB 1-2"}}, {"Odd-Name-"}},
    };
    for (const Case& c : cases) EXPECT_EQ(DistinctDeviceNames(c.devices), c.names);
}

// A phone folder holds IMG.JPG and img.jpg; the target (exFAT, FAT) does not tell them apart.
// With "Replace existing files" or "only new and changed files" the second never replaces the
// first: one is copied, the other fails and says why, as a test run foresees. And a repeat
// backup takes a photo for unchanged only under its own spelling.
TEST(DeviceCopy, NamesThatDifferOnlyInCaseOntoACaseFoldingTarget) {
    for (const FuseVolume::Kind kind : {FuseVolume::Kind::Exfat, FuseVolume::Kind::Fat}) {
        for (const bool changedOnly : {false, true}) {
            SCOPED_TRACE(std::string(kind == FuseVolume::Kind::Fat ? "FAT" : "exFAT") +
                         (changedOnly ? ", changed only" : ", replacing"));
            DeviceJob d;
            // The case-folding volume is mounted in the folder that holds the source folder, and
            // the job uses it as its target.
            const FuseVolume volume(d.job.source.substr(0, d.job.source.rfind('/')), kind);
            ASSERT_TRUE(volume.mounted()) << volume.reason();
            d.DeviceFile("/DCIM/IMG.JPG", "upper case");
            d.DeviceFile("/DCIM/img.jpg", "lower case");
            d.job.settings.TargetPath = volume.path() + "/";
            d.job.settings.Overwrite = changedOnly ? 0 : 1;
            d.job.settings.ChangedOnly = changedOnly ? 1 : 0;
            // Both runs must report the clash between IMG.JPG and img.jpg, and the real run copies
            // one and fails the other.
            const std::string clash = "ERROR\t" + Texts().Find("TXT00171") + "\r\n";
            d.job.settings.TestMode = 1;
            const JobResult test = d.Run("/DCIM/");
            EXPECT_TRUE(Contains(test.log, clash)) << test.log;
            d.job.settings.TestMode = 0;
            const JobResult result = d.Run("/DCIM/");
            EXPECT_EQ(result.counters.CopiedFiles, 1) << result.log;
            EXPECT_EQ(result.counters.FailedFiles, 1) << result.log;
            EXPECT_TRUE(Contains(result.log, clash)) << result.log;
            // Both contents are 10 bytes long, so a successful IMG.JPG line shows size 10 and no
            // following ERROR. The spelling copied first decides what img.jpg contains when read
            // through the folding volume.
            const bool upperFirst = Contains(result.log, "\tIMG.JPG\r\nERROR") == false &&
                                    Contains(result.log, "\t10\tIMG.JPG\r\n");
            EXPECT_EQ(ReadFile(volume.path() + "/img.jpg"), upperFirst ? "upper case" : "lower case");
        }
    }
    // The backup holds a.jpg; the phone has A.JPG of the same size and date: not the same entry.
    DeviceJob d;
    const FuseVolume volume(d.job.source.substr(0, d.job.source.rfind('/')), FuseVolume::Kind::Exfat);
    ASSERT_TRUE(volume.mounted()) << volume.reason();
    d.DeviceFile("/DCIM/A.JPG", "the photo", 1'600'000'000);
    WriteFile(volume.path() + "/a.jpg", "the photo");
    SetTimes(volume.path() + "/a.jpg", Time(1'600'000'000, 0), Time(1'600'000'000, 0));
    d.job.settings.TargetPath = volume.path() + "/";
    d.job.settings.ChangedOnly = 1;
    // The existing a.jpg matches A.JPG in size and date but not in spelling, so the first run
    // copies it rather than logging SAME. That leaves the phone's spelling A.JPG with its date,
    // and only the second run finds it unchanged.
    const JobResult first = d.Run("/DCIM/");
    EXPECT_TRUE(Contains(first.log, "\r\nOK\t") && !Contains(first.log, "\r\nSAME\t")) << first.log;
    EXPECT_EQ(TreeOf(volume.path()), std::set<std::string>{"A.JPG"});
    EXPECT_EQ(StatOf(volume.path() + "/A.JPG").st_mtime, 1'600'000'000) << "the photo's date";
    const JobResult again = d.Run("/DCIM/");
    EXPECT_TRUE(Contains(again.log, "\r\nSAME\t")) << again.log;
}

}  // namespace
