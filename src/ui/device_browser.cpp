/*
 * Feeds the source list and device tree from one reader thread, the only caller of the window's
 * copy of the device component. Window-thread methods queue work with AskReader, and ReaderLoop
 * runs each item in order with its own buffers. ToWindow then posts the result back as a queued
 * call guarded by the shared alive_ flag. Listed and DevicesFound apply an answer only while
 * generation_ still matches the tree that asked, and reading_ keeps the same folder from being
 * listed twice. USB events, after a 300 ms quiet spell, call DevicesChanged, which lists the
 * devices again in the background.
 */
#include "ui/device_browser.h"

#include <QComboBox>
#include <QFileIconProvider>
#include <QLineEdit>
#include <QMetaObject>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>

#include "device/file_browser_address.h"
#include "device/mtp_interface.h"
#include "engine/device_copy.h"

namespace vantrel::ui {

namespace {
constexpr int kMainThreadId = 16;  // the window's device number in its component copy
// Set on an item once its subfolders are listed; Expand then never reads it again, and
// DoubleClicked only opens or closes it.
constexpr int kLoadedRole = Qt::UserRole + 1;
constexpr int kPlaceholderRole = Qt::UserRole + 2;  // the "Reading..." item of a folder being read

QTreeWidgetItem* FolderItem(const std::string& name) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(name)});
    item->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
    return item;
}

// Marked with kPlaceholderRole so that ItemAt, ShowSourcePath and Listed can skip or delete it; it
// is enabled but cannot be selected.
QTreeWidgetItem* PlaceholderItem(const QString& text) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kPlaceholderRole, true);
    item->setFlags(Qt::ItemIsEnabled);  // not to be chosen as a folder
    return item;
}

bool IsPlaceholder(const QTreeWidgetItem* item) {
    return item != nullptr && item->data(0, kPlaceholderRole).toBool();
}

// A phone in the source list: the desktop theme's phone, or a removable drive.
QIcon PhoneIcon(const QWidget* widget) {
    return QIcon::fromTheme("phone", widget->style()->standardIcon(QStyle::SP_DriveHDIcon));
}
}  // namespace

// Walks up from the item, putting each name in front. "Camera" under "DCIM" gives "/Camera/", then
// "/DCIM/Camera/"; a null item gives "/".
std::string DeviceItemPath(const QTreeWidgetItem* item) {
    std::string path = "/";
    for (; item != nullptr; item = item->parent()) path.insert(0, "/" + item->text(0).toStdString());
    return path;
}

// The component is loaded before the reader thread starts. *error gets whatever Load left in why,
// and stays "" when componentFile is empty.
DeviceBrowser::DeviceBrowser(MainWindow& window, const std::string& componentFile, std::string* error)
    : window_(window) {
    std::string why;
    if (!componentFile.empty())
        mtp_.Load(componentFile, &why);  // without it, only folders are offered
    if (error != nullptr)
        *error = why;
    // The destructor clears this callback again, so the window never calls into a browser that is
    // gone.
    window_.onDeviceFolderDoubleClicked = [this](QTreeWidgetItem* item) { DoubleClicked(item); };
    QObject::connect(window_.As<QTreeWidget>(DeviceTree), &QTreeWidget::currentItemChanged,
                     [this] { ShowSourcePath(); });
    // The reader starts only after every member it touches exists. WatchUsb comes after it because
    // its timer asks the reader for work.
    reader_ = std::thread([this] { ReaderLoop(); });
    WatchUsb();
}

void DeviceBrowser::WatchUsb() {
    // Nothing is watched without a udev monitor or without the component, since no device list can
    // be updated then.
    if (usbEvents_.Descriptor() < 0 || !mtp_.loaded())
        return;
    // Both go with the browser, before the monitor's descriptor does.
    usbSettle_ = std::make_unique<QTimer>();
    usbSettle_->setSingleShot(true);
    usbSettle_->setInterval(300);
    QObject::connect(usbSettle_.get(), &QTimer::timeout, [this] { DevicesChanged(); });
    usbNotifier_ = std::make_unique<QSocketNotifier>(usbEvents_.Descriptor(), QSocketNotifier::Read);
    // Each wake-up drains the monitor, and only an add or remove restarts the timer, so a burst of
    // events yields one DevicesChanged.
    QObject::connect(usbNotifier_.get(), &QSocketNotifier::activated, [this] {
        if (usbEvents_.TakeEvents())
            usbSettle_->start();  // again from the start at each event
    });
}

