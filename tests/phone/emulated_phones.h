#pragma once
// Phones on an emulated USB bus: a umockdev testbed holds their sysfs entries and device nodes,
// and answers libusb's usbdevfs calls on those nodes, so the real libmtp in any process started
// from here (under umockdev-wrapper) finds them, opens them and speaks MTP with them.

#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "phone/mtp_responder.h"

// umockdev's types, declared here so that its GLib headers stay out of Qt code.
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace vantrel::test::phone {

class EmulatedPhones;

// One phone on the bus. Its state is used by umockdev's worker thread; a test changes it only
// through EmulatedPhones.
class Phone {
  public:
    Phone(PhoneSetup setup, int number) : responder(std::move(setup)), devnum(number) {}

    struct Urb {
        UMockdevIoctlClient* client = nullptr;
        UMockdevIoctlData* urb = nullptr;     // the client's usbdevfs_urb (a reference held)
        UMockdevIoctlData* buffer = nullptr;  // its buffer, or null for none (a reference held)
    };

  private:
    friend class EmulatedPhones;

    MtpResponder responder;
    const int devnum;
    std::string sysPath;
    std::string devNode;
    UMockdevIoctlBase* handler = nullptr;
    std::string outBytes;            // bulk OUT bytes not yet a whole container
    std::deque<InTransfer> inQueue;  // what the phone sends next on bulk IN
    bool zeroLengthPending = false;  // the last transfer ended on a full packet
    std::deque<Urb> waitingIn;       // bulk and interrupt IN URBs without data yet
    std::list<Urb> completed;        // URBs the clients may reap
    UMockdevIoctlClient* claimedBy = nullptr;
    bool gone = false;
};

class EmulatedPhones {
  public:
    EmulatedPhones();  // needs the umockdev preload; see Ready()
    ~EmulatedPhones();
    EmulatedPhones(const EmulatedPhones&) = delete;
    EmulatedPhones& operator=(const EmulatedPhones&) = delete;

    // False with a reason when programs started from here would not see the emulated bus.
    bool Ready(std::string* why) const;
    Phone& Plug(PhoneSetup setup);
    void Unplug(Phone& phone);
    std::vector<std::string> Transfers(Phone& phone);   // the files the phone was asked for
    std::vector<std::string> Operations(Phone& phone);  // what it was asked for, in order
    void ReleaseHeld(Phone& phone);                     // sends the transfers it holds back

  private:
    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* phone);
    void Handle(Phone& phone, UMockdevIoctlClient* client);
    void SubmitUrb(Phone& phone, UMockdevIoctlClient* client, long* result, int* error);
    void ReapUrb(Phone& phone, UMockdevIoctlClient* client, long* result, int* error);
    void DiscardUrb(Phone& phone, UMockdevIoctlClient* client, long* result, int* error);
    void Control(Phone& phone, const Phone::Urb& urb);
    void BulkOut(Phone& phone, const Phone::Urb& urb);
    void FillWaitingIn(Phone& phone);
    void GoneLocked(Phone& phone);

    UMockdevTestbed* testbed_ = nullptr;
    std::mutex mutex_;  // the phones' state: umockdev's worker thread and the test's
    std::list<std::unique_ptr<Phone>> phones_;
    int nextDevnum_ = 2;
};

}  // namespace vantrel::test::phone
