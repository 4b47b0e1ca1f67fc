#pragma once
// Runs a real copy job in a test: the worker on the calling thread, the front end's side
// applied at once, every event recorded, the log read back.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/keyed_table.h"
#include "engine/copy_worker.h"
#include "engine/job.h"
#include "temp_folder.h"

namespace vantrel::test {

struct RecordedEvent {
    bool finished = false;
    int object = 0;
    int data = 0;
    std::string text;  // StatusText or CurrentText as the event was applied
};

class RecordingSink : public engine::JobEventSink {
  public:
    void PostJobProgress(int object, int data) override {
        std::string text = object == engine::kStatusBar     ? job->StatusText
                           : object == engine::kProgressBar ? std::string()
                                                            : job->CurrentText;
        events.push_back({false, object, data, std::move(text)});
        if (onEvent)
            onEvent(events.back());
        job->EventApplied();
    }
    void PostJobFinished() override {
        events.push_back({true, 0, 0, {}});
        job->EventApplied();
    }
    engine::Job* job = nullptr;
    std::vector<RecordedEvent> events;
    std::function<void(const RecordedEvent&)> onEvent;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline const app::KeyedTable& Texts() {
    static const app::KeyedTable table = app::LoadProgramTable();
    return table;
}

struct JobResult {
    engine::JobCounters counters;
    std::vector<RecordedEvent> events;
    std::string log;      // the whole log file
    std::string logName;  // its name in the log folder
    bool cancelled = false;
};

// A job between a source and a target folder made fresh for each test.
class JobFixture {
  public:
    explicit JobFixture(const std::string& under = "") : root_(under) {
        source = root_.path() + "/source";
        target = root_.path() + "/target";
        logs = root_.path() + "/logs/";
        temp = root_.path() + "/temp/";
        for (const auto& folder : {source, target, logs, temp}) std::filesystem::create_directories(folder);
        settings.SourcePath = source + "/";
        settings.TargetPath = target + "/";
        settings.OptionInclude = settings.OptionExclude = "OR";
    }

    JobResult Run(int cancelAtEvent = -1) {
        RecordingSink sink;
        engine::Job job(sink);
        sink.job = &job;
        job.Settings = settings;
        job.SortPhysically = sortPhysically;
        sink.onEvent = [&](const RecordedEvent& event) {
            if (static_cast<int>(sink.events.size()) == cancelAtEvent)
                job.CancelFlag = 1;
            if (onEvent)
                onEvent(event);
        };
        engine::EngineHooks jobHooks = hooks;
        if (cancelInScanAt) {
            jobHooks.onScanFolder = [&](const std::string& folder) {
                if (folder == *cancelInScanAt)
                    job.CancelFlag = 1;
            };
        }
        if (cancelBeforeVerify) {
            jobHooks.beforeVerify = [&](int) { job.CancelFlag = 1; };
        }
        if (cancelAfterChunkBytes > 0) {
            jobHooks.onCopyChunk = [&](std::uint64_t bytes) {
                if (bytes >= cancelAfterChunkBytes)
                    job.CancelFlag = 1;
            };
        }
        if (cancelAtChunk) {
            jobHooks.onCopyChunk = [&](std::uint64_t bytes) {
                if (cancelAtChunk(bytes))
                    job.CancelFlag = 1;
            };
        }
        engine::WorkerEnvironment env{Texts(),       logs,
                                      temp,          lockFolder.empty() ? root_.path() + "/" : lockFolder,
                                      componentFile, jobHooks};
        engine::CopyWorker(job, env);
        componentError = job.DeviceComponentError;
        JobResult result;
        result.counters = job.Counters;
        result.events = std::move(sink.events);
        result.logName = job.CopyLogName;
        result.log = ReadFile(logs + job.CopyLogName);
        result.cancelled = job.Cancelled();
        return result;
    }

    std::string Src(const std::string& relative) const { return source + "/" + relative; }
    std::string Tgt(const std::string& relative) const { return target + "/" + relative; }

    engine::JobSettings settings;
    engine::EngineHooks hooks;
    std::string componentFile;   // the device component a device job loads
    std::string componentError;  // the job's DeviceComponentError
    bool sortPhysically = false;
    // Sees every event as it is applied. The scan's totals (status-bar field 1) come between
    // the two passes: a test changes the tree there to show what the copy pass then meets.
    std::function<void(const RecordedEvent&)> onEvent;
    std::optional<std::string> cancelInScanAt;
    std::uint64_t cancelAfterChunkBytes = 0;
    // The cancel comes after a chunk of a file copy for whose bytes so far this is true.
    std::function<bool(std::uint64_t)> cancelAtChunk;
    bool cancelBeforeVerify = false;  // the cancel comes while a copy is being read back
    std::string source, target, logs, temp;
    std::string lockFolder;  // where the working lock goes; the fixture's own folder by default

  private:
    TempFolder root_;
};

// The lines of a log, without their CR LF.
inline std::vector<std::string> LogLines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(log.substr(start, end - start));
    }
    return lines;
}

// The log's body (folder and file lines), with TEST read as OK: what a test run said it would
// do and what the real run did, side by side.
inline std::vector<std::string> BodyLines(const std::string& log) {
    std::vector<std::string> body;
    bool inBody = false;
    for (std::string line : LogLines(log)) {
        if (line.rfind(Texts().Find("TXT00155"), 0) == 0) {
            inBody = true;
            continue;
        }
        if (line.rfind(Texts().Find("TXT00115") + ":", 0) == 0)
            break;
        if (!inBody)
            continue;
        if (line.rfind("TEST\t", 0) == 0)
            line = "OK\t" + line.substr(5);
        body.push_back(line);
    }
    return body;
}

inline struct stat StatOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

}  // namespace vantrel::test
