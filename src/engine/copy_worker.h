#pragma once
// The worker of one copy job: takes the working lock, builds the filters, writes the log's
// header, runs the folder (or device) branch, and ends with the summary and JobFinishedEvent.

#include <string>

#include "app/keyed_table.h"
#include "engine/engine_hooks.h"
#include "engine/job.h"

namespace vantrel::engine {

struct WorkerEnvironment {
    const app::KeyedTable& texts;
    std::string LogFolder;        // ends with "/"; "" runs the job without a log
    std::string TempFolder;       // ends with "/"
    std::string LockFolder;       // where the working lock lives; "" for none
    std::string DeviceComponent;  // the component file a device job loads its own copy of
    EngineHooks hooks;
};

// What a device job says when it cannot load its own copy of the device component.
inline constexpr char kComponentLoadFailure[] = "Can't open MTP2 library";

// Runs the job on the calling thread (the worker thread) and returns when it has ended and
// the front end has applied JobFinishedEvent. The front end clears CancelFlag before the start.
void CopyWorker(Job& job, const WorkerEnvironment& environment);

}  // namespace vantrel::engine
