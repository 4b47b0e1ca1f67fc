/*
 * Loads the device component with dlopen and resolves each function pointer of MtpComponent by
 * name through Bind. If any lookup fails, the library is unloaded again, so loaded() is true only
 * after every lookup succeeded. MtpBuffers holds the blank-filled output and error buffers that
 * those functions write into, and turns their contents back into strings.
 */
#include "device/mtp_binding.h"

#include <dlfcn.h>

#include <cstring>

#include "device/mtp_interface.h"

namespace vantrel::device {

// The buffers must match the interface's sizes, since the component writes up to those limits into
// them.
static_assert(sizeof(MtpBuffers::Output) == MTP_OUTPUT_SIZE);
static_assert(sizeof(MtpBuffers::ErrorOutput) == MTP_ERROR_OUTPUT_SIZE);

namespace {

template <typename Function>
bool Bind(void* handle, const char* name, Function*& function, std::string* error) {
    dlerror();
    // A symbol is taken as missing whenever dlsym yields null; dlerror's text is not consulted.
    function = reinterpret_cast<Function*>(dlsym(handle, name));
    if (function == nullptr) {
        *error = std::string("the device component lacks the function ") + name;
        return false;
    }
    return true;
}

}  // namespace

bool MtpComponent::Load(const std::string& path, std::string* error) {
    // Unloading first lets Load be called again on the same object without keeping the earlier
    // handle open.
    Unload();
    // RTLD_LOCAL: each loaded copy (window, worker) keeps its own state.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror may give null, and then a message naming the path is used instead.
        const char* text = dlerror();
        *error = text != nullptr ? text : "cannot load " + path;
        return false;
    }
    // The && chain stops at the first missing function, so *error names only that one.
    const bool bound =
        Bind(handle_, "ExamineMTP", ExamineMTP, error) &&
        Bind(handle_, "NextMTPEntry", NextMTPEntry, error) &&
        Bind(handle_, "MTPEntryName", MTPEntryName, error) && Bind(handle_, "FinishMTP", FinishMTP, error) &&
        Bind(handle_, "MTPDeviceIdentity", MTPDeviceIdentity, error) &&
        Bind(handle_, "OpenMTP", OpenMTP, error) && Bind(handle_, "CloseMTP", CloseMTP, error) &&
        Bind(handle_, "SetMTPDirectory", SetMTPDirectory, error) &&
        Bind(handle_, "ExamineMTPDirectory", ExamineMTPDirectory, error) &&
        Bind(handle_, "NextMTPDirectoryEntry", NextMTPDirectoryEntry, error) &&
        Bind(handle_, "MTPDirectoryEntryName", MTPDirectoryEntryName, error) &&
        Bind(handle_, "MTPDirectoryEntryType", MTPDirectoryEntryType, error) &&
        Bind(handle_, "MTPDirectoryEntrySize", MTPDirectoryEntrySize, error) &&
        Bind(handle_, "MTPDirectoryEntryDate", MTPDirectoryEntryDate, error) &&
        Bind(handle_, "FinishMTPDirectory", FinishMTPDirectory, error) &&
        Bind(handle_, "ReceiveMTPFile", ReceiveMTPFile, error);
    if (!bound) {
        // After a partial bind the library is closed, so loaded() reports false and Load returns
        // false.
        Unload();
    }
    return bound;
}

void MtpComponent::Unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

MtpBuffers::MtpBuffers() {
    // The buffers are filled with blanks rather than NULs, so ErrorText can tell an untouched
    // buffer from one the component wrote to.
    std::memset(Output, ' ', sizeof Output);
    std::memset(ErrorOutput, ' ', sizeof ErrorOutput);
}

std::string MtpBuffers::OutputText() const {
    // strnlen bounds the read at the buffer size, so a buffer with no NUL gives all 1024
    // characters.
    return std::string(Output, strnlen(Output, sizeof Output));
}

std::string MtpBuffers::ErrorText() const {
    // While the first five characters are all still blanks, no message is taken to be present;
    // writing over any one of them counts as a message.
    if (std::memcmp(ErrorOutput, "     ", 5) == 0) {
        return "";
    }
    return std::string(ErrorOutput, strnlen(ErrorOutput, sizeof ErrorOutput));
}

}  // namespace vantrel::device
