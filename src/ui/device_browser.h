#pragma once
// Portable devices in the window: the source list offers the connected devices that have
// folders at their root; choosing one shows its folders in the device tree, which grows one
// level per double click and reads no folder twice. All through the window's own copy of the
// device component (its device number 16), never the copy the worker uses.

#include <string>
#include <vector>

#include "device/mtp_binding.h"
#include "ui/main_window.h"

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

    // Source refresh: the folder entry, then every device whose root holds folders.
    void Refresh();
    // The source kind chosen in the list: the folder tree, or the chosen device's top folders.
    void SourceKindChanged();
    // A device folder opened: its subfolders, read once.
    void Expand(QTreeWidgetItem* item);
    // A double click on a device folder: read and opened the first time, then opened and
    // closed in turn.
    void DoubleClicked(QTreeWidgetItem* item);

    bool loaded() const { return mtp_.loaded(); }
    // The names of up to `limit` files in a device folder; false when it cannot be read.
    bool FileNames(const std::string& path, std::size_t limit, std::vector<std::string>* names);
    std::string DeviceName() const;
    // Where the desktop's file browser shows a folder of the chosen device; "" when the device's
    // USB identity cannot be had.
    std::string FileBrowserAddress(const std::string& path);

  private:
    // Calls `visit(name)` for each folder of `path` on the device; false when it cannot be read.
    // Calls `visit(name, type)` for each entry of `path` on the device until it returns false;
    // false when the folder cannot be read.
    template <typename Visit>
    bool ForEachEntry(const std::string& deviceName, const std::string& path, Visit visit);
    template <typename Visit>
    bool ForEachFolder(const std::string& deviceName, const std::string& path, Visit visit);

    MainWindow& window_;
    device::MtpComponent mtp_;
    device::MtpBuffers buffers_;
};

}  // namespace vantrel::ui
