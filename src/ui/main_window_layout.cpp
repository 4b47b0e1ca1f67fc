// The main window's arrangement: the gadgets of the table in Qt layouts, in the table's rows
// and at its sizes by default; extra room goes to the two trees, and the window can shrink until
// a laptop screen at 125 % holds all of it.

#include <QBoxLayout>
#include <QGridLayout>
#include <QWidget>

#include "ui/main_window.h"

namespace vantrel::ui {

namespace {

constexpr int kMargin = 20;       // the client area's left and right margins, as in the table
constexpr int kColumnGap = 25;    // between the source and the target column
constexpr int kRowGap = 4;
constexpr int kTreeMinimumHeight = 60;

}  // namespace

void MainWindow::ArrangeGadgets(QWidget* client) {
    const auto gadget = [this](GadgetId id) { return gadgets_.at(id); };
    // Each gadget keeps the table's height, and its width as the least it gets.
    for (std::size_t i = 0; i < kGadgetCount; ++i) {
        const Gadget& g = kGadgets[i];
        QWidget* widget = gadget(g.id);
        const bool stretches = g.kind == GadgetKind::FolderTree || g.kind == GadgetKind::Tree ||
                               g.kind == GadgetKind::Line || g.kind == GadgetKind::Progress ||
                               g.kind == GadgetKind::PathField || g.id == DescriptionText ||
                               g.id == HeaderPanel;
        if (g.kind == GadgetKind::FolderTree || g.kind == GadgetKind::Tree) {
            widget->setMinimumSize(g.width / 2, kTreeMinimumHeight);
            widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            continue;
        }
        widget->setFixedHeight(g.height);
        if (stretches) {
            widget->setMinimumWidth(0);
            widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        } else {
            widget->setMinimumWidth(g.kind == GadgetKind::CheckBox || g.kind == GadgetKind::Option
                                        ? widget->sizeHint().width()
                                        : g.width);
        }
    }
    gadget(LogoImage)->setFixedSize(100, 100);

    // The header: the logo, then the white panel with the title, the tagline under it, and the
    // description.
    auto* headerText = new QVBoxLayout(gadget(HeaderPanel));
    headerText->setContentsMargins(kMargin, 8, kMargin, 4);
    headerText->setSpacing(0);
    headerText->addWidget(gadget(TitleText));
    headerText->addWidget(gadget(SubtitleText));
    headerText->addWidget(gadget(DescriptionText));
    headerText->addStretch();
    gadget(TitleText)->setFixedHeight(gadget(TitleText)->sizeHint().height());
    gadget(SubtitleText)->setFixedHeight(gadget(SubtitleText)->sizeHint().height());
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(gadget(LogoImage));
    header->addWidget(gadget(HeaderPanel), 1);

    const auto row = [&](std::initializer_list<GadgetId> ids, bool stretchAfter, int spacing = 8) {
        auto* line = new QHBoxLayout;
        line->setSpacing(spacing);
        for (const GadgetId id : ids) line->addWidget(gadget(id));
        if (stretchAfter)
            line->addStretch();
        return line;
    };

    // Source and target side by side: their bars, path fields, trees and options.
    auto* sides = new QGridLayout;
    sides->setHorizontalSpacing(kColumnGap);
    sides->setVerticalSpacing(kRowGap);
    sides->addLayout(row({SourceLabel, SourceKindCombo, SourceRefreshButton, SourceDesktopButton,
                          ConnectDriveButton, DisconnectDriveButton},
                         true),
                     0, 0);
    auto* targetBar = row({TargetLabel}, true);
    for (const GadgetId id : {TargetRefreshButton, TargetDesktopButton, TargetBrowseButton})
        targetBar->addWidget(gadget(id));
    sides->addLayout(targetBar, 0, 1);
    sides->addLayout(row({SourcePathField, SourceBrowseButton}, false), 1, 0);
    sides->addWidget(gadget(TargetPathField), 1, 1);
    sides->addWidget(gadget(SourceTree), 2, 0);
    sides->addWidget(gadget(DeviceTree), 2, 0);  // in the source tree's place; one is hidden
    sides->addWidget(gadget(TargetTree), 2, 1);
    auto* sourceOptions = new QVBoxLayout;
    sourceOptions->setSpacing(0);
    sourceOptions->addWidget(gadget(RecurseCheckBox));
    sourceOptions->addLayout(row({FilterCheckBox, FilterButton}, true, 0));
    sourceOptions->addStretch();
    auto* targetOptions = new QVBoxLayout;
    targetOptions->setSpacing(0);
    targetOptions->addLayout(row({OverwriteCheckBox, ChangedOnlyCheckBox}, true, 5));
    targetOptions->addWidget(gadget(SortCheckBox));
    targetOptions->addWidget(gadget(VerifyCheckBox));
    sides->addLayout(sourceOptions, 3, 0);
    sides->addLayout(targetOptions, 3, 1);
    sides->setRowStretch(2, 1);
    sides->setColumnStretch(0, 1);
    sides->setColumnStretch(1, 1);

    // The copy modes, under the options as in the table.
    auto* modes = new QVBoxLayout;
    modes->setSpacing(0);
    modes->setContentsMargins(FindGadget(CopyContentsOption)->x - kMargin, 0, 0, 0);
    modes->addWidget(gadget(CopyContentsOption));
    modes->addWidget(gadget(CopyFolderOption));

    auto* status = new QVBoxLayout;
    status->setSpacing(kRowGap);
    status->addWidget(gadget(StatusLabel));
    status->addWidget(gadget(StatusLine1));
    status->addWidget(gadget(StatusLine2));
    status->addWidget(gadget(ProgressBar));

    auto* buttons = row({TestButton, StartButton, CancelButton}, true, 25);
    buttons->addWidget(gadget(LogsButton));
    buttons->addSpacing(25);
    buttons->addWidget(gadget(CloseButton));
    auto* exitMode = row({}, true);
    exitMode->addWidget(gadget(ExitModeLabel));
    exitMode->addSpacing(25);
    exitMode->addWidget(gadget(ExitModeCombo));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(kMargin, 12, kMargin, 6);
    body->setSpacing(kRowGap);
    body->addLayout(sides, 1);
    body->addLayout(modes);
    body->addLayout(status);
    body->addSpacing(6);
    body->addLayout(buttons);
    body->addLayout(exitMode);

    auto* page = new QVBoxLayout(client);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addLayout(header);
    page->addLayout(body, 1);
}

}  // namespace vantrel::ui
