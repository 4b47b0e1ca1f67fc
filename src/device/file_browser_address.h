#pragma once
// Where the desktop's file browser shows a folder of a portable device. GVfs, the desktop's
// device layer, names a phone by its USB identity as udev names it (ID_SERIAL: maker, product
// and serial joined by "_"), so the address is "mtp://" + that + the folder, each part
// percent-encoded.

#include <string>

namespace vantrel::device {

// udev's ID_SERIAL of a device from its identity as the component reports it (idVendor,
// idProduct, manufacturer, product, serial, separated by TAB): blanks trimmed, runs of them
// one "_", characters udev does not allow "_"; without a maker or product, the hex id.
std::string UdevSerial(const std::string& identity);

// "mtp://ID_SERIAL/Storage/Folder/" for a device-relative folder path ("/Storage/Folder/").
std::string FileBrowserAddress(const std::string& identity, const std::string& devicePath);

}  // namespace vantrel::device
