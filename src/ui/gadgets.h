#pragma once
// The main window's gadgets as data: id, name, kind, place and size at 100 % scale and the
// default window size, caption, font and tool tip. The window is built from this table by one
// loop, in its order, which is also the keyboard's tab order; layouts keep the heights and give
// extra room to the trees.

#include <cstddef>

namespace vantrel::ui {

// Gadget ids: the numbers the dispatch and the worker's events use.
enum GadgetId : int {
    LogoImage = 21,
    HeaderPanel = 22,
    TitleText = 23,
    SubtitleText = 24,
    DescriptionText = 25,
    RecurseCheckBox = 26,
    SortCheckBox = 27,
    FilterCheckBox = 28,
    FilterButton = 29,
    StatusLine1 = 30,
    StatusLine2 = 31,
    TestButton = 32,
    StartButton = 33,
    SourceLabel = 34,
    CancelButton = 35,
    LogsButton = 36,
    TargetLabel = 37,
    SourceTree = 38,
    TargetTree = 39,
    DeviceTree = 40,
    SourceKindCombo = 41,
    SourceRefreshButton = 42,
    SourceDesktopButton = 43,
    ConnectDriveButton = 44,
    DisconnectDriveButton = 45,
    TargetRefreshButton = 46,
    TargetDesktopButton = 47,
    TargetBrowseButton = 48,
    CloseButton = 49,
    OverwriteCheckBox = 50,
    VerifyCheckBox = 51,
    ProgressBar = 52,
    StatusLabel = 53,
    CopyContentsOption = 55,
    CopyFolderOption = 56,
    ExitModeLabel = 57,
    ExitModeCombo = 58,
    ChangedOnlyCheckBox = 59,
    SourcePathField = 60,
    TargetPathField = 61,
    SourceBrowseButton = 62,
};

enum class GadgetKind {
    Image,
    Panel,
    Text,
    Combo,
    Button,
    FolderTree,
    Tree,
    CheckBox,
    Option,
    Line,
    Progress,
    PathField  // a folder path to type or paste, with folder names completed
};

// The font slots of the window.
enum class FontSlot { Default, Title, Text, LargeButton, Label, Button, Option, Symbol };

struct Gadget {
    GadgetId id;
    const char* name;
    GadgetKind kind;
    int x, y, width, height;  // in the client area; 23-25 inside the header panel
    const char* caption;      // a text key ("TXT00107"), a constant key, a literal, or ""
    FontSlot font;
    const char* toolTip;  // a text key, or ""
};

// The gadgets in creation order.
extern const Gadget kGadgets[];
extern const std::size_t kGadgetCount;

const Gadget* FindGadget(GadgetId id);

}  // namespace vantrel::ui
