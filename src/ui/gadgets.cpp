/*
 * Holds the static description of every main-window gadget and a lookup by id. Each entry gives
 * the id, the object name, the kind, the rectangle, the caption, the font slot and the tool tip.
 * FindGadget returns a pointer into this table, which lives for the whole program.
 */
#include "ui/gadgets.h"

namespace vantrel::ui {

using K = GadgetKind;
using F = FontSlot;

// The entries are in creation order, not id order: LogoImage (21) comes first, and SourcePathField
// (60) comes before SourceBrowseButton (62). SourceTree and DeviceTree share the rectangle
// 20,168,450,192. Right edges line up at 945: TargetPathField ends at 495+450, and CloseButton
// ends at 795+150. TitleText, SubtitleText and DescriptionText sit inside HeaderPanel, so
// TitleText's 20,15 is measured within the panel. Captions mix text keys, the constant key
// "Program_Name", and literals such as "Desktop", "+" and "-".
const Gadget kGadgets[] = {
    {LogoImage, "LogoImage", K::Image, 0, 0, 100, 100, "", F::Default, ""},
    {HeaderPanel, "HeaderPanel", K::Panel, 100, 0, 870, 100, "", F::Default, ""},
    {TitleText, "TitleText", K::Text, 20, 15, 320, 45, "Program_Name", F::Title, ""},
    {SubtitleText, "SubtitleText", K::Text, 340, 33, 500, 20, "TXT00200", F::Text, ""},
    {DescriptionText, "DescriptionText", K::Text, 20, 60, 830, 35, "TXT00201", F::Text, ""},
    {SourceLabel, "SourceLabel", K::Text, 20, 112, 90, 25, "TXT00100", F::Label, ""},
    {TargetLabel, "TargetLabel", K::Text, 495, 112, 90, 25, "TXT00101", F::Label, ""},
    {SourceKindCombo, "SourceKindCombo", K::Combo, 120, 112, 150, 22, "", F::Default, ""},
    {SourceRefreshButton, "SourceRefreshButton", K::Button, 290, 112, 30, 22, "q", F::Symbol, "TXT00102"},
    {SourceDesktopButton, "SourceDesktopButton", K::Button, 338, 112, 60, 22, "Desktop", F::Default, ""},
    {ConnectDriveButton, "ConnectDriveButton", K::Button, 405, 112, 30, 22, "+", F::Default, "TXT00103"},
    {DisconnectDriveButton, "DisconnectDriveButton", K::Button, 440, 112, 30, 22, "-", F::Default,
     "TXT00104"},
    {SourcePathField, "SourcePathField", K::PathField, 20, 140, 375, 24, "", F::Default, "TXT00100p"},
    {SourceBrowseButton, "SourceBrowseButton", K::Button, 405, 140, 65, 24, "TXT00105", F::Default,
     "TXT00106s"},
    {TargetRefreshButton, "TargetRefreshButton", K::Button, 765, 112, 30, 22, "q", F::Symbol, "TXT00102"},
    {TargetDesktopButton, "TargetDesktopButton", K::Button, 813, 112, 60, 22, "Desktop", F::Default, ""},
    {TargetBrowseButton, "TargetBrowseButton", K::Button, 880, 112, 65, 22, "TXT00105", F::Default,
     "TXT00106"},
    {TargetPathField, "TargetPathField", K::PathField, 495, 140, 450, 24, "", F::Default, "TXT00101p"},
    {SourceTree, "SourceTree", K::FolderTree, 20, 168, 450, 192, "", F::Default, "TXT00163"},
    {DeviceTree, "DeviceTree", K::Tree, 20, 168, 450, 192, "", F::Default, "TXT00163"},
    {TargetTree, "TargetTree", K::FolderTree, 495, 168, 450, 192, "", F::Default, "TXT00163"},
    {RecurseCheckBox, "RecurseCheckBox", K::CheckBox, 20, 365, 450, 20, "TXT00107", F::Text, "TXT00107t"},
    {FilterCheckBox, "FilterCheckBox", K::CheckBox, 20, 385, 200, 20, "TXT00131", F::Text, "TXT00131t"},
    {FilterButton, "FilterButton", K::Button, 220, 385, 95, 22, "TXT00132", F::Default, ""},
    {OverwriteCheckBox, "OverwriteCheckBox", K::CheckBox, 495, 365, 205, 20, "TXT00108", F::Text, "TXT00108t"},
    {ChangedOnlyCheckBox, "ChangedOnlyCheckBox", K::CheckBox, 705, 365, 240, 20, "TXT00147", F::Text,
     "TXT00147a"},
    {SortCheckBox, "SortCheckBox", K::CheckBox, 495, 385, 450, 20, "TXT00146", F::Text, "TXT00146t"},
    {VerifyCheckBox, "VerifyCheckBox", K::CheckBox, 495, 405, 450, 20, "TXT00220", F::Text, "TXT00220t"},
    {CopyContentsOption, "CopyContentsOption", K::Option, 265, 433, 500, 20, "TXT00148", F::Text, ""},
    {CopyFolderOption, "CopyFolderOption", K::Option, 265, 453, 500, 20, "TXT00149", F::Text, ""},
    {StatusLabel, "StatusLabel", K::Text, 20, 467, 200, 25, "TXT00109", F::Label, ""},
    {StatusLine1, "StatusLine1", K::Line, 20, 495, 925, 20, "", F::Default, ""},
    {StatusLine2, "StatusLine2", K::Line, 20, 520, 925, 20, "", F::Default, ""},
    {ProgressBar, "ProgressBar", K::Progress, 20, 545, 925, 20, "", F::Default, ""},
    {TestButton, "TestButton", K::Button, 20, 565, 150, 35, "TXT00150", F::Button, ""},
    {StartButton, "StartButton", K::Button, 195, 565, 150, 35, "TXT00110", F::LargeButton, ""},
    {CancelButton, "CancelButton", K::Button, 370, 565, 150, 35, "TXT00111", F::Button, ""},
    {LogsButton, "LogsButton", K::Button, 620, 565, 150, 35, "TXT00112", F::Button, ""},
    {CloseButton, "CloseButton", K::Button, 795, 565, 150, 35, "TXT00113", F::Button, ""},
    {ExitModeLabel, "ExitModeLabel", K::Text, 620, 610, 150, 20, "TXT00180", F::Default, ""},
    {ExitModeCombo, "ExitModeCombo", K::Combo, 795, 606, 150, 23, "", F::Default, ""},
};

// The count is taken from the array itself, which is 41 entries, one for each GadgetId value (21
// to 62 without 54). Adding a row updates it with no other change.
const std::size_t kGadgetCount = sizeof kGadgets / sizeof kGadgets[0];

// This is a linear search of at most 41 comparisons. It returns the address of the static entry,
// or nullptr for an id that is not in the table, such as 54 cast to GadgetId.
const Gadget* FindGadget(GadgetId id) {
    for (const Gadget& gadget : kGadgets) {
        if (gadget.id == id)
            return &gadget;
    }
    return nullptr;
}

}  // namespace vantrel::ui
