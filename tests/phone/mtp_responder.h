#pragma once
// The MTP side of the emulated phone: answers the PTP/MTP operations libmtp issues, serving
// folder trees of this machine as the phone's storages. Knows nothing of USB: commands come in
// as containers, answers go out as the transfers the bulk IN endpoint sends.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantrel::test::phone {

struct PhoneStorage {
    std::string description;  // may be empty
    std::string folder;       // the folder of this machine that holds the storage's files
};

// How the transfer of one file goes wrong.
enum class TransferFault {
    None,
    ErrorCode,    // the phone answers the transfer with an error code and sends no data
    ShortData,    // the data phase ends after half the bytes its header announced
    Stall,        // the phone sends nothing; the host's timeout ends the transfer
    WrongSize,    // the listing reports seven bytes more than the transfer delivers
    Unplug,       // the phone is pulled out after half the bytes
    Held,         // the file (or its second part) waits until the test releases it
    HeldAgain,    // the file's second transfer (a verified copy's read again) waits likewise
    SizeUnknown,  // the phone tells no size: 0xFFFFFFFF in its object info, no 64-bit size
};

struct PhoneSetup {
    std::string friendlyName = "Test Phone";  // "": the phone offers none
    std::string manufacturer = "Vantrel Labs";
    std::string model = "Model T";
    std::string serial = "SN0001";
    std::vector<PhoneStorage> storages;             // none: a locked phone
    std::map<std::string, TransferFault> faults;    // by file name
    std::map<std::string, std::string> shownNames;  // a host name and the name the phone shows for it
    bool heldByOtherProgram = false;                // another program has claimed the interface
    bool partialObjects = true;                     // offers GetPartialObject (files in parts)
    bool partialObjects64 = true;                   // offers Android's GetPartialObject64 (past 4 GiB)
    bool sizes64 = true;  // tells a size of 4 GiB and more (else stuck at 0xFFFFFFFF, as cameras)
};

// One transfer on the bulk IN endpoint: a container's head, followed by bytes of a file.
struct InTransfer {
    std::string head;
    int fd = -1;  // not owned
    std::uint64_t fileOffset = 0;
    std::uint64_t fileBytes = 0;
    std::uint64_t sent = 0;
    bool unplugAfter = false;  // the phone is gone once this transfer is sent
    std::uint64_t Total() const { return head.size() + fileBytes; }
};

class MtpResponder {
  public:
    explicit MtpResponder(PhoneSetup setup);
    ~MtpResponder();
    MtpResponder(const MtpResponder&) = delete;
    MtpResponder& operator=(const MtpResponder&) = delete;

    // Answers one command container; the transfers it sends are appended to `out`.
    void Command(const std::string& container, std::deque<InTransfer>* out);
    const PhoneSetup& Setup() const { return setup_; }
    // The names of the files whose transfer the host asked for, in order.
    std::vector<std::string> Transfers() const;
    // What the host asked for, in order: "list NAME" for a folder's listing, "part NAME OFFSET"
    // for a file or a part of it.
    const std::vector<std::string>& Operations() const { return operations_; }
    // Sends the transfers held back so far.
    void ReleaseHeld(std::deque<InTransfer>* out);

  private:
    struct Object {
        std::uint32_t storage = 0;  // index into setup_.storages
        std::uint32_t parent = 0;   // 0: the storage's root
        std::string hostPath;
        std::string name;  // as the phone shows it
        bool folder = false;
    };
    using Params = std::vector<std::uint32_t>;
    struct PartRequest {  // a file's bytes the host asked for: GetObject or a partial object
        std::uint32_t handle = 0;
        std::uint32_t transaction = 0;
        std::uint16_t code = 0;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    std::string DeviceInfo() const;
    std::string StorageInfo(std::uint32_t index) const;
    std::string ObjectInfo(const Object& object) const;
    bool ListChildren(std::uint32_t storage, std::uint32_t parent, std::vector<std::uint32_t>* handles);
    std::uint64_t ReportedSize(const Object& object) const;
    std::string DateOf(const Object& object) const;
    TransferFault FaultOf(const Object& object) const;
    const Object* Find(std::uint32_t handle) const;
    bool StorageIndex(std::uint32_t storageId, std::uint32_t* index) const;
    std::uint16_t ObjectPropValue(const Object& object, std::uint32_t property, std::string* value) const;
    void Transfer(const Object& object, const PartRequest& request, std::deque<InTransfer>* out);
    void Send(const Object& object, const PartRequest& request, std::deque<InTransfer>* out);

    PhoneSetup setup_;
    std::map<std::uint32_t, Object> objects_;
    std::map<std::string, std::uint32_t> handleOf_;  // host path to handle
    std::uint32_t nextHandle_ = 1;
    std::map<std::uint32_t, int> openFiles_;  // by handle
    std::vector<std::string> operations_;
    std::vector<PartRequest> held_;
    std::set<std::uint32_t> released_;                 // files whose held part was let go
    std::map<std::uint32_t, int> transfersFromStart_;  // by file: the transfers begun at its first byte
};

std::string Container(std::uint16_t type, std::uint16_t code, std::uint32_t transaction,
                      const std::string& payload);

}  // namespace vantrel::test::phone
