#pragma once
// The program's main window: menu bar, status bar and the gadgets of the gadget table, built
// in the table's order. What the gadgets do is dispatched elsewhere; the window only builds
// them and gives them out by id.

#include <QMainWindow>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/keyed_table.h"
#include "ui/gadgets.h"

class QLabel;
class QLineEdit;
class QTreeWidgetItem;
class QTreeView;
class QFileSystemModel;

namespace vantrel::ui {

// Menu event numbers of the menu bar and shortcuts.
enum MenuEvent : int {
    SaveConfigurationMenu = 1,
    OpenConfigurationMenu = 2,
    QuitMenu = 3,
    CopyMenu = 4,
    CutMenu = 5,
    PasteMenu = 6,
    HelpMenu = 7,
    WebMenu = 8,
    MoreToolsMenu = 9,
    SignatureMenu = 11,
    VersionCheckMenu = 12,
    AboutMenu = 13,
    ShowInFileBrowserMenu = 15,  // the folder popups' first item
};

class MainWindow : public QMainWindow {
  public:
    explicit MainWindow(const app::KeyedTable& table);
    ~MainWindow() override;

    // The size the window opens at when none was kept: the gadget table's.
    QSize DefaultSize() const;

    // The widget of a gadget; nullptr for an unknown id.
    QWidget* GadgetWidget(GadgetId id) const;
    template <typename Widget>
    Widget* As(GadgetId id) const {
        return qobject_cast<Widget*>(GadgetWidget(id));
    }

    // A folder tree's text is the path of its selected folder ("" when none is selected);
    // setting it selects that folder. A folder that does not exist now (a disk not plugged in)
    // selects none; its path field shows it, marked as not available.
    std::string FolderTreeText(GadgetId tree) const;
    void SetFolderTreeText(GadgetId tree, const std::string& path);
    // The folder to keep in the settings: the selected one, else the one set that is not
    // available now, while its path field still shows it.
    std::string FolderToKeep(GadgetId tree) const;
    // The folder set that is not available now, while its path field shows it; else "".
    std::string UnavailableFolder(GadgetId tree) const;

    // Status-bar fields 0 (copyright), 1 and 2 (the job's status texts).
    void SetStatusField(int field, const QString& text);
    QString StatusField(int field) const;

    // Called with the menu event number of every menu item and shortcut, and with the id of
    // every button clicked, check box changed and option chosen.
    std::function<void(int)> onMenuEvent;
    std::function<void(int)> onGadgetEvent;
    // Called with the paths of files dropped on the window, and on a folder tree (its id).
    std::function<void(const std::vector<std::string>&)> onFilesDropped;
    std::function<void(int, const std::vector<std::string>&)> onFilesDroppedOnTree;
    // A double click on a device folder.
    std::function<void(QTreeWidgetItem*)> onDeviceFolderDoubleClicked;
    // A right click on a tree (its id), at a place on the screen.
    std::function<void(int, const QPoint&)> onTreePopup;

    // The copy-mode options show the selected one in the option font (semibold).
    void SelectCopyMode(int copyMode);

    const app::KeyedTable& texts() const { return table_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  public:
    // Asked before the window closes: false keeps it open (a job is running).
    std::function<bool()> mayClose;

  private:
    void BuildMenu();
    void BuildStatusBar();
    void BuildGadgets();
    QWidget* MakeGadget(const Gadget& gadget, QWidget* parent);
    // Gives every button, check box and option an Alt+letter of its own.
    void GiveAltLetters();
    // Puts the gadgets into layouts (main_window_layout.cpp).
    void ArrangeGadgets(QWidget* client);
    // A path field above a folder tree: each shows what the other chose.
    void ConnectPathField(GadgetId field, GadgetId tree);
    static void MarkPathField(QLineEdit* field, bool usable);
    // Opens a tree at the home folder without choosing it.
    void RevealHome(GadgetId tree);
    void GadgetEvent(int id);  // tells onGadgetEvent, when it is set
    QFont FontFor(FontSlot slot) const;
    QString Caption(const char* key) const;

    const app::KeyedTable& table_;
    std::map<int, QWidget*> gadgets_;
    std::map<int, QFileSystemModel*> folderModels_;
    std::map<int, std::string> wantedFolders_;       // chosen by the program, until the user chooses
    std::map<int, std::string> unavailableFolders_;  // set but not there now, by tree
    QLabel* statusFields_[3] = {};
};

}  // namespace vantrel::ui
