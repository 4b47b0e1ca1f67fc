/*
 * Connects the command line to the MTP device component. It makes this process's copies of the
 * component, and it finds the connected devices through the ExamineMTP, NextMTPEntry, FinishMTP
 * sequence. For the devices command it opens each device in turn and lists the entries at its
 * root. The component reports trouble through the buffers' error output, which becomes the reason
 * that is printed.
 */
#include "cli/devices_command.h"

#include <cstdio>
#include <vector>

#include "device/mtp_binding.h"
#include "engine/copy_log.h"

namespace vantrel::cli {

namespace {
constexpr int kMainThreadId = 16;  // the main thread's device number in its component copy
}

bool PrepareDeviceComponent(const std::string& componentPath, device::ComponentCopies* copies,
                            std::string* error) {
    device::ComponentImage image;
    // An empty path takes the embedded image; a named file that cannot be read ends with false and
    // whatever reason ReadComponentImage left in *error.
    if (componentPath.empty()) {
        image = device::EmbeddedComponentImage();
    } else if (!device::ReadComponentImage(componentPath, &image, error)) {
        return false;
    }
    return copies->Create(image, error);
}

std::vector<std::string> ConnectedDeviceNames(device::MtpComponent& mtp, std::string* reason) {
    std::vector<std::string> names;
    device::MtpBuffers buffers;
    // Entries are walked only when ExamineMTP returns nonzero, and FinishMTP is called only then.
    // The reason is taken in every case, so an empty list comes with whatever error text the
    // component wrote.
    if (mtp.ExamineMTP(buffers.ErrorOutput) != 0) {
        while (mtp.NextMTPEntry(buffers.ErrorOutput) != 0) {
            mtp.MTPEntryName(buffers.Output, buffers.ErrorOutput);
            names.push_back(buffers.OutputText());
        }
        mtp.FinishMTP(buffers.ErrorOutput);
    }
    *reason = buffers.ErrorText();
    return names;
}

int RunDevicesCommand(const std::string& componentFile) {
    device::MtpComponent mtp;
    std::string error;
    if (!mtp.Load(componentFile, &error)) {
        std::fprintf(stderr, "Can't open MTP library\n%s\n", error.c_str());
        return 1;
    }
    std::string reason;
    const std::vector<std::string> names = ConnectedDeviceNames(mtp, &reason);
    // Finding no device is not a failure: the exit code stays 0, with the reason or a default
    // text.
    if (names.empty()) {
        std::printf("%s\n", reason.empty() ? "no device connected" : engine::EscapeForLog(reason).c_str());
        return 0;
    }
    for (const std::string& name : names) {
        // Names come from the device: escaped, so none can drive the terminal.
        std::printf("%s\n", engine::EscapeForLog(name).c_str());
        device::MtpBuffers listing;
        // OpenMTP returns 0 when it fails. The device's name is already printed, so its error
        // follows indented and the loop moves on without CloseMTP.
        if (mtp.OpenMTP(kMainThreadId, name.c_str(), listing.ErrorOutput) == 0) {
            std::printf("    (%s)\n", engine::EscapeForLog(listing.ErrorText()).c_str());
            continue;
        }
        // The listing starts at the root, given as an empty path. Only entries other than "." and
        // ".." whose type is 2 are printed, wrapped in slashes; an entry whose name cannot be read
        // is skipped.
        if (mtp.SetMTPDirectory(kMainThreadId, "", listing.ErrorOutput) != 0 &&
            mtp.ExamineMTPDirectory(kMainThreadId, listing.ErrorOutput) != 0) {
            while (mtp.NextMTPDirectoryEntry(kMainThreadId, listing.ErrorOutput) != 0) {
                if (mtp.MTPDirectoryEntryName(kMainThreadId, listing.Output, listing.ErrorOutput) == 0)
                    continue;
                const std::string entry = listing.OutputText();
                if (entry != "." && entry != ".." &&
                    mtp.MTPDirectoryEntryType(kMainThreadId, listing.ErrorOutput) == 2) {
                    std::printf("    /%s/\n", engine::EscapeForLog(entry).c_str());
                }
            }
            mtp.FinishMTPDirectory(kMainThreadId, listing.ErrorOutput);
        }
        // Reached after every successful open, whether or not the listing worked.
        mtp.CloseMTP(kMainThreadId, listing.ErrorOutput);
    }
    return 0;
}

}  // namespace vantrel::cli