// Order matters here. The window's callback goes first, then alive_ turns false so queued answers
// are dropped, then the reader is told to stop. The reader finishes the item in hand, leaves the
// rest of the queue unrun, and is joined before any member it uses is destroyed.
DeviceBrowser::~DeviceBrowser() {
    window_.onDeviceFolderDoubleClicked = nullptr;
    *alive_ = false;  // answers still on their way find nobody to tell
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    reader_.join();  // after the folder it reads, if any
}

// An item whose folders are already listed only toggles. Anything else, null included, goes to
// Expand, which returns early for what it cannot read.
void DeviceBrowser::DoubleClicked(QTreeWidgetItem* item) {
    if (item != nullptr && item->data(0, kLoadedRole).toBool())
        item->setExpanded(!item->isExpanded());
    else
        Expand(item);
}

template <typename Visit>
bool DeviceBrowser::ForEachEntry(device::MtpBuffers& buffers, const std::string& deviceName,
                                 const std::string& path, Visit visit) {
    // Opens the device, sets the folder, lists it, then closes it. CloseMTP runs even when setting
    // or examining the folder failed; FinishMTPDirectory runs only once examining succeeded. A
    // visit that returns false ends the listing early but still counts as readable.
    if (mtp_.OpenMTP(kMainThreadId, deviceName.c_str(), buffers.ErrorOutput) == 0)
        return false;
    const bool listed = mtp_.SetMTPDirectory(kMainThreadId, path.c_str(), buffers.ErrorOutput) != 0 &&
                        mtp_.ExamineMTPDirectory(kMainThreadId, buffers.ErrorOutput) != 0;
    if (listed) {
        while (mtp_.NextMTPDirectoryEntry(kMainThreadId, buffers.ErrorOutput) != 0) {
            if (mtp_.MTPDirectoryEntryName(kMainThreadId, buffers.Output, buffers.ErrorOutput) == 0)
                continue;
            const std::string name = buffers.OutputText();
            if (name.empty() || name == "." || name == "..")
                continue;
            if (!visit(name, mtp_.MTPDirectoryEntryType(kMainThreadId, buffers.ErrorOutput)))
                break;
        }
        mtp_.FinishMTPDirectory(kMainThreadId, buffers.ErrorOutput);
    }
    mtp_.CloseMTP(kMainThreadId, buffers.ErrorOutput);
    return listed;
}

template <typename Visit>
bool DeviceBrowser::ForEachFolder(device::MtpBuffers& buffers, const std::string& deviceName,
                                  const std::string& path, Visit visit) {
    // This visitor always returns true, so every entry of the folder is looked at.
    return ForEachEntry(buffers, deviceName, path, [&](const std::string& name, int type) {
        // A name that could not be a folder here is not offered (it could not be copied).
        if (type == MTP_ENTRY_FOLDER && !engine::IsUnsafeDeviceName(name))
            visit(name);
        return true;
    });
}

std::string DeviceBrowser::DeviceName() const {
    // Read on the window's thread; callers capture it by value before queueing, so the reader
    // never touches the combo box.
    return window_.As<QComboBox>(SourceKindCombo)->currentText().toStdString();
}

template <typename Answer>
void DeviceBrowser::ToWindow(Answer answer) {
    // The lambda holds its own shared copy of alive_, so the flag outlives the browser. The queued
    // call runs on the device tree widget's thread.
    QMetaObject::invokeMethod(
        window_.GadgetWidget(DeviceTree),
        [alive = alive_, answer = std::move(answer)] {
            if (*alive)
                answer();
        },
        Qt::QueuedConnection);
}

template <typename Result>
void DeviceBrowser::AskReader(std::function<Result(device::MtpBuffers&)> work,
                              std::function<void(const Result&)> answer) {
    // unanswered_ rises here and falls inside the posted answer, both on the window's thread, so
    // it needs no lock. The result is moved into the posted lambda.
    ++unanswered_;
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(
            [this, work = std::move(work), answer = std::move(answer)](device::MtpBuffers& buffers) {
                Result result = work(buffers);
                ToWindow([this, answer, result = std::move(result)] {
                    --unanswered_;
                    answer(result);
                });
            });
    }
    queueChanged_.notify_one();
}

