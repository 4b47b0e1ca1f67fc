#include "ui/window_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>

namespace vantrel::ui {

namespace {
// The check boxes and the settings they hold.
struct CheckBoxSetting {
    GadgetId id;
    long app::Settings::*value;
};
constexpr CheckBoxSetting kCheckBoxes[] = {
    {RecurseCheckBox, &app::Settings::RecurseSubdirectories},
    {OverwriteCheckBox, &app::Settings::OverwriteFiles},
    {VerifyCheckBox, &app::Settings::VerifyFiles},
    {SortCheckBox, &app::Settings::SortPhysically},
    {FilterCheckBox, &app::Settings::Filter},
    {ChangedOnlyCheckBox, &app::Settings::CopyChangedOnly},
};
}  // namespace

app::Settings SettingsOfWindow(const MainWindow& window, const FilterTexts& filters,
                               const app::Settings& system) {
    app::Settings s = system;
    s.SourceDirectory = window.FolderToKeep(SourceTree);
    s.TargetDirectory = window.FolderToKeep(TargetTree);
    for (const CheckBoxSetting& box : kCheckBoxes)
        s.*box.value = window.As<QCheckBox>(box.id)->isChecked() ? 1 : 0;
    s.FilterInclude = filters.FilterInclude;
    s.OptionInclude = filters.OptionInclude;
    s.FilterExclude = filters.FilterExclude;
    s.OptionExclude = filters.OptionExclude;
    s.ExitMode = std::max(0, window.As<QComboBox>(ExitModeCombo)->currentIndex());
    s.CopyMode = window.As<QRadioButton>(CopyFolderOption)->isChecked() ? 1 : 0;
    if (window.isVisible()) {
        const QRect place = window.normalGeometry();
        s.WindowLeft = place.x();
        s.WindowTop = place.y();
        s.WindowWidth = place.width();
        s.WindowHeight = place.height();
        s.WindowMaximized = window.isMaximized() ? 1 : 0;
    }
    return s;
}

namespace {

// A window larger than its screen (the table's size on a small or scaled screen) is made as
// large as the screen leaves room for, title bar included; never smaller than its least size.
void FitToScreen(MainWindow& window) {
    constexpr int kTitleBar = 40;
    const QScreen* screen = window.screen();
    if (screen == nullptr)
        return;
    const QSize room = screen->availableGeometry().size() - QSize(0, kTitleBar);
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(window.size().boundedTo(room).expandedTo(window.minimumSizeHint()));
}

}  // namespace

void PlaceWindow(const app::Settings& s, MainWindow& window) {
    // Only a place that a screen of this desktop still shows, at the least size or more.
    if (s.WindowWidth <= 0 || s.WindowHeight <= 0) {
        FitToScreen(window);
        return;
    }
    const QRect kept(static_cast<int>(s.WindowLeft), static_cast<int>(s.WindowTop),
                     static_cast<int>(s.WindowWidth), static_cast<int>(s.WindowHeight));
    const QRect place(kept.topLeft(), kept.size().expandedTo(window.minimumSizeHint()));
    window.resize(place.size());
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(place.topLeft())) {
            window.setGeometry(place);  // the place as it was kept: without the frame
            break;
        }
    }
    FitToScreen(window);
    if (s.WindowMaximized != 0)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void ApplySettingsToWindow(const app::Settings& s, MainWindow& window, FilterTexts& filters) {
    window.SetFolderTreeText(SourceTree, s.SourceDirectory);
    window.SetFolderTreeText(TargetTree, s.TargetDirectory);
    for (const CheckBoxSetting& box : kCheckBoxes)
        window.As<QCheckBox>(box.id)->setChecked(s.*box.value != 0);
    filters.FilterInclude = s.FilterInclude;
    filters.OptionInclude = s.OptionInclude;
    filters.FilterExclude = s.FilterExclude;
    filters.OptionExclude = s.OptionExclude;
    // A number outside the list selects nothing.
    auto* exitMode = window.As<QComboBox>(ExitModeCombo);
    exitMode->setCurrentIndex(s.ExitMode >= 0 && s.ExitMode < exitMode->count() ? static_cast<int>(s.ExitMode)
                                                                                : -1);
    window.SelectCopyMode(s.CopyMode == 1 ? 1 : 0);
}

}  // namespace vantrel::ui
