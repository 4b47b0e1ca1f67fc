#pragma once
// Portable devices in the window: the source list offers the connected devices that have
// folders at their root; choosing one shows its folders in the device tree, which grows one
// level per double click and reads no folder twice. All through the window's own copy of the
// device component (its device number 16), never the copy the worker uses. A phone serves one
// transfer at a time: folders, file names and addresses are read by a thread of the browser's
// own, the only caller of that copy, so the window goes on answering while a phone is busy, and
// shows "Reading..." in the folder (or the menu) meanwhile.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/mtp_binding.h"
#include "platform/usb_events.h"
#include "ui/main_window.h"

class QSocketNotifier;
class QTimer;
class QTreeWidgetItem;

namespace vantrel::ui {

// The device-relative path of a device-tree item: "/" + its names from the top + "/".
std::string DeviceItemPath(const QTreeWidgetItem* item);

class DeviceBrowser {
  public:
    // `componentFile` is the window's copy ("MTP1"); "" or a file that cannot be loaded leaves
    // the source list with the folder entry alone, and *error (when given) says why.
    // It takes the window's double clicks on device folders while it exists.
    DeviceBrowser(MainWindow& window, const std::string& componentFile, std::string* error = nullptr);
    ~DeviceBrowser();
    DeviceBrowser(const DeviceBrowser&) = delete;
    DeviceBrowser& operator=(const DeviceBrowser&) = delete;

    // Source refresh: the folder entry, then (once they are read, in the background) every
    // device whose root holds folders.
    void Refresh();
    // USB devices came or went: the list gains the new devices and loses the gone ones; the
    // chosen source stays unless it went.
    void DevicesChanged();
    // The source kind chosen in the list: the folder tree, or the chosen device's top folders.
    void SourceKindChanged();
    // A device folder opened: its subfolders, read once.
    void Expand(QTreeWidgetItem* item);
    // A double click on a device folder: read and opened the first time, then opened and
    // closed in turn.
    void DoubleClicked(QTreeWidgetItem* item);

    bool loaded() const { return mtp_.loaded(); }
    // True while a device folder, the list of devices or an answer asked for is being read.
    bool Reading() const { return unanswered_ != 0; }
    // The names of up to `limit` files in a folder of the chosen device, told to `answer` on
    // the window's thread once read (readable false when the folder cannot be read).
    using FileNamesAnswer = std::function<void(bool readable, const std::vector<std::string>& names)>;
    void AskFileNames(const std::string& path, std::size_t limit, FileNamesAnswer answer);
    // Where the desktop's file browser shows a folder of the chosen device, told to `answer` on
    // the window's thread; "" when the device's USB identity cannot be had.
    void AskFileBrowserAddress(const std::string& path, std::function<void(const std::string&)> answer);
    std::string DeviceName() const;

  private:
    // What the reader does with the window's copy of the component; it answers by itself.
    using ReaderWork = std::function<void(device::MtpBuffers&)>;
    // A device folder's subfolders; none when it cannot be read.
    using Folders = std::optional<std::vector<std::string>>;

    // Calls `visit(name, type)` for each entry of `path` on the device until it returns false;
    // false when the folder cannot be read. The reader's thread.
    template <typename Visit>
    bool ForEachEntry(device::MtpBuffers& buffers, const std::string& deviceName, const std::string& path,
                      Visit visit);
    // Calls `visit(name)` for each folder of `path` on the device; false when it cannot be read.
    template <typename Visit>
    bool ForEachFolder(device::MtpBuffers& buffers, const std::string& deviceName, const std::string& path,
                       Visit visit);
    // Asks the reader for a folder; "Reading..." stands in its place until the answer comes.
    void Read(const std::string& path, QTreeWidgetItem* item);
    void ReaderLoop();
    // Runs `answer` on the window's thread, unless the browser is gone by then.
    template <typename Answer>
    void ToWindow(Answer answer);
    // The reader's answer for `path`, on the window's thread; `generation` tells whether the
    // tree it was asked for is still the one shown.
    void Listed(const std::string& path, std::uint64_t generation, const Folders& folders);
    // The devices whose root holds folders (the reader's thread).
    std::vector<std::string> DevicesWithFolders(device::MtpBuffers& buffers);
    // The reader's list of devices, on the window's thread.
    void DevicesFound(const std::vector<std::string>& names);
    // Runs `work` on the reader's thread, in the order asked; `answer` (what it found) then on
    // the window's thread, unless the browser is gone by then.
    template <typename Result>
    void AskReader(std::function<Result(device::MtpBuffers&)> work,
                   std::function<void(const Result&)> answer);
    // The source's path field shows the device folder chosen in the tree, or this computer's.
    void ShowSourcePath();
    // Takes udev's news and, after a quiet moment, reads the list of devices again.
    void WatchUsb();
    // The tree's item of a device path; nullptr for the root or a path no longer shown.
    QTreeWidgetItem* ItemAt(const std::string& path) const;

    MainWindow& window_;
    device::MtpComponent mtp_;  // called by the reader's thread alone once it runs
    std::mutex queueMutex_;     // queue_ and stopping_
    std::condition_variable queueChanged_;
    std::deque<ReaderWork> queue_;
    bool stopping_ = false;
    std::set<std::string> reading_;  // folders of the tree shown, asked for and not answered (window thread)
    int unanswered_ = 0;             // work asked of the reader and not answered yet (window thread)
    platform::UsbDeviceEvents usbEvents_;
    std::unique_ptr<QSocketNotifier> usbNotifier_;
    std::unique_ptr<QTimer> usbSettle_;  // a device announces itself in several steps: one reading after
    std::uint64_t generation_ = 0;       // grows each time the tree is emptied (window thread)
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::thread reader_;  // last: started once everything above exists
};

}  // namespace vantrel::ui
