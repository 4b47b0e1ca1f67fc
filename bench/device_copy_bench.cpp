// A phone backup against what the link allows: photos and a video on an emulated phone (the
// same emulation the tests use), copied by `vantrel copy --device` and by a bare loop of libmtp's
// LIBMTP_Get_File_To_File over the same files (this program started again with --bare-loop),
// which is the link's floor here. Each round runs the three in turn; medians. With --verify
// vantrel transfers every file twice, so its floor is two bare loops.
//
//   umockdev-wrapper device_copy_bench VANTREL [--photos 2000] [--video-mib 1024] [--runs 3]
//
// Run it through bench/device_bench.sh, which builds it without sanitizers.

#include <libmtp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "phone/emulated_phones.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void WriteRandom(const std::string& path, std::size_t bytes, std::mt19937& random) {
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The files of the phone's folder `folder` (in its first storage, one level down), received one
// after the other into `target`. Run in a process of its own, as vantrel is: the emulated USB
// link costs more across processes, and both must pay the same.
int BareLoop(const std::string& folder, const std::string& target) {
    LIBMTP_Init();
    LIBMTP_raw_device_t* raw = nullptr;
    int count = 0;
    if (LIBMTP_Detect_Raw_Devices(&raw, &count) != LIBMTP_ERROR_NONE || count == 0) {
        std::fprintf(stderr, "the bare loop finds no phone\n");
        std::exit(1);
    }
    LIBMTP_mtpdevice_t* device = LIBMTP_Open_Raw_Device_Uncached(&raw[0]);
    std::free(raw);
    if (device == nullptr || LIBMTP_Get_Storage(device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) {
        std::fprintf(stderr, "the bare loop cannot open the phone\n");
        std::exit(1);
    }
    const std::uint32_t storage = device->storage->id;
    std::uint32_t parent = LIBMTP_FILES_AND_FOLDERS_ROOT;
    for (LIBMTP_file_t* entry = LIBMTP_Get_Files_And_Folders(device, storage, parent); entry != nullptr;) {
        LIBMTP_file_t* next = entry->next;
        if (entry->filetype == LIBMTP_FILETYPE_FOLDER && folder == entry->filename)
            parent = entry->item_id;
        LIBMTP_destroy_file_t(entry);
        entry = next;
    }
    for (LIBMTP_file_t* entry = LIBMTP_Get_Files_And_Folders(device, storage, parent); entry != nullptr;) {
        LIBMTP_file_t* next = entry->next;
        const std::string path = target + "/" + entry->filename;
        if (entry->filetype != LIBMTP_FILETYPE_FOLDER &&
            LIBMTP_Get_File_To_File(device, entry->item_id, path.c_str(), nullptr, nullptr) != 0) {
            std::fprintf(stderr, "the bare loop could not receive %s\n", entry->filename);
            std::exit(1);
        }
        LIBMTP_destroy_file_t(entry);
        entry = next;
    }
    LIBMTP_Release_Device(device);
    return 0;
}

// Runs `args` (a program and its arguments) to its end; the seconds it took.
double Timed(std::vector<std::string> args, const std::string& home) {
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        std::exit(1);
    }
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--bare-loop")
        return BareLoop(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: device_copy_bench VANTREL [--photos N] [--video-mib M] [--runs R]\n");
        return 2;
    }
    const std::string program = fs::absolute(argv[1]).string();
    int photos = 2000, videoMiB = 1024, runs = 3;
    for (int i = 2; i < argc; i += 2) {
        const std::string option = argv[i];
        int* value = option == "--photos"      ? &photos
                     : option == "--video-mib" ? &videoMiB
                     : option == "--runs"      ? &runs
                                               : nullptr;
        if (value == nullptr || i + 1 >= argc) {
            std::fprintf(stderr, "device_copy_bench: unknown option or missing value: %s\n", option.c_str());
            return 2;
        }
        *value = std::atoi(argv[i + 1]);
    }
    if (runs < 1 || photos < 0 || videoMiB < 0) {
        std::fprintf(stderr, "device_copy_bench: --runs must be 1 or more, the counts 0 or more\n");
        return 2;
    }
    vantrel::test::phone::EmulatedPhones phones;
    std::string why;
    if (!phones.Ready(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 2;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string home = fs::temp_directory_path() / ("vantrel-device-bench-" + std::to_string(getpid()));
    const std::string storage = home + "/phone";
    fs::create_directories(storage + "/DCIM");
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> photoSize(2u << 20, 6u << 20);
    std::uint64_t bytes = 0;
    for (int i = 0; i < photos; ++i) {
        const std::size_t size = photoSize(random);
        WriteRandom(storage + "/DCIM/IMG_" + std::to_string(10000 + i) + ".jpg", size, random);
        bytes += size;
    }
    if (videoMiB > 0) {
        WriteRandom(storage + "/DCIM/VID_0001.mp4", static_cast<std::size_t>(videoMiB) << 20, random);
        bytes += static_cast<std::uint64_t>(videoMiB) << 20;
    }
    vantrel::test::phone::PhoneSetup setup;
    setup.friendlyName = "Bench Phone";
    setup.storages = {{"Internal shared storage", storage}};
    phones.Plug(setup);

    std::vector<double> bare, copy, verified;
    for (int run = 0; run < runs; ++run) {
        for (const int tool : {0, 1, 2}) {
            const std::string target = home + "/target";
            fs::remove_all(target);
            fs::create_directories(target);
            std::vector<std::string> args = {self, "--bare-loop", "DCIM", target};
            if (tool != 0)
                args = {program, "copy", "--device", "Bench Phone", "/Internal shared storage/DCIM/", target};
            if (tool == 2)
                args.insert(args.begin() + 2, "--verify");
            (tool == 0 ? bare : tool == 1 ? copy : verified).push_back(Timed(args, home));
        }
    }
    fs::remove_all(home);
    const double floor = Median(bare);
    std::printf("%d photos of 2-6 MB and a video of %d MiB (%.0f MiB), %d runs, medians:\n", photos, videoMiB,
                static_cast<double>(bytes) / (1 << 20), runs);
    std::printf("  bare libmtp loop        %7.2f s   %6.1f MiB/s\n", floor, static_cast<double>(bytes) / (1 << 20) / floor);
    std::printf("  vantrel --device        %7.2f s   x %.2f of the bare loop\n", Median(copy), Median(copy) / floor);
    std::printf("  vantrel --device --verify %5.2f s   x %.2f of two bare loops\n", Median(verified),
                Median(verified) / (2 * floor));
    return 0;
}
