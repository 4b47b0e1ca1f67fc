// The libmtp component against the real libmtp speaking USB to emulated phones, through the
// real vantrel executable and the component it carries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "device/component_files.h"
#include "device/file_browser_address.h"
#include "device/mtp_binding.h"
#include "file_helpers.h"
#include "job_runner.h"
#include "phone/emulated_phones.h"
#include "program_run.h"

using namespace vantrel::test;
using namespace vantrel::test::phone;

namespace {

// Sets a host file's modification time so that the phone shows this wall-clock time.
void SetPhoneClock(const std::string& path, int year, int month, int day, int hour, int minute) {
    struct tm wall {};
    wall.tm_year = year - 1900, wall.tm_mon = month - 1, wall.tm_mday = day;
    wall.tm_hour = hour, wall.tm_min = minute;
    const timespec t = Time(timegm(&wall), 0);
    SetTimes(path, t, t);
}

time_t ModifiedAt(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Paths below `folder` with a name that starts with a dot: what a job must never leave behind.
std::vector<std::string> HiddenEntries(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const std::string& path : TreeOf(folder)) {
        if (path[0] == '.' || Contains(path, "/."))
            hidden.push_back(path);
    }
    return hidden;
}

// The regular files below `folder`, hidden ones included: a killed job may leave its empty work
// folder (a later job removes it), never data.
std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    for (const std::string& path : TreeOf(folder)) {
        struct stat st {};
        if (lstat((folder + "/" + path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            files.insert(path);
    }
    return files;
}

class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = getenv("TZ"))
            saved_ = old, had_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        had_ ? setenv("TZ", saved_.c_str(), 1) : unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

class PhoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(phones.Ready(&why)) << why;
        storage = folder.path() + "/phone";
        target = folder.path() + "/target";
        std::filesystem::create_directories(storage + "/DCIM/Camera");
        std::filesystem::create_directories(target);
        WriteFile(storage + "/DCIM/Camera/IMG_0001.jpg", "jpeg one");
        WriteFile(storage + "/DCIM/Camera/IMG_0002.jpg", std::string(100000, 'x'));
    }
    PhoneSetup Setup() const {
        PhoneSetup setup;
        setup.storages = {{"Internal shared storage", storage}};
        return setup;
    }
    ProgramRun Run(const std::vector<std::string>& args, const RunSetting& setting = {}) {
        RunSetting limited = setting;
        if (limited.timeLimit == 0)
            limited.timeLimit = 300;  // a hang fails the test instead of holding up the run
        return RunVantrel(args, folder.path(), {}, limited);
    }
    // Runs vantrel and kills it (SIGKILL) once `asked` holds (or after 30 s), `settle` later.
    ProgramRun RunKilledOnce(const std::vector<std::string>& args, const std::function<bool()>& asked,
                             std::chrono::milliseconds settle = {}) {
        std::thread killer;
        RunSetting setting;
        setting.started = [&](pid_t pid) {
            killer = std::thread([&, pid] {
                for (int i = 0; i < 600 && !asked(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::this_thread::sleep_for(settle);
                kill(pid, SIGKILL);
            });
        };
        ProgramRun run = Run(args, setting);
        if (killer.joinable())
            killer.join();
        return run;
    }
    ProgramRun CopyCamera(std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"copy", "-r", "--device", "Test Phone"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("/Internal shared storage/DCIM/Camera/");
        args.push_back(target);
        return Run(args);
    }
    // The camera folder holds only a sparse video of `size` bytes (no disk used).
    void OnlyASparseVideo(std::uint64_t size) {
        std::filesystem::remove(storage + "/DCIM/Camera/IMG_0001.jpg");
        std::filesystem::remove(storage + "/DCIM/Camera/IMG_0002.jpg");
        WriteFile(storage + "/DCIM/Camera/video.mp4", "");
        std::filesystem::resize_file(storage + "/DCIM/Camera/video.mp4", size);
    }
    // Copies the camera folder and kills the job once `phone` was asked for `operation`, with a
    // moment after it in which nothing more comes.
    void CopyCameraKilledOnceAsked(Phone& phone, const std::string& operation) {
        RunKilledOnce(
            {"copy", "--device", "Test Phone", "/Internal shared storage/DCIM/Camera/", target},
            [&] {
                const auto asked = phones.Operations(phone);
                return std::find(asked.begin(), asked.end(), operation) != asked.end();
            },
            std::chrono::milliseconds(200));
    }
    // The requests for the video's bytes, in order.
    std::vector<std::string> VideoPartsAsked(Phone& phone) {
        std::vector<std::string> parts;
        for (const std::string& op : phones.Operations(phone))
            if (op.rfind("part video.mp4 ", 0) == 0)
                parts.push_back(op);
        return parts;
    }
    // The log of the one job run so far; removed, so the next job's log is the only one again.
    std::string TakeLog() {
        const std::string logs = folder.path() + "/config/Vantrel/Logs/";
        const auto names = TreeOf(logs);
        EXPECT_EQ(names.size(), 1u);
        if (names.empty())
            return "";
        const std::string log = ReadFile(logs + *names.begin());
        std::filesystem::remove(logs + *names.begin());
        return log;
    }

    TempFolder folder;
    EmulatedPhones phones;
    std::string storage, target;
};

TEST_F(PhoneTest, NamesPhonesAsTheDesktopDoes) {
    PhoneSetup twin = Setup();
    twin.serial = "SN0002";
    PhoneSetup unnamed = Setup();
    unnamed.friendlyName = "";
    unnamed.storages = {{"SD card", storage}, {"", storage}};
    phones.Plug(Setup());
    phones.Plug(twin);
    phones.Plug(unnamed);
    const ProgramRun run = Run({"devices"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // In the order the bus lists them.
    for (const char* block : {"Test Phone SN0001\n    /Internal shared storage/\n",
                              "Test Phone SN0002\n    /Internal shared storage/\n",
                              "Vantrel Labs Model T\n    /SD card/\n    /Storage 00020001/\n"}) {
        EXPECT_TRUE(Contains(run.output, block)) << run.output;
    }
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 7) << run.output;
}

TEST_F(PhoneTest, CopiesNestedEmptyAndNonAsciiFoldersFromAStorageRoot) {
    std::filesystem::create_directories(storage + "/Empty");
    std::filesystem::create_directories(storage + "/Música/Año 2026");
    std::filesystem::create_directories(storage + "/写真");
    WriteFile(storage + "/Música/Año 2026/Canción ñ.mp3", "song");
    WriteFile(storage + "/写真/東京.jpg", "tokyo");
    WriteFile(storage + "/notes.txt", "at the root");
    const mode_t old = umask(022);
    phones.Plug(Setup());
    const ProgramRun run = Run({"copy", "-r", "--device", "Test Phone", "/Internal shared storage/", target});
    umask(old);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(TreeOf(target),
              (std::set<std::string>{"DCIM", "DCIM/Camera", "DCIM/Camera/IMG_0001.jpg",
                                     "DCIM/Camera/IMG_0002.jpg", "Empty", "Música", "Música/Año 2026",
                                     "Música/Año 2026/Canción ñ.mp3", "notes.txt", "写真", "写真/東京.jpg"}));
    EXPECT_EQ(ReadFile(target + "/Música/Año 2026/Canción ñ.mp3"), "song");
    EXPECT_EQ(ReadFile(target + "/写真/東京.jpg"), "tokyo");
    EXPECT_EQ(ReadFile(target + "/DCIM/Camera/IMG_0002.jpg"), std::string(100000, 'x'));
    struct stat st {};
    ASSERT_EQ(stat((target + "/notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a received file gets the bits of a new file";
    const std::string log = TakeLog();
    EXPECT_TRUE(Contains(log, "\r\n/Internal shared storage/Música/Año 2026/\r\nOK\t")) << log;
    EXPECT_TRUE(Contains(log, "\t4\tCanción ñ.mp3\r\n")) << log;
}

TEST_F(PhoneTest, TheDevicesClockLandsOnTheSameLocalHourInSummerAndInWinter) {
    const ScopedTimeZone berlin("Europe/Berlin");
    WriteFile(storage + "/DCIM/Camera/summer.jpg", "s");
    WriteFile(storage + "/DCIM/Camera/winter.jpg", "w");
    SetPhoneClock(storage + "/DCIM/Camera/summer.jpg", 2026, 7, 15, 14, 30);
    SetPhoneClock(storage + "/DCIM/Camera/winter.jpg", 2026, 1, 15, 14, 30);
    phones.Plug(Setup());
    const ProgramRun run = CopyCamera();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    struct tm summer {
    }, winter{};
    summer.tm_year = winter.tm_year = 126;
    summer.tm_mon = 6, winter.tm_mon = 0;
    summer.tm_mday = winter.tm_mday = 15;
    summer.tm_hour = 12, winter.tm_hour = 13;  // 14:30 in Berlin: UTC+2 in summer, UTC+1 in winter
    summer.tm_min = winter.tm_min = 30;
    EXPECT_EQ(ModifiedAt(target + "/summer.jpg"), timegm(&summer));
    EXPECT_EQ(ModifiedAt(target + "/winter.jpg"), timegm(&winter));
    const std::string log = TakeLog();
    EXPECT_TRUE(Contains(log, "OK\t2026.07.15 14:30:00\t1\tsummer.jpg\r\n")) << log;
    EXPECT_TRUE(Contains(log, "OK\t2026.01.15 14:30:00\t1\twinter.jpg\r\n")) << log;
}

TEST_F(PhoneTest, AFileOfFiveGibibytesKeepsItsSizeInTheListingTheTotalsAndTheLog) {
    const std::uint64_t big = 5ull << 30;
    WriteFile(storage + "/DCIM/Camera/video.mp4", "");
    std::filesystem::resize_file(storage + "/DCIM/Camera/video.mp4", big);
    phones.Plug(Setup());
    const ProgramRun run = CopyCamera({"-n"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, ": 3 Files, " + std::to_string(big + 100008) + " Bytes")) << run.output;
    const std::string log = TakeLog();
    EXPECT_TRUE(Contains(log, "\t" + std::to_string(big) + "\tvideo.mp4\r\n")) << log;
}

// Past 4 GiB a part needs an offset of 64 bits (Android's GetPartialObject64): a 5 GiB video
// comes in parts, so the phone is free for others between them; a phone without that operation
// sends it whole. The second part is held, and the job then killed: no 5 GiB are moved.
TEST_F(PhoneTest, AFileOfFiveGibibytesComesInPartsWhereThePhoneOffersOffsetsOf64Bits) {
    const std::uint64_t big = 5ull << 30;
    OnlyASparseVideo(big);
    for (const bool offsets64 : {true, false}) {
        SCOPED_TRACE(offsets64 ? "GetPartialObject64 offered" : "32-bit parts only");
        PhoneSetup setup = Setup();
        setup.partialObjects64 = offsets64;
        setup.faults["video.mp4"] = TransferFault::Held;
        Phone& phone = phones.Plug(setup);
        // Until the phone holds a request back: the second part, or the whole file; then a
        // moment in which nothing more comes.
        CopyCameraKilledOnceAsked(phone, offsets64 ? "part video.mp4 4194304" : "part video.mp4 0");
        const std::vector<std::string> parts = VideoPartsAsked(phone);
        if (offsets64) {
            // A look at the last byte (an offset past 4 GiB), then the parts from the start.
            EXPECT_EQ(parts, (std::vector<std::string>{"part video.mp4 " + std::to_string(big - 1),
                                                       "part video.mp4 0", "part video.mp4 4194304"}));
        } else {
            EXPECT_EQ(parts, (std::vector<std::string>{"part video.mp4 0"})) << "whole, in one request";
        }
        phones.ReleaseHeld(phone);
        phones.Unplug(phone);
        EXPECT_TRUE(FilesBelow(target).empty()) << "no part of the file was left behind";
    }
}

// A camera that cannot tell a size of 4 GiB or more (its size stuck at 0xFFFFFFFF, no 64-bit size
// property; libmtp then gives 0): parts by that size would stop short and pass for the whole file
// (an empty one, even). The file is asked for whole instead, and taken as long as the camera
// sends it.
TEST_F(PhoneTest, AFileWhoseSizeIsStuckAt4GibibytesComesWholeNeverCut) {
    OnlyASparseVideo(5ull << 30);
    PhoneSetup setup = Setup();
    setup.sizes64 = false;
    setup.faults["video.mp4"] = TransferFault::Held;
    Phone& phone = phones.Plug(setup);
    CopyCameraKilledOnceAsked(phone, "part video.mp4 0");
    EXPECT_EQ(VideoPartsAsked(phone), (std::vector<std::string>{"part video.mp4 0"}))
        << "whole, in one request";
    phones.ReleaseHeld(phone);
    phones.Unplug(phone);
    EXPECT_TRUE(FilesBelow(target).empty());

    // The same for a photo whose size the phone does not tell: it comes whole, all of it, and
    // the log gives the size it has.
    const std::string photo(300000, 'p');
    WriteFile(storage + "/DCIM/Camera/IMG_0003.jpg", photo);
    std::filesystem::remove(storage + "/DCIM/Camera/video.mp4");
    PhoneSetup untold = Setup();
    untold.faults["IMG_0003.jpg"] = TransferFault::SizeUnknown;
    phones.Plug(untold);
    std::filesystem::remove_all(folder.path() + "/config/Vantrel/Logs");  // the killed job's
    const ProgramRun run = CopyCamera({"--verify"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(ReadFile(target + "/IMG_0003.jpg") == photo) << "not the photo it is";
    const std::string log = TakeLog();
    EXPECT_TRUE(Contains(log, "\t300000\tIMG_0003.jpg\r\n")) << log;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A photo backup run twice: the second run transfers only the photo that is new; the others are
// decided by the phone's listing (size and date) and never asked for.
TEST_F(PhoneTest, ARepeatedBackupTransfersOnlyTheNewPhoto) {
    Phone& phone = phones.Plug(Setup());
    const ProgramRun first = CopyCamera({"--changed-only"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    TakeLog();
    EXPECT_EQ(Sorted(phones.Transfers(phone)), (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"}));
    WriteFile(storage + "/DCIM/Camera/IMG_0003.jpg", "jpeg three");
    const ProgramRun second = CopyCamera({"--changed-only"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(Sorted(phones.Transfers(phone)),
              (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}))
        << "nothing asked of the unchanged photos";
    const std::string log = TakeLog();
    EXPECT_TRUE(Contains(log, "\t100000\tIMG_0002.jpg\r\n") && Contains(log, "SAME\t")) << log;
    EXPECT_TRUE(Contains(log, "\r\nOK\t") && Contains(log, "\tIMG_0003.jpg\r\n")) << log;
    EXPECT_EQ(ReadFile(target + "/IMG_0003.jpg"), "jpeg three");
    EXPECT_TRUE(Contains(log, Texts().Find("TXT00115c") + ": 2 Files, 100008 Bytes\r\n")) << log;
}

TEST_F(PhoneTest, AVerifiedCopyTransfersEveryFileTwiceAndLeavesNoScratchFile) {
    Phone& phone = phones.Plug(Setup());
    const ProgramRun run = CopyCamera({"--verify"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "jpeg one");
    EXPECT_EQ(phones.Transfers(phone),
              (std::vector<std::string>{"IMG_0001.jpg", "IMG_0001.jpg", "IMG_0002.jpg", "IMG_0002.jpg"}));
    EXPECT_EQ(TreeOf(target), (std::set<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"}));
    EXPECT_EQ(FilesBelow(folder.path() + "/cache"), std::set<std::string>{"Vantrel/Vantrel Working"})
        << "no scratch file is left";
}

TEST_F(PhoneTest, AFailedTransferIsAFailureLineAndKeepsTheEarlierCopy) {
    const std::string failed = "\r\nERROR\tthe transfer from the device failed (";
    const std::string sentLess = "\r\nERROR\tthe device sent 8 of the 15 bytes it announced\r\n";
    const struct {
        TransferFault fault;
        bool inParts;      // the phone offers GetPartialObject, and the file comes in parts
        std::string text;  // what the log's line says
    } cases[] = {
        {TransferFault::ErrorCode, true, failed + "at byte 0)\r\n"},
        {TransferFault::ShortData, true, failed + "at byte 0)\r\n"},
        {TransferFault::WrongSize, true, sentLess},
        {TransferFault::ErrorCode, false, failed + "Error 02fe: PTP Data Expected)\r\n"},
        {TransferFault::ShortData, false, failed + "Error 02ff: PTP I/O Error)\r\n"},
        {TransferFault::WrongSize, false, sentLess},
        {TransferFault::Stall, false, failed + "Error 02ff: PTP I/O Error)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.fault)) + (c.inParts ? " in parts" : " whole"));
        WriteFile(target + "/IMG_0001.jpg", "earlier");
        PhoneSetup setup = Setup();
        setup.faults["IMG_0001.jpg"] = c.fault;
        setup.partialObjects = setup.partialObjects64 = c.inParts;
        Phone& phone = phones.Plug(setup);
        const ProgramRun run = CopyCamera({"--overwrite"});
        phones.Unplug(phone);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "earlier");
        EXPECT_EQ(ReadFile(target + "/IMG_0002.jpg"), std::string(100000, 'x'))
            << "the next file still comes";
        EXPECT_EQ(HiddenEntries(target), std::vector<std::string>{});
        const std::string log = TakeLog();
        EXPECT_TRUE(Contains(log, c.text)) << log;
        EXPECT_TRUE(Contains(log, "OK\t")) << log;
    }
}

TEST_F(PhoneTest, APhonePulledOutDuringAJobEndsItWithErrorLines) {
    WriteFile(storage + "/DCIM/Camera/IMG_0003.jpg", "three");
    PhoneSetup setup = Setup();
    setup.faults["IMG_0002.jpg"] = TransferFault::Unplug;
    phones.Plug(setup);
    const ProgramRun run = CopyCamera();
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "jpeg one");
    EXPECT_EQ(TreeOf(target), std::set<std::string>{"IMG_0001.jpg"});
    const std::string log = TakeLog();
    EXPECT_TRUE(Contains(log, "IMG_0002.jpg")) << log;
    EXPECT_TRUE(Contains(log, "IMG_0003.jpg")) << log;
}

TEST_F(PhoneTest, AKilledJobLeavesNoPartOfTheFileItWasReceiving) {
    PhoneSetup setup = Setup();
    setup.faults["IMG_0002.jpg"] = TransferFault::Stall;
    Phone& phone = phones.Plug(setup);
    const ProgramRun run = RunKilledOnce(
        {"copy", "-r", "--device", "Test Phone", "/Internal shared storage/DCIM/Camera/", target}, [&] {
            const auto asked = phones.Transfers(phone);
            return std::find(asked.begin(), asked.end(), "IMG_0002.jpg") != asked.end();
        });
    EXPECT_EQ(run.exitCode, 128 + SIGKILL);
    EXPECT_EQ(FilesBelow(target), std::set<std::string>{"IMG_0001.jpg"});
    // The next job into the folder takes away what the killed one left.
    phones.Unplug(phone);
    phones.Plug(Setup());
    const ProgramRun again = CopyCamera({"--changed-only"});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(TreeOf(target), (std::set<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"}));
}

TEST_F(PhoneTest, ALockedPhoneIsListedWithAWordOnUnlockingIt) {
    PhoneSetup locked = Setup();
    locked.storages.clear();
    phones.Plug(locked);
    const ProgramRun list = Run({"devices"});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(list.output, "Test Phone\n    (no storage: unlock the device and allow file transfer (MTP))\n");
    const ProgramRun copy = CopyCamera();
    EXPECT_EQ(copy.exitCode, 1) << copy.output;
    EXPECT_TRUE(
        Contains(TakeLog(), "ERROR\tno storage: unlock the device and allow file transfer (MTP)\r\n"));
}

TEST_F(PhoneTest, APhoneHeldByAnotherProgramIsListedAsInUse) {
    PhoneSetup held = Setup();
    held.heldByOtherProgram = true;
    phones.Plug(held);
    const ProgramRun list = Run({"devices"});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_EQ(list.output, "Vantrel Labs Model T\n    (in use by another program)\n");
}

TEST_F(PhoneTest, NamesThatWouldLeaveTheTargetAreRefusedAndLogged) {
    WriteFile(storage + "/DCIM/Camera/dotdot-file", "escape");
    std::filesystem::create_directories(storage + "/DCIM/dotdot-folder");
    WriteFile(storage + "/DCIM/dotdot-folder/inside.jpg", "escape");
    PhoneSetup setup = Setup();
    setup.shownNames = {{"dotdot-file", ".."}, {"dotdot-folder", ".."}};
    phones.Plug(setup);
    const std::string inner = target + "/inner";
    std::filesystem::create_directories(inner);
    const ProgramRun run =
        Run({"copy", "-r", "--device", "Test Phone", "/Internal shared storage/DCIM/", inner});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(TreeOf(target), (std::set<std::string>{"inner", "inner/Camera", "inner/Camera/IMG_0001.jpg",
                                                     "inner/Camera/IMG_0002.jpg"}));
    const std::string log = TakeLog();
    const std::string refused = Texts().Find("TXT00165");
    EXPECT_TRUE(Contains(log, "\r\n/Internal shared storage/DCIM/\r\nERROR\t\t0\t..\r\nERROR\t" + refused))
        << log;
    EXPECT_TRUE(Contains(log, "\t100000\tIMG_0002.jpg\r\nERROR\t\t0\t..\r\nERROR\t" + refused)) << log;
    // Excluded anyway: not a failure.
    const ProgramRun excluded = Run({"copy", "-r", "--exclude", "..", "--device", "Test Phone",
                                     "/Internal shared storage/DCIM/", target});
    EXPECT_EQ(excluded.exitCode, 0) << excluded.output;
    EXPECT_FALSE(Contains(TakeLog(), refused));
}

// Jobs that run at once: a phone backup whose copy waits for its read-back while another job,
// started from the desktop (a runtime folder of its own) rather than from cron, writes into the
// same folder. That job must not take the copy in flight for a leftover of a killed job.
TEST_F(PhoneTest, AnotherJobLeavesAVerifiedCopyInFlightAlone) {
    PhoneSetup setup = Setup();
    setup.faults["IMG_0002.jpg"] = TransferFault::HeldAgain;
    Phone& phone = phones.Plug(setup);
    const std::string other = folder.path() + "/documents";
    std::filesystem::create_directories(other);
    WriteFile(other + "/note.txt", "a note");
    const std::string session = folder.path() + "/run-user";
    std::filesystem::create_directories(session);
    chmod(session.c_str(), 0700);

    ProgramRun phoneJob;
    std::thread first([&] {
        phoneJob = Run(
            {"copy", "--verify", "--device", "Test Phone", "/Internal shared storage/DCIM/Camera/", target});
    });
    // Received once, and asked for again: the copy waits in the target folder for its comparison.
    const auto secondTransferAsked = [&] {
        const auto asked = phones.Transfers(phone);
        return std::count(asked.begin(), asked.end(), "IMG_0002.jpg") == 2;
    };
    for (int i = 0; i < 600 && !secondTransferAsked(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(secondTransferAsked());
    RunSetting desktop;
    desktop.runtimeFolder = session;
    const ProgramRun folderJob = Run({"copy", other, target}, desktop);
    phones.ReleaseHeld(phone);
    first.join();

    EXPECT_EQ(folderJob.exitCode, 0) << folderJob.output;
    EXPECT_EQ(phoneJob.exitCode, 0) << phoneJob.output;
    EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "jpeg one");
    EXPECT_EQ(ReadFile(target + "/IMG_0002.jpg"), std::string(100000, 'x'));
    EXPECT_EQ(ReadFile(target + "/note.txt"), "a note");
    EXPECT_EQ(HiddenEntries(target), std::vector<std::string>{});
}

// A cancel (Ctrl+C) while a verified copy's second transfer is under way: the transfer is not
// interrupted, the complete and verified copy is kept and logged, and nothing more is asked for.
TEST_F(PhoneTest, ACancelDuringAVerifiedTransferKeepsTheCompleteCopy) {
    WriteFile(storage + "/DCIM/Camera/IMG_0003.jpg", "three");
    PhoneSetup setup = Setup();
    setup.faults["IMG_0002.jpg"] = TransferFault::HeldAgain;
    Phone& phone = phones.Plug(setup);
    std::thread releaser;
    RunSetting setting;
    setting.started = [&](pid_t pid) {
        releaser = std::thread([&, pid] {
            for (int i = 0; i < 600; ++i) {
                const auto asked = phones.Transfers(phone);
                if (std::count(asked.begin(), asked.end(), "IMG_0002.jpg") == 2)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(pid, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            phones.ReleaseHeld(phone);
        });
    };
    const ProgramRun run = Run({"copy", "--verify", "--sort", "--device", "Test Phone",
                                "/Internal shared storage/DCIM/Camera/", target},
                               setting);
    releaser.join();
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "jpeg one");
    EXPECT_EQ(ReadFile(target + "/IMG_0002.jpg"), std::string(100000, 'x'));
    EXPECT_EQ(TreeOf(target), (std::set<std::string>{"IMG_0001.jpg", "IMG_0002.jpg"})) << "nothing more";
    const std::string log = TakeLog();
    EXPECT_TRUE(Contains(log, "\t100000\tIMG_0002.jpg\r\n")) << log;
    EXPECT_FALSE(Contains(log, "IMG_0003.jpg")) << log;
    const auto asked = phones.Transfers(phone);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "IMG_0003.jpg"), 0);
}

// Two phones backed up with verification at once: each job compares against its own second
// transfer, never the other's, and leaves no scratch file behind.
TEST_F(PhoneTest, TwoPhonesVerifiedAtOnceEachCompareTheirOwnData) {
    const int photos = 40;
    std::vector<std::string> storages, targets;
    std::vector<Phone*> plugged;
    for (int p = 0; p < 2; ++p) {
        storages.push_back(folder.path() + "/phone" + std::to_string(p));
        targets.push_back(folder.path() + "/backup" + std::to_string(p));
        std::filesystem::create_directories(storages[p]);
        std::filesystem::create_directories(targets[p]);
        for (int i = 0; i < photos; ++i)
            WriteFile(storages[p] + "/IMG_" + std::to_string(i) + ".jpg",
                      std::string(150000 + i, static_cast<char>('a' + p)));
        PhoneSetup setup;
        setup.friendlyName = "Phone " + std::to_string(p);
        setup.model = "Model " + std::to_string(p);
        setup.serial = "SN10" + std::to_string(p);
        setup.storages = {{"Internal shared storage", storages[p]}};
        plugged.push_back(&phones.Plug(setup));
    }
    ProgramRun runs[2];
    std::thread jobs[2];
    for (int p = 0; p < 2; ++p) {
        jobs[p] = std::thread([&, p] {
            runs[p] = Run({"copy", "--verify", "--device", "Phone " + std::to_string(p),
                           "/Internal shared storage/", targets[p]});
        });
        // The second starts once the first copies: their comparisons overlap, not their starts
        // (two jobs starting at once each open the other's phone for a moment to name it).
        for (int i = 0; p == 0 && i < 500 && phones.Transfers(*plugged[0]).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& job : jobs) job.join();
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("phone " + std::to_string(p));
        std::string logs;
        for (const std::string& name : TreeOf(folder.path() + "/config/Vantrel/Logs"))
            logs += ReadFile(folder.path() + "/config/Vantrel/Logs/" + name);
        EXPECT_EQ(runs[p].exitCode, 0) << runs[p].output << logs;
        EXPECT_EQ(FilesBelow(targets[p]).size(), static_cast<std::size_t>(photos));
        for (int i = 0; i < photos; ++i) {
            const std::string name = "/IMG_" + std::to_string(i) + ".jpg";
            EXPECT_TRUE(ReadFile(targets[p] + name) == ReadFile(storages[p] + name)) << name << " differs";
        }
    }
    EXPECT_EQ(FilesBelow(folder.path() + "/cache"), std::set<std::string>{"Vantrel/Vantrel Working"})
        << "no scratch file is left";
}

// The window browses with its copy of the component while the worker copies with the other:
// one phone, opened once in the process, serves both at the same time.
TEST_F(PhoneTest, BothCopiesOfTheComponentUseOnePhoneAtTheSameTime) {
    const std::string video(8 << 20, 'v');
    WriteFile(storage + "/DCIM/Camera/VID_0001.mp4", video);
    phones.Plug(Setup());
    // The process's copies of the component, as the program makes them.
    vantrel::device::ComponentImage image;
    std::string error;
    ASSERT_TRUE(vantrel::device::ReadComponentImage(VANTREL_MTP_COMPONENT, &image, &error)) << error;
    vantrel::device::ComponentCopies components;
    ASSERT_TRUE(components.Create(image, &error)) << error;
    vantrel::device::MtpComponent window, worker;
    ASSERT_TRUE(window.Load(components.File(1), &error)) << error;
    ASSERT_TRUE(worker.Load(components.File(2), &error)) << error;
    vantrel::device::MtpBuffers seen, copied;

    ASSERT_NE(worker.OpenMTP(1, "Test Phone", copied.ErrorOutput), 0) << copied.ErrorText();
    ASSERT_NE(window.ExamineMTP(seen.ErrorOutput), 0);
    ASSERT_NE(window.NextMTPEntry(seen.ErrorOutput), 0) << "the phone the worker holds is still listed";
    window.MTPEntryName(seen.Output, seen.ErrorOutput);
    EXPECT_EQ(seen.OutputText(), "Test Phone") << "under its own name";
    EXPECT_EQ(window.NextMTPEntry(seen.ErrorOutput), 0);
    window.FinishMTP(seen.ErrorOutput);
    // Its USB identity, from which the desktop's file browser names it.
    ASSERT_NE(window.MTPDeviceIdentity("Test Phone", seen.Output, seen.ErrorOutput), 0) << seen.ErrorText();
    EXPECT_EQ(seen.OutputText(), "1209\t0001\tVantrel Labs\tModel T\tSN0001");
    EXPECT_EQ(vantrel::device::FileBrowserAddress(seen.OutputText(), "/Internal shared storage/DCIM/"),
              "mtp://Vantrel_Labs_Model_T_SN0001/Internal%20shared%20storage/DCIM/");
    ASSERT_NE(window.OpenMTP(16, "Test Phone", seen.ErrorOutput), 0) << seen.ErrorText();

    std::atomic<int> received{0};
    std::thread copying([&] {
        received = worker.ReceiveMTPFile(1, "/Internal shared storage/DCIM/Camera/VID_0001.mp4",
                                         (target + "/VID_0001.mp4").c_str(), copied.ErrorOutput);
    });
    int listings = 0;
    for (; listings < 20; ++listings) {
        ASSERT_NE(window.SetMTPDirectory(16, "/Internal shared storage/DCIM/Camera/", seen.ErrorOutput), 0)
            << seen.ErrorText();
        ASSERT_NE(window.ExamineMTPDirectory(16, seen.ErrorOutput), 0) << seen.ErrorText();
        int entries = 0;
        while (window.NextMTPDirectoryEntry(16, seen.ErrorOutput) != 0) ++entries;
        window.FinishMTPDirectory(16, seen.ErrorOutput);
        EXPECT_EQ(entries, 3);
    }
    copying.join();
    EXPECT_EQ(received.load(), 1) << copied.ErrorText();
    EXPECT_EQ(ReadFile(target + "/VID_0001.mp4"), video);

    // The window lets go; the worker goes on with the phone.
    window.CloseMTP(16, seen.ErrorOutput);
    EXPECT_EQ(worker.ReceiveMTPFile(1, "/Internal shared storage/DCIM/Camera/IMG_0001.jpg",
                                    (target + "/IMG_0001.jpg").c_str(), copied.ErrorOutput),
              1)
        << copied.ErrorText();
    EXPECT_EQ(ReadFile(target + "/IMG_0001.jpg"), "jpeg one");
    worker.CloseMTP(1, copied.ErrorOutput);
    // Released by the last user: another program can have it now.
    EXPECT_EQ(Run({"devices"}).output, "Test Phone\n    /Internal shared storage/\n");
}

}  // namespace
