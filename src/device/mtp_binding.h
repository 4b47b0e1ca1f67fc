#pragma once
// Binds a device component at run time: dlopen of its file and a lookup of every function the
// program calls. A component that lacks one fails to load with a message naming it, instead of
// failing later at the call.

#include <cstdint>
#include <string>

namespace vantrel::device {

class MtpComponent {
  public:
    MtpComponent() = default;
    ~MtpComponent() { Unload(); }
    MtpComponent(const MtpComponent&) = delete;
    MtpComponent& operator=(const MtpComponent&) = delete;

    // Loads the library at `path` with its own copy of the component's state. On failure the
    // result is false and *error says why (dlerror, or the missing function).
    bool Load(const std::string& path, std::string* error);
    void Unload();
    bool loaded() const { return handle_ != nullptr; }

    int (*ExamineMTP)(char*) = nullptr;
    int (*NextMTPEntry)(char*) = nullptr;
    int (*MTPEntryName)(char*, char*) = nullptr;
    int (*FinishMTP)(char*) = nullptr;
    int (*MTPDeviceIdentity)(const char*, char*, char*) = nullptr;
    int (*OpenMTP)(int, const char*, char*) = nullptr;
    int (*CloseMTP)(int, char*) = nullptr;
    int (*SetMTPDirectory)(int, const char*, char*) = nullptr;
    int (*ExamineMTPDirectory)(int, char*) = nullptr;
    int (*NextMTPDirectoryEntry)(int, char*) = nullptr;
    int (*MTPDirectoryEntryName)(int, char*, char*) = nullptr;
    int (*MTPDirectoryEntryType)(int, char*) = nullptr;
    std::uint64_t (*MTPDirectoryEntrySize)(int, char*) = nullptr;
    int (*MTPDirectoryEntryDate)(int, char*) = nullptr;
    int (*FinishMTPDirectory)(int, char*) = nullptr;
    int (*ReceiveMTPFile)(int, const char*, const char*, char*) = nullptr;

  private:
    void* handle_ = nullptr;
};

// The caller-owned text buffers of one thread's use of a component, filled with blanks.
struct MtpBuffers {
    MtpBuffers();
    char Output[1024];
    char ErrorOutput[128];
    // The text in Output up to its first NUL.
    std::string OutputText() const;
    // The text in ErrorOutput up to its first NUL, or "" while its first five characters are
    // still the blanks it was filled with.
    std::string ErrorText() const;
};

}  // namespace vantrel::device