void DeviceBrowser::AskFileNames(const std::string& path, std::size_t limit, FileNamesAnswer answer) {
    using Names = std::optional<std::vector<std::string>>;
    // Without the component, the answer comes at once, as unreadable. Otherwise the visitor stops
    // once limit file names are gathered. A limit of 0 stops after the first entry, which is kept
    // if it is a file.
    if (!mtp_.loaded()) {
        answer(false, {});
        return;
    }
    AskReader<Names>(
        [this, deviceName = DeviceName(), path, limit](device::MtpBuffers& buffers) {
            std::vector<std::string> names;
            const bool readable =
                ForEachEntry(buffers, deviceName, path, [&](const std::string& name, int type) {
                    if (type == MTP_ENTRY_FILE)
                        names.push_back(name);
                    return names.size() < limit;
                });
            return readable ? Names(std::move(names)) : std::nullopt;
        },
        [answer = std::move(answer)](const Names& names) {
            answer(names.has_value(), names.value_or(std::vector<std::string>{}));
        });
}

void DeviceBrowser::AskFileBrowserAddress(const std::string& path,
                                          std::function<void(const std::string&)> answer) {
    // Without the component, the answer "" comes at once. Otherwise the device's identity is read
    // first, and FileBrowserAddress turns it and path into the address; a missing identity gives
    // "".
    if (!mtp_.loaded()) {
        answer("");
        return;
    }
    AskReader<std::string>(
        [this, deviceName = DeviceName(), path](device::MtpBuffers& buffers) {
            if (mtp_.MTPDeviceIdentity(deviceName.c_str(), buffers.Output, buffers.ErrorOutput) == 0)
                return std::string();
            return device::FileBrowserAddress(buffers.OutputText(), path);
        },
        std::move(answer));
}

void DeviceBrowser::Refresh() {
    // Resets the list to the folder entry alone and shows this computer's tree. Devices return
    // only when DevicesChanged's answer reaches DevicesFound.
    auto* kind = window_.As<QComboBox>(SourceKindCombo);
    kind->clear();
    kind->addItem(QString::fromStdString(window_.texts().Find("TXT00160")));
    kind->setCurrentIndex(0);
    window_.SetFolderTreeText(SourceTree, window_.FolderTreeText(SourceTree));
    window_.GadgetWidget(DeviceTree)->hide();
    window_.GadgetWidget(SourceTree)->show();
    window_.GadgetWidget(SourceTree)->setFocus();
    ShowSourcePath();
    DevicesChanged();
}

void DeviceBrowser::ShowSourcePath() {
    // Index 0 of the list is always this computer's folders; any higher index is a device.
    const bool device = window_.As<QComboBox>(SourceKindCombo)->currentIndex() > 0;
    auto* field = window_.As<QLineEdit>(SourcePathField);
    // A device folder is chosen in its tree, never typed; Browse knows only this computer.
    field->setReadOnly(device);
    field->setPalette(QPalette());  // what it shows now is a chosen folder, never a wrong one in red
    window_.GadgetWidget(SourceBrowseButton)->setEnabled(!device);
    if (!device) {
        field->setText(QString::fromStdString(window_.FolderTreeText(SourceTree)));
        return;
    }
    const QTreeWidgetItem* chosen = window_.As<QTreeWidget>(DeviceTree)->currentItem();
    // No selection or a placeholder leaves the field empty rather than showing a path still being
    // read.
    field->setText(chosen != nullptr && !IsPlaceholder(chosen)
                       ? QString::fromStdString(DeviceItemPath(chosen))
                       : QString());
}

void DeviceBrowser::DevicesChanged() {
    // Without the component nothing is read, and the list keeps what it holds.
    if (!mtp_.loaded())
        return;
    AskReader<std::vector<std::string>>(
        [this](device::MtpBuffers& buffers) { return DevicesWithFolders(buffers); },
        [this](const std::vector<std::string>& names) { DevicesFound(names); });
}

