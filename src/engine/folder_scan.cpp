// The scan pass of a folder job: every folder below the source is listed once, its times and
// attributes recorded and its selected files counted. Several threads share the folders: each
// takes the next one from a shared stack, lists it with its own chain of open folders, and adds
// what it found (and the subfolders to scan) under one lock per folder.

#include <fcntl.h>

#include <chrono>

#include "engine/folder_copy.h"
#include "engine/relative_path.h"

namespace vantrel::engine {

bool FolderCopy::ScanPass() {
    ScanQueue queue;
    queue.pending.push_back("");
    if (pool_) {
        pool_->Start([this, &queue] { ScanWorker(queue); });
        ScanWorker(queue);  // the worker scans too
        pool_->Join();
    } else {
        ScanWorker(queue);
    }
    return !job_.Cancelled();
}

void FolderCopy::ScanWorker(ScanQueue& queue) {
    platform::FolderChain chain = NewSourceChain();
    std::unique_lock lock(queue.mutex);
    for (;;) {
        // Nothing to take while others still scan: they may find subfolders. A cancel (raised
        // by a signal handler, which cannot notify) is seen within a tenth of a second.
        while (queue.pending.empty() && queue.busy > 0 && !job_.Cancelled())
            queue.changed.wait_for(lock, std::chrono::milliseconds(100));
        if (queue.pending.empty() || job_.Cancelled()) {
            queue.changed.notify_all();
            return;
        }
        std::string relative = std::move(queue.pending.back());
        queue.pending.pop_back();
        ++queue.busy;
        lock.unlock();
        if (hooks_.onScanFolder)
            hooks_.onScanFolder(SourcePathOf(relative));
        ScannedFolder found = ScanFolder(chain, relative);
        lock.lock();
        --queue.busy;
        job_.Counters.TotalFiles += found.files;
        job_.Counters.TotalBytes += found.bytes;
        FolderMap[relative] = std::move(found.record);
        FolderList.push_back(std::move(relative));
        for (std::string& subfolder : found.subfolders) queue.pending.push_back(std::move(subfolder));
        queue.changed.notify_all();
    }
}

FolderCopy::ScannedFolder FolderCopy::ScanFolder(platform::FolderChain& chain,
                                                 const std::string& relative) const {
    ScannedFolder found;
    FolderRecord& record = found.record;
    int error = 0;
    int fd = -1;
    record.scanError = OpenSourceFolder(chain, relative, &fd);
    if (record.scanError != 0) {
        // Not listable: it contributes no files, but its copy still gets its times and bits.
        int parentFd = -1;
        if (relative.empty()) {
            record.metadata =
                platform::QueryMetadata(AT_FDCWD, SourcePathOf(relative).c_str(), false, &error);
        } else if (OpenSourceFolder(chain, ParentOf(relative), &parentFd) == 0) {
            record.metadata = platform::QueryMetadata(parentFd, NameOf(relative).c_str(), false, &error);
        }
        if (record.metadata && record.metadata->kind != platform::FileKind::Folder)
            record.metadata.reset();
        return found;
    }
    const bool ntfs = platform::IsNtfsVolume(fd);
    record.metadata = platform::QueryFolderMetadata(fd, ntfs, &error);

    platform::FolderListing listing(fd);
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (!job_.Cancelled() && listing.Next(&name, &type)) {
        std::optional<platform::FileMetadata> metadata;
        if (type == DT_UNKNOWN) {
            metadata = platform::QueryMetadata(fd, name.c_str(), false, &error);
            if (!metadata)
                continue;  // gone since it was listed
            type = metadata->kind == platform::FileKind::Folder ? DT_DIR
                   : metadata->kind == platform::FileKind::Link ? DT_LNK
                                                                : DT_REG;
        }
        if (type == DT_DIR) {
            if (job_.Settings.Recurse != 0 && !filters_.ExcludeRejects(name))
                found.subfolders.push_back(Join(relative, name));
            continue;
        }
        // A link, also one to a folder, is a file entry: copied as a link, never entered.
        if (filters_.RejectsFile(name))
            continue;
        if (type == DT_REG && !metadata)
            metadata = platform::QueryMetadata(fd, name.c_str(), false, &error);
        found.files += 1;
        found.bytes += metadata ? static_cast<std::int64_t>(metadata->size) : 0;
        record.selectedNames += name;
        record.selectedNames += '\0';
        record.selectedTypes += static_cast<char>(type);
        if (job_.Settings.ChangedOnly != 0) {
            ScannedFile& scanned = record.scannedFiles.emplace_back();
            if (metadata) {
                scanned = {metadata->kind == platform::FileKind::Regular, metadata->size, metadata->modified,
                           metadata->created};
            }
        }
    }
    record.scanError = listing.error();
    return found;
}

}  // namespace vantrel::engine
