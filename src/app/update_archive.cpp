/*
 * Reads only the first entry of a ZIP archive through libarchive and gathers its bytes in memory,
 * 64 KiB at a time, never past maxBytes. It then writes them whole to the target and makes that
 * file executable for its owner alone. Each failure returns a short reason text, and the empty
 * string means success.
 */
#include "app/update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

#include "platform/atomic_file.h"

namespace vantrel::app {

std::string ExtractFirstEntry(const std::string& archivePath, const std::string& target,
                              std::uint64_t maxBytes) {
    std::unique_ptr<archive, decltype(&archive_read_free)> zip(archive_read_new(), archive_read_free);
    if (!zip)
        return "the archive cannot be read";
    archive_read_support_format_zip(zip.get());
    if (archive_read_open_filename(zip.get(), archivePath.c_str(), 64 << 10) != ARCHIVE_OK)
        return archive_error_string(zip.get()) != nullptr ? archive_error_string(zip.get())
                                                          : "not a ZIP archive";
    archive_entry* entry = nullptr;
    if (archive_read_next_header(zip.get(), &entry) != ARCHIVE_OK)
        return "the archive holds no entry";
    // The size in the entry's header, when it has one, refuses an oversized entry before any byte
    // is read; the loop below still counts the bytes, since that size may be absent.
    if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > maxBytes)
        return "the update is larger than expected";
    std::string bytes;
    char block[64 << 10];
    for (;;) {
        const la_ssize_t n = archive_read_data(zip.get(), block, sizeof block);
        if (n < 0)
            return archive_error_string(zip.get()) != nullptr ? archive_error_string(zip.get())
                                                              : "a damaged archive";
        if (n == 0)
            break;
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes)
            return "the update is larger than expected";
        bytes.append(block, static_cast<std::size_t>(n));
    }
    if (bytes.empty())
        return "the update is empty";
    // Mode 0700 gives read, write and execute to the owner and nothing to anyone else.
    if (platform::ReplaceFileContents(target, bytes) != 0 || chmod(target.c_str(), 0700) != 0)
        return "the update could not be stored";
    return "";
}

}  // namespace vantrel::app