std::vector<std::string> DeviceBrowser::DevicesWithFolders(device::MtpBuffers& buffers) {
    // All names are gathered and FinishMTP called before ForEachFolder opens any device. An empty
    // path lists a device's root.
    std::vector<std::string> names, offered;
    if (mtp_.ExamineMTP(buffers.ErrorOutput) == 0)
        return offered;
    while (mtp_.NextMTPEntry(buffers.ErrorOutput) != 0) {
        mtp_.MTPEntryName(buffers.Output, buffers.ErrorOutput);
        names.push_back(buffers.OutputText());
    }
    mtp_.FinishMTP(buffers.ErrorOutput);
    // Only devices with folders at their root: a locked phone, or one that cannot be read,
    // is not offered.
    for (const std::string& name : names) {
        int folders = 0;
        if (ForEachFolder(buffers, name, "", [&](const std::string&) { ++folders; }) && folders > 0)
            offered.push_back(name);
    }
    return offered;
}

void DeviceBrowser::DevicesFound(const std::vector<std::string>& names) {
    // Brings the list in line with names: gone devices leave, new ones are added with the phone
    // icon, and the rest keep their place.
    auto* kind = window_.As<QComboBox>(SourceKindCombo);
    const QString chosen = kind->currentIndex() > 0 ? kind->currentText() : QString();
    const auto listed = [&](const QString& name) {
        return std::find(names.begin(), names.end(), name.toStdString()) != names.end();
    };
    // Runs from the last index down to 1, so a removal does not shift entries still to be checked
    // and the folder entry at 0 is never removed.
    for (int i = kind->count() - 1; i >= 1; --i) {
        if (!listed(kind->itemText(i)))
            kind->removeItem(i);
    }
    for (const std::string& name : names) {
        // A result below 1 means not found (-1), or found only at the folder entry's index 0, so
        // the device is added.
        if (kind->findText(QString::fromStdString(name), Qt::MatchExactly) < 1)
            kind->addItem(PhoneIcon(kind), QString::fromStdString(name));
    }
    if (!chosen.isEmpty() && !listed(chosen)) {
        // The chosen device went: its tree empties (answers still coming for it are dropped),
        // this computer's folders come back, and the status line says why.
        window_.As<QTreeWidget>(DeviceTree)->clear();
        ++generation_;
        reading_.clear();
        kind->setCurrentIndex(0);
        // With index 0 now chosen, SourceKindChanged hides the device tree and shows this
        // computer's folders again.
        SourceKindChanged();
        // The text found by its key gets the gone device's name through QString::arg.
        window_.SetStatusField(1, QString::fromStdString(window_.texts().Find("TXT00190")).arg(chosen));
    }
}

void DeviceBrowser::SourceKindChanged() {
    auto* kind = window_.As<QComboBox>(SourceKindCombo);
    auto* tree = window_.As<QTreeWidget>(DeviceTree);
    // For a device, the tree is emptied and generation_ raised before Read, so answers for the
    // previous device fail the check in Listed. reading_ is cleared so the new root is not taken
    // for one already asked for.
    if (kind->currentIndex() <= 0) {
        tree->hide();
        window_.GadgetWidget(SourceTree)->show();
        window_.GadgetWidget(SourceTree)->setFocus();
        ShowSourcePath();
        return;
    }
    tree->clear();
    ++generation_;  // answers for the tree that was are dropped
    reading_.clear();
    window_.GadgetWidget(SourceTree)->hide();
    tree->show();
    ShowSourcePath();
    // An empty path with no item asks for the device's top folders.
    if (mtp_.loaded() && !kind->currentText().isEmpty())
        Read("", nullptr);
    tree->setFocus();
}

void DeviceBrowser::Expand(QTreeWidgetItem* item) {
    // Read once: a folder with the loaded mark, one already open or being read is not read again.
    if (item == nullptr || IsPlaceholder(item) || item->data(0, kLoadedRole).toBool() || item->isExpanded() ||
        item->text(0).isEmpty() || !mtp_.loaded())
        return;
    // Listed later uses the path (such as "/DCIM/") to find the item again, since the item may be
    // gone by then.
    Read(DeviceItemPath(item), item);
}

