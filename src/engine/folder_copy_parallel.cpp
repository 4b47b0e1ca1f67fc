// Several files of a folder at once: the worker and the helper threads take the files one by
// one; the worker reports them in the order of the files.

#include <chrono>

#include "engine/folder_copy.h"

namespace vantrel::engine {

void FolderCopy::CopyBatchInParallel(std::vector<FileRecord>& files, int sourceFd, bool sourceNtfs,
                                     const TargetFolder& target) {
    // The worker and the helpers take the batch's files one by one, each describing and copying
    // the file it took; the worker reports each file when it and every file before it are done,
    // so the log, the counters and the events come in the order of the files, as they do one at
    // a time.
    SharedBatch shared{files, sourceFd, sourceNtfs, target,
                       std::make_unique<SharedBatch::Slot[]>(files.size())};
    pool_->Start([this, &shared] {
        while (TakeAndCopy(shared, false)) {
        }
    });
    std::size_t reported = 0;
    const auto reportReady = [&](bool wait) {
        while (reported < files.size()) {
            if (wait)
                WaitForSlot(shared, reported);
            const SharedBatch::Slot& slot = shared.slots[reported];
            const int state = slot.state.load(std::memory_order_acquire);
            if (state == SharedBatch::kWaiting)
                return;
            const FileRecord& file = files[reported++];
            // A file that a cancel kept from starting is not reported, as one never reached; nor
            // is an entry that turned out to be a folder.
            if (state == SharedBatch::kDone) {
                ReportCopy(file, target.path + "/" + file.name, RequestFor(file, sourceFd, target),
                           slot.result);
            }
        }
    };
    while (TakeAndCopy(shared, true)) reportReady(false);
    reportReady(true);
    pool_->Join();
}

bool FolderCopy::TakeAndCopy(SharedBatch& shared, bool onWorker) {
    const std::size_t index = shared.next.fetch_add(1);
    if (index >= shared.files.size())
        return false;
    FileRecord& file = shared.files[index];
    SharedBatch::Slot& slot = shared.slots[index];
    if (job_.Cancelled()) {
        slot.state.store(SharedBatch::kSkipped);
    } else if (UnchangedByScan(file, shared.target)) {
        slot.result = {};
        slot.result.unchanged = true;
        slot.state.store(SharedBatch::kDone);
    } else if (!Describe(file, shared.sourceFd, shared.sourceNtfs)) {
        slot.state.store(SharedBatch::kSkipped);
    } else if (file.queryError != 0) {
        // Gone since it was listed: reported in its turn.
        slot.result = platform::CopyFileResult::Failed(file.queryError);
        slot.state.store(SharedBatch::kDone);
    } else {
        // The window shows the file the worker copies (only the worker may post).
        if (onWorker)
            reporter_.BeginFile(file.name);
        if (std::optional<platform::CopyFileResult> linked = LinkToFirstCopy(file, shared.target, true)) {
            slot.result = std::move(*linked);
            slot.state.store(SharedBatch::kDone);
            return true;
        }
        platform::CopyFileRequest request = RequestFor(file, shared.sourceFd, shared.target);
        std::uint64_t noted = 0;
        request.onProgress = [&](std::uint64_t bytes) {
            if (hooks_.onCopyChunk)
                hooks_.onCopyChunk(bytes);
            if (onWorker) {
                // Only the worker posts: the progress of its own file and the helpers' so far.
                reporter_.ProgressWithinFile(bytes + shared.helperBytes.load(std::memory_order_relaxed));
            } else {
                shared.helperBytes.fetch_add(bytes - noted, std::memory_order_relaxed);
                noted = bytes;
            }
        };
        slot.result = platform::CopyFileWithMetadata(request);
        NoteFirstCopy(file, shared.target.path + "/" + file.name, shared.target.fd, slot.result.ok());
        shared.helperBytes.fetch_sub(noted, std::memory_order_relaxed);
        slot.state.store(SharedBatch::kDone);
    }
    // Only while the worker waits for a file is it told: no wake-up per file otherwise. (The
    // state above and workerWaiting here are sequentially consistent: of the helper's store and
    // look and the worker's, one always sees the other's, so no wake-up is lost.)
    if (!onWorker && shared.workerWaiting.load()) {
        std::lock_guard lock(doneMutex_);
        done_.notify_all();
    }
    return true;
}

void FolderCopy::WaitForSlot(SharedBatch& shared, std::size_t index) {
    const SharedBatch::Slot& slot = shared.slots[index];
    if (slot.state.load() != SharedBatch::kWaiting)
        return;
    // The job waits for this file: it is the one the window shows as in progress.
    reporter_.BeginFile(shared.files[index].name);
    std::unique_lock lock(doneMutex_);
    shared.workerWaiting.store(true);
    while (slot.state.load() == SharedBatch::kWaiting) {
        if (done_.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
            lock.unlock();
            reporter_.ProgressWithinFile(shared.helperBytes.load(std::memory_order_relaxed));
            lock.lock();
        }
    }
    shared.workerWaiting.store(false);
}

}  // namespace vantrel::engine
