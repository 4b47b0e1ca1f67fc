#include "ui/device_browser.h"

#include <QComboBox>
#include <QTreeView>
#include <QTreeWidget>

#include "device/file_browser_address.h"
#include "engine/device_copy.h"

namespace vantrel::ui {

namespace {
constexpr int kMainThreadId = 16;  // the window's device number in its component copy
constexpr int kLoadedRole = Qt::UserRole + 1;
constexpr int kFolderType = 2;
}  // namespace

std::string DeviceItemPath(const QTreeWidgetItem* item) {
    std::string path = "/";
    for (; item != nullptr; item = item->parent()) path.insert(0, "/" + item->text(0).toStdString());
    return path;
}

DeviceBrowser::DeviceBrowser(MainWindow& window, const std::string& componentFile, std::string* error)
    : window_(window) {
    std::string why;
    if (!componentFile.empty())
        mtp_.Load(componentFile, &why);  // without it, only folders are offered
    if (error != nullptr)
        *error = why;
    window_.onDeviceFolderDoubleClicked = [this](QTreeWidgetItem* item) { DoubleClicked(item); };
}

DeviceBrowser::~DeviceBrowser() {
    window_.onDeviceFolderDoubleClicked = nullptr;
}

void DeviceBrowser::DoubleClicked(QTreeWidgetItem* item) {
    if (item != nullptr && item->data(0, kLoadedRole).toBool())
        item->setExpanded(!item->isExpanded());
    else
        Expand(item);
}

template <typename Visit>
bool DeviceBrowser::ForEachEntry(const std::string& deviceName, const std::string& path, Visit visit) {
    if (mtp_.OpenMTP(kMainThreadId, deviceName.c_str(), buffers_.ErrorOutput) == 0)
        return false;
    const bool listed = mtp_.SetMTPDirectory(kMainThreadId, path.c_str(), buffers_.ErrorOutput) != 0 &&
                        mtp_.ExamineMTPDirectory(kMainThreadId, buffers_.ErrorOutput) != 0;
    if (listed) {
        while (mtp_.NextMTPDirectoryEntry(kMainThreadId, buffers_.ErrorOutput) != 0) {
            if (mtp_.MTPDirectoryEntryName(kMainThreadId, buffers_.Output, buffers_.ErrorOutput) == 0)
                continue;
            const std::string name = buffers_.OutputText();
            if (name.empty() || name == "." || name == "..")
                continue;
            if (!visit(name, mtp_.MTPDirectoryEntryType(kMainThreadId, buffers_.ErrorOutput)))
                break;
        }
        mtp_.FinishMTPDirectory(kMainThreadId, buffers_.ErrorOutput);
    }
    mtp_.CloseMTP(kMainThreadId, buffers_.ErrorOutput);
    return listed;
}

template <typename Visit>
bool DeviceBrowser::ForEachFolder(const std::string& deviceName, const std::string& path, Visit visit) {
    return ForEachEntry(deviceName, path, [&](const std::string& name, int type) {
        // A name that could not be a folder here is not offered (it could not be copied).
        if (type == kFolderType && !engine::IsUnsafeDeviceName(name))
            visit(name);
        return true;
    });
}

std::string DeviceBrowser::DeviceName() const {
    return window_.As<QComboBox>(SourceKindCombo)->currentText().toStdString();
}

bool DeviceBrowser::FileNames(const std::string& path, std::size_t limit, std::vector<std::string>* names) {
    return mtp_.loaded() && ForEachEntry(DeviceName(), path, [&](const std::string& name, int type) {
               if (type == 1)
                   names->push_back(name);
               return names->size() < limit;
           });
}

std::string DeviceBrowser::FileBrowserAddress(const std::string& path) {
    if (!mtp_.loaded() ||
        mtp_.MTPDeviceIdentity(DeviceName().c_str(), buffers_.Output, buffers_.ErrorOutput) == 0)
        return "";
    return device::FileBrowserAddress(buffers_.OutputText(), path);
}

void DeviceBrowser::Refresh() {
    auto* kind = window_.As<QComboBox>(SourceKindCombo);
    kind->clear();
    kind->addItem(QString::fromStdString(window_.texts().Find("TXT00160")));
    kind->setCurrentIndex(0);
    window_.SetFolderTreeText(SourceTree, window_.FolderTreeText(SourceTree));
    window_.GadgetWidget(DeviceTree)->hide();
    window_.GadgetWidget(SourceTree)->show();
    window_.GadgetWidget(SourceTree)->setFocus();
    if (!mtp_.loaded() || mtp_.ExamineMTP(buffers_.ErrorOutput) == 0)
        return;
    std::vector<std::string> names;
    while (mtp_.NextMTPEntry(buffers_.ErrorOutput) != 0) {
        mtp_.MTPEntryName(buffers_.Output, buffers_.ErrorOutput);
        names.push_back(buffers_.OutputText());
    }
    mtp_.FinishMTP(buffers_.ErrorOutput);
    // Only devices with folders at their root: a locked phone, or one that cannot be read,
    // is not offered.
    for (const std::string& name : names) {
        int folders = 0;
        if (ForEachFolder(name, "", [&](const std::string&) { ++folders; }) && folders > 0)
            kind->addItem(QString::fromStdString(name));
    }
}

void DeviceBrowser::SourceKindChanged() {
    auto* kind = window_.As<QComboBox>(SourceKindCombo);
    auto* tree = window_.As<QTreeWidget>(DeviceTree);
    if (kind->currentIndex() <= 0) {
        tree->hide();
        window_.GadgetWidget(SourceTree)->show();
        window_.GadgetWidget(SourceTree)->setFocus();
        return;
    }
    tree->clear();
    window_.GadgetWidget(SourceTree)->hide();
    tree->show();
    const std::string deviceName = kind->currentText().toStdString();
    if (mtp_.loaded() && !deviceName.empty()) {
        ForEachFolder(deviceName, "", [&](const std::string& name) {
            tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(name)}));
        });
    }
    tree->setFocus();
}

void DeviceBrowser::Expand(QTreeWidgetItem* item) {
    // Read once: a folder with the loaded mark, or one already open, is not read again.
    if (item == nullptr || item->data(0, kLoadedRole).toBool() || item->isExpanded() ||
        item->text(0).isEmpty() || !mtp_.loaded())
        return;
    const std::string deviceName = DeviceName();
    std::vector<std::string> folders;
    if (!ForEachFolder(deviceName, DeviceItemPath(item),
                       [&](const std::string& name) { folders.push_back(name); }))
        return;  // no mark: a later double click tries again
    for (const std::string& name : folders)
        item->addChild(new QTreeWidgetItem(QStringList{QString::fromStdString(name)}));
    item->sortChildren(0, Qt::AscendingOrder);
    item->setData(0, kLoadedRole, true);
    item->setSelected(true);
    item->setExpanded(true);
}

}  // namespace vantrel::ui