void DeviceBrowser::Read(const std::string& path, QTreeWidgetItem* item) {
    // reading_ keeps one request per path. A second ask, say a double click while "/DCIM/" is
    // still being read, only reopens the item. The request carries the current generation so that
    // Listed can recognise a stale answer.
    if (!reading_.insert(path).second) {
        if (item != nullptr)
            item->setExpanded(true);  // open again, its "Reading..." in view; no second listing
        return;
    }
    const QString reading = QString::fromStdString(window_.texts().Find("TXT00189"));
    if (item != nullptr) {
        item->addChild(PlaceholderItem(reading));
        item->setExpanded(true);
    } else {
        window_.As<QTreeWidget>(DeviceTree)->addTopLevelItem(PlaceholderItem(reading));
    }
    // The tree takes the answer, if it still wants it.
    AskReader<Folders>(
        [this, deviceName = DeviceName(), path](device::MtpBuffers& buffers) {
            std::vector<std::string> folders;
            const bool readable = ForEachFolder(buffers, deviceName, path,
                                                [&](const std::string& name) { folders.push_back(name); });
            return readable ? Folders(std::move(folders)) : std::nullopt;
        },
        [this, path, generation = generation_](const Folders& folders) {
            Listed(path, generation, folders);
        });
}

void DeviceBrowser::ReaderLoop() {
    device::MtpBuffers buffers;  // the reader's own
    for (;;) {
        ReaderWork work;
        {
            std::unique_lock lock(queueMutex_);
            // Waits for work or the stop flag; stopping wins over queued work. Each item runs
            // outside the lock, so the window can queue more while a slow phone is read.
            queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work(buffers);
    }
}

QTreeWidgetItem* DeviceBrowser::ItemAt(const std::string& path) const {
    // Follows the path one name at a time from the top, skipping placeholders. "/DCIM/Camera/"
    // looks for DCIM among the top-level items, then Camera among its children. The path "" has no
    // name to follow and gives nullptr; the first child of a matching text wins.
    const auto* tree = window_.As<QTreeWidget>(DeviceTree);
    QTreeWidgetItem* item = nullptr;
    std::size_t start = 1;  // past the leading "/"
    for (std::size_t end; (end = path.find('/', start)) != std::string::npos; start = end + 1) {
        const QString name = QString::fromStdString(path.substr(start, end - start));
        QTreeWidgetItem* found = nullptr;
        const int count = item == nullptr ? tree->topLevelItemCount() : item->childCount();
        for (int i = 0; i < count && found == nullptr; ++i) {
            QTreeWidgetItem* child = item == nullptr ? tree->topLevelItem(i) : item->child(i);
            if (!IsPlaceholder(child) && child->text(0) == name)
                found = child;
        }
        if (found == nullptr)
            return nullptr;
        item = found;
    }
    return item;
}

void DeviceBrowser::Listed(const std::string& path, std::uint64_t generation, const Folders& folders) {
    // The path is looked up again instead of keeping a pointer, since the tree may have changed
    // while the reader worked. A folder no longer shown only leaves reading_.
    if (generation != generation_)
        return;  // the tree was emptied meanwhile (another device chosen)
    reading_.erase(path);
    auto* tree = window_.As<QTreeWidget>(DeviceTree);
    QTreeWidgetItem* item = path.empty() ? nullptr : ItemAt(path);
    if (!path.empty() && item == nullptr)
        return;
    // The "Reading..." item goes.
    const int count = item == nullptr ? tree->topLevelItemCount() : item->childCount();
    // Runs backwards so a deletion does not shift the children still to check; deleting a
    // QTreeWidgetItem also takes it out of its parent.
    for (int i = count - 1; i >= 0; --i) {
        QTreeWidgetItem* child = item == nullptr ? tree->topLevelItem(i) : item->child(i);
        if (IsPlaceholder(child))
            delete child;
    }
    if (!folders) {
        if (item != nullptr)
            item->setExpanded(false);  // no mark: a later double click tries again
        return;
    }
    for (const std::string& name : *folders) {
        if (item == nullptr)
            tree->addTopLevelItem(FolderItem(name));
        else
            item->addChild(FolderItem(name));
    }
    // Top-level folders keep the device's order and get no loaded mark. Subfolders are sorted by
    // name, marked as read, and their parent is selected and opened.
    if (item == nullptr)
        return;
    item->sortChildren(0, Qt::AscendingOrder);
    item->setData(0, kLoadedRole, true);
    item->setSelected(true);
    item->setExpanded(true);
}

}  // namespace vantrel::ui
