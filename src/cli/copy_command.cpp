#include "cli/copy_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "cli/devices_command.h"
#include "cli/progress_display.h"
#include "engine/copy_log.h"
#include "engine/copy_worker.h"
#include "engine/job_start.h"
#include "platform/system_error.h"

namespace vantrel::cli {

namespace {

std::atomic<int>* g_cancelFlag = nullptr;

// How long a device name not among the connected ones is looked for again: 3 s.
constexpr int kDeviceLooks = 15;
constexpr std::chrono::milliseconds kDeviceLookPause{200};

extern "C" void RaiseCancelFlag(int) {
    if (g_cancelFlag != nullptr) {
        g_cancelFlag->store(1);  // lock-free: safe in a signal handler
    }
}

// Ctrl+C, SIGTERM and SIGHUP (the terminal closed) stop the job cleanly instead of killing it
// mid-file: the log is finished and folders held writable get their bits back.
void InstallCancelHandlers(std::atomic<int>* cancelFlag) {
    g_cancelFlag = cancelFlag;
    struct sigaction action {};
    action.sa_handler = RaiseCancelFlag;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed output must not end the job halfway
}

std::string JoinTerms(const std::vector<std::string>& terms) {
    std::string text;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        text += (i == 0 ? "" : "\t") + terms[i];
    }
    return text;
}

// A relative path becomes absolute, "." and ".." are resolved by text (links are kept), so the
// copy-mode rule sees the folder's real name.
std::string AbsoluteFolder(const std::string& path) {
    std::error_code ignored;
    std::string absolute = std::filesystem::absolute(path, ignored).lexically_normal().string();
    return absolute.empty() ? path : absolute;
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A path as the terminal shows it: a name may hold characters that would drive it.
std::string Shown(const std::string& path) {
    return engine::EscapeForLog(path);
}

// A device job names a device that must be connected: else exit 2 with the ones that are.
int CheckDeviceIsConnected(const std::string& deviceName, const std::string& componentFile) {
    device::MtpComponent mtp;
    std::string error;
    if (!mtp.Load(componentFile, &error)) {
        std::fprintf(stderr, "Can't open MTP library\n%s\n", error.c_str());
        return kSomeFailed;
    }
    std::string reason;
    std::vector<std::string> names = ConnectedDeviceNames(mtp, &reason);
    // A phone that another job starting holds for a moment (to learn its name) is named from its
    // USB side meanwhile: where devices are connected, a name not among them is looked for again.
    for (int look = 1; look < kDeviceLooks && !names.empty() &&
                       std::find(names.begin(), names.end(), deviceName) == names.end();
         ++look) {
        std::this_thread::sleep_for(kDeviceLookPause);
        names = ConnectedDeviceNames(mtp, &reason);
    }
    if (std::find(names.begin(), names.end(), deviceName) != names.end())
        return kAllCopied;
    std::fprintf(stderr, "No device named \"%s\" is connected.\n", Shown(deviceName).c_str());
    if (names.empty()) {
        std::fprintf(stderr, "%s\n", reason.empty() ? "no device connected" : Shown(reason).c_str());
    } else {
        std::fprintf(stderr, "Connected devices:\n");
        for (const std::string& name : names) std::fprintf(stderr, "    %s\n", Shown(name).c_str());
    }
    return kBadUsage;
}

std::string WithLineFeeds(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

}  // namespace

int RunCopyCommand(const CopyOptions& options, const app::KeyedTable& table,
                   const app::ProgramFolders& folders, const device::ComponentCopies* components) {
    // An empty argument ("$UNSET") must never stand for the current folder or for "/".
    for (const auto& [argument, name] :
         {std::pair{&options.source, "SOURCE"}, std::pair{&options.target, "TARGET"}}) {
        if (IsBlank(*argument)) {
            std::fprintf(stderr, "vantrel copy: %s is empty; name a folder\n", name);
            return kBadUsage;
        }
    }
    // The log names every file copied: a job that could not keep one does not start.
    if (folders.LogFolderError != 0) {
        std::fprintf(stderr, "vantrel copy: the log folder cannot be made: %s\n%s\n",
                     Shown(folders.LogFolder).c_str(),
                     platform::SystemErrorText(folders.LogFolderError).c_str());
        return kBadUsage;
    }
    if (!options.device.empty()) {
        if (const int code = CheckDeviceIsConnected(options.device, components->File(1)); code != kAllCopied)
            return code;
    }

    ProgressDisplay display(stdout, isatty(STDOUT_FILENO) != 0);
    engine::Job job(display);
    display.Attach(&job);

    engine::JobSettings& s = job.Settings;
    s.TargetPath = AbsoluteFolder(options.target);
    s.Recurse = options.recurse;
    s.Overwrite = options.overwrite;
    s.ChangedOnly = options.changedOnly;
    s.Verify = options.verify;
    s.TestMode = options.testRun;
    s.CopyThreads = options.threads;
    s.FilterEnabled = !options.include.empty() || !options.exclude.empty();
    s.FilterInclude = JoinTerms(options.include);
    s.FilterExclude = JoinTerms(options.exclude);
    s.OptionInclude = options.includeMode == "and" ? "AND" : "OR";
    s.OptionExclude = options.excludeMode == "and" ? "AND" : "OR";
    job.SortPhysically = options.sort;

    bool fellBack = false;
    engine::JobStartCheck check;
    if (options.device.empty()) {
        s.SourcePath = AbsoluteFolder(options.source);
        check = engine::PrepareFolderJob(s, options.copyFolder, &fellBack);
    } else {
        s.DeviceName = options.device;
        s.DevicePath = options.source;
        check = engine::PrepareDeviceJob(s, options.copyFolder, &fellBack);
    }
    switch (check) {
        case engine::JobStartCheck::SourceMissing:
            std::fprintf(stderr, "%s\n%s\n", table.Find("TXT00117").c_str(), Shown(s.SourcePath).c_str());
            return kBadUsage;
        case engine::JobStartCheck::TargetMissing:
            std::fprintf(stderr, "%s\n%s\n", table.Find("TXT00118").c_str(), Shown(s.TargetPath).c_str());
            return kBadUsage;
        case engine::JobStartCheck::TargetInsideSource:
            std::fprintf(stderr, "%s\n%s\n%s\n", table.Find("TXT00166").c_str(), Shown(s.SourcePath).c_str(),
                         Shown(s.TargetPath + s.TargetSubfolder).c_str());
            return kBadUsage;
        case engine::JobStartCheck::Ok:
            break;
    }
    InstallCancelHandlers(&job.CancelFlag);
    std::printf("%s\n\n", WithLineFeeds(engine::ConfirmationText(s, "", table)).c_str());
    std::fflush(stdout);

    engine::WorkerEnvironment environment{table,
                                          folders.LogFolder,
                                          folders.TempFolder,
                                          folders.RuntimeFolder,
                                          components != nullptr ? components->File(2) : "",
                                          {}};
    std::thread worker([&] { engine::CopyWorker(job, environment); });
    // A few redraws a second, and no waiting once the job has finished.
    while (!display.WaitFinished(std::chrono::milliseconds(250))) {
        display.Refresh();
    }
    worker.join();
    display.Finish();
    if (!job.DeviceComponentError.empty()) {
        std::fprintf(stderr, "%s\n%s\n", engine::kComponentLoadFailure, job.DeviceComponentError.c_str());
        return kSomeFailed;
    }

    const engine::JobCounters& c = job.Counters;
    const bool cancelled = job.Cancelled();
    if (cancelled) {
        std::printf("%s\n", table.Find("TXT00116").c_str());
    }
    std::printf("%s: %lld Files, %lld Bytes\n", table.Find("TXT00115").c_str(),
                static_cast<long long>(c.CopiedFiles), static_cast<long long>(c.CopiedBytes));
    if (s.ChangedOnly != 0) {
        std::printf("%s: %lld Files, %lld Bytes\n", table.Find("TXT00115c").c_str(),
                    static_cast<long long>(c.UnchangedFiles), static_cast<long long>(c.UnchangedBytes));
    }
    if (c.FailedFiles + c.FailedFolders > 0) {
        std::printf("ERROR: %lld\n", static_cast<long long>(c.FailedFiles + c.FailedFolders));
    }
    if (s.TestMode != 0) {
        std::printf("%s\n", table.Find("TXT00153").c_str());
    }
    const std::string logPath = folders.LogFolder + job.CopyLogName;
    if (job.CopyLogError != 0) {
        // The log is the record of what was copied: a job without a whole one has not succeeded.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n%s\n", table.Find("TXT00169").c_str(),
                     platform::SystemErrorText(job.CopyLogError).c_str(), Shown(logPath).c_str());
    } else if (!folders.LogFolder.empty() && access(logPath.c_str(), F_OK) == 0) {
        std::printf("%s\n", Shown(logPath).c_str());
    }
    if (cancelled)
        return kCancelled;
    return c.Complete() && job.CopyLogError == 0 ? kAllCopied : kSomeFailed;
}

}  // namespace vantrel::cli
