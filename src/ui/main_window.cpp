#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

namespace vantrel::ui {

namespace {

constexpr int kClientWidth = 965;
constexpr int kClientHeight = 676;
constexpr int kStatusFieldWidths[3] = {300, 200, 400};

struct FontRule {
    const char* face;
    int points;
    int weight;
};

// Faces of the original design; where one is not installed the desktop's own font is used
// at the same size and weight.
FontRule RuleFor(FontSlot slot) {
    switch (slot) {
        case FontSlot::Title:
            return {"Segoe UI", 22, QFont::Bold};
        case FontSlot::Text:
            return {"Segoe UI", 10, QFont::Normal};
        case FontSlot::LargeButton:
            return {"Segoe UI Semibold", 14, QFont::DemiBold};
        case FontSlot::Label:
            return {"Segoe UI Semibold", 11, QFont::DemiBold};
        case FontSlot::Button:
            return {"Segoe UI", 12, QFont::Normal};
        case FontSlot::Option:
            return {"Segoe UI Semibold", 10, QFont::DemiBold};
        case FontSlot::Symbol:
        case FontSlot::Default:
            break;
    }
    return {"Segoe UI", 9, QFont::Normal};
}

// The way to a tree's selected folder open and the folder in view: again each time the tree
// has read a folder in the background, as the way may not have existed before.
void ShowSelection(QTreeView* tree) {
    const QModelIndex index = tree->currentIndex();
    if (!index.isValid())
        return;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        tree->expand(parent);
    tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

}  // namespace

MainWindow::MainWindow(const app::KeyedTable& table) : table_(table) {
    setWindowTitle(Caption("Program_Name"));
    setWindowIcon(QIcon(":/vantrel/icons/256.png"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    BuildMenu();
    BuildStatusBar();
    BuildGadgets();
    setAcceptDrops(true);
    // A fixed size: the client area of the table plus the menu and status bars.
    setFixedSize(kClientWidth,
                 kClientHeight + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

QString MainWindow::Caption(const char* key) const {
    // Text keys and constants come from the table; anything else is a literal caption.
    const std::string text = table_.Find(key);
    return QString::fromStdString(text.empty() ? std::string(key) : text);
}

QFont MainWindow::FontFor(FontSlot slot) const {
    const FontRule rule = RuleFor(slot);
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains(rule.face))
        font.setFamily(rule.face);
    font.setPointSize(rule.points);
    font.setWeight(static_cast<QFont::Weight>(rule.weight));
    return font;
}

void MainWindow::BuildMenu() {
    struct Item {
        int event;
        const char* text;
        const char* shortcut;
    };
    const auto addMenu = [this](const char* title, std::initializer_list<Item> items) {
        QMenu* menu = menuBar()->addMenu(Caption(title));
        for (const Item& item : items) {
            if (item.event == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(Caption(item.text));
            if (item.shortcut[0] != '\0')
                action->setShortcut(QKeySequence(item.shortcut));
            action->setShortcutContext(Qt::WindowShortcut);
            const int event = item.event;
            connect(action, &QAction::triggered, this, [this, event] {
                if (onMenuEvent)
                    onMenuEvent(event);
            });
        }
    };
    addMenu("MEN00001", {{SaveConfigurationMenu, "MEN00020", ""},
                         {OpenConfigurationMenu, "MEN00021", ""},
                         {0, "", ""},
                         {QuitMenu, "MEN00002", ""}});
    // The shortcuts belong to the window: Ctrl+X, Ctrl+C and Ctrl+V raise 5, 4 and 6 wherever
    // the focus is.
    addMenu("MEN00100", {{CutMenu, "MEN00103", "Ctrl+X"},
                         {CopyMenu, "MEN00104", "Ctrl+C"},
                         {PasteMenu, "MEN00105", "Ctrl+V"}});
    addMenu("MEN00006", {{HelpMenu, "MEN00007", ""},
                         {WebMenu, "MEN00008", ""},
                         {MoreToolsMenu, "MEN00009", ""},
                         {0, "", ""},
                         {SignatureMenu, "MEN00034", ""},
                         {VersionCheckMenu, "MEN00035", ""},
                         {0, "", ""},
                         {AboutMenu, "MEN00010", ""}});
}

void MainWindow::BuildStatusBar() {
    for (int field = 0; field < 3; ++field) {
        statusFields_[field] = new QLabel(this);
        statusFields_[field]->setMinimumWidth(kStatusFieldWidths[field]);
        statusFields_[field]->setMaximumWidth(kStatusFieldWidths[field]);
        statusBar()->addWidget(statusFields_[field]);
    }
    statusBar()->setSizeGripEnabled(false);
    SetStatusField(0, Caption("Copyright_Short"));
}

void MainWindow::SetStatusField(int field, const QString& text) {
    statusFields_[field]->setText(text);
}

QString MainWindow::StatusField(int field) const {
    return statusFields_[field]->text();
}

void MainWindow::BuildGadgets() {
    auto* client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);
    QWidget* header = nullptr;
    for (std::size_t i = 0; i < kGadgetCount; ++i) {
        const Gadget& gadget = kGadgets[i];
        const bool inHeader =
            gadget.id == TitleText || gadget.id == SubtitleText || gadget.id == DescriptionText;
        QWidget* widget = MakeGadget(gadget, inHeader ? header : client);
        widget->setObjectName(gadget.name);
        widget->setGeometry(gadget.x, gadget.y, gadget.width, gadget.height);
        widget->setFont(FontFor(gadget.font));
        if (gadget.toolTip[0] != '\0')
            widget->setToolTip(Caption(gadget.toolTip));
        gadgets_[gadget.id] = widget;
        if (gadget.id == HeaderPanel)
            header = widget;
    }
    gadgets_[DeviceTree]->hide();
    for (const GadgetId tree : {SourceTree, TargetTree}) {
        As<QTreeView>(tree)->viewport()->setAcceptDrops(true);
        As<QTreeView>(tree)->viewport()->installEventFilter(this);
    }
    for (const GadgetId id : {SourceTree, TargetTree, DeviceTree}) {
        auto* tree = qobject_cast<QAbstractItemView*>(gadgets_[id]);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tree, &QWidget::customContextMenuRequested, this, [this, id, tree](const QPoint& at) {
            if (onTreePopup)
                onTreePopup(id, tree->viewport()->mapToGlobal(at));
        });
    }
    gadgets_[CancelButton]->setEnabled(false);
    SelectCopyMode(0);
}

QWidget* MainWindow::MakeGadget(const Gadget& gadget, QWidget* parent) {
    const QString caption = gadget.caption[0] == '\0' ? QString() : Caption(gadget.caption);
    switch (gadget.kind) {
        case GadgetKind::Image: {
            // 100 x 100; on a high-DPI display the large picture, scaled to the display.
            auto* image = new QLabel(parent);
            const qreal ratio = devicePixelRatioF();
            QPixmap logo(ratio > 1 ? ":/vantrel/logo-large.png" : ":/vantrel/logo.png");
            if (ratio > 1) {
                logo = logo.scaled(qRound(100 * ratio), qRound(100 * ratio), Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
                logo.setDevicePixelRatio(ratio);
            }
            image->setPixmap(logo);
            return image;
        }
        case GadgetKind::Panel: {
            auto* panel = new QFrame(parent);
            panel->setAutoFillBackground(true);
            QPalette palette = panel->palette();
            palette.setColor(QPalette::Window, Qt::white);
            palette.setColor(QPalette::WindowText, Qt::black);
            panel->setPalette(palette);
            return panel;
        }
        case GadgetKind::Text: {
            auto* text = new QLabel(gadget.id == ExitModeLabel ? caption + ":" : caption, parent);
            if (gadget.id == ExitModeLabel)
                text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (gadget.id == DescriptionText)
                text->setWordWrap(true);
            if (gadget.id == TitleText) {
                QPalette palette = text->palette();
                palette.setColor(QPalette::WindowText, QColor(43, 79, 133));
                text->setPalette(palette);
            }
            return text;
        }
        case GadgetKind::Combo: {
            auto* combo = new QComboBox(parent);
            if (gadget.id == SourceKindCombo) {
                combo->addItem(Caption("TXT00160"));
                combo->setCurrentIndex(0);
                connect(combo, &QComboBox::activated, this, [this] { GadgetEvent(SourceKindCombo); });
            } else {
                for (const char* key : {"", "TXT00181", "TXT00182", "TXT00183", "TXT00184"})
                    combo->addItem(key[0] == '\0' ? QString() : Caption(key));
                combo->setCurrentIndex(-1);  // none until the settings are loaded
            }
            return combo;
        }
        case GadgetKind::Button: {
            auto* button = new QPushButton(parent);
            if (gadget.font == FontSlot::Symbol) {
                // The theme's refresh icon stands for the symbol font's circular arrow.
                const QIcon icon =
                    QIcon::fromTheme("view-refresh", style()->standardIcon(QStyle::SP_BrowserReload));
                button->setIcon(icon);
            } else {
                button->setText(caption);
            }
            const int id = gadget.id;
            connect(button, &QPushButton::clicked, this, [this, id] { GadgetEvent(id); });
            return button;
        }
        case GadgetKind::FolderTree: {
            auto* tree = new QTreeView(parent);
            auto* model = new QFileSystemModel(tree);
            model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
            model->setRootPath("/");
            tree->setModel(model);
            for (int column = 1; column < model->columnCount(); ++column) tree->hideColumn(column);
            tree->setHeaderHidden(true);
            tree->setFrameShadow(QFrame::Sunken);
            // Once the way to the selected folder has been read in the background, show it.
            connect(model, &QFileSystemModel::directoryLoaded, tree, [tree] { ShowSelection(tree); });
            folderModels_[gadget.id] = model;
            return tree;
        }
        case GadgetKind::Tree: {
            auto* tree = new QTreeWidget(parent);
            tree->setHeaderHidden(true);
            // A double click reads a folder and opens it (onDeviceFolderDoubleClicked): the
            // tree's own toggle would shut it again straight after.
            tree->setExpandsOnDoubleClick(false);
            // The toolkit's own double click: no event is taken out of the queue to find it.
            connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
                if (onDeviceFolderDoubleClicked)
                    onDeviceFolderDoubleClicked(item);
            });
            tree->setRootIsDecorated(true);
            tree->setFrameShadow(QFrame::Sunken);
            return tree;
        }
        case GadgetKind::CheckBox: {
            auto* box = new QCheckBox(caption, parent);
            const int id = gadget.id;
            connect(box, &QCheckBox::toggled, this, [this, id] { GadgetEvent(id); });
            return box;
        }
        case GadgetKind::Option: {
            auto* option = new QRadioButton(caption, parent);
            const int id = gadget.id;
            connect(option, &QRadioButton::clicked, this, [this, id] {
                SelectCopyMode(id == CopyFolderOption ? 1 : 0);
                GadgetEvent(id);
            });
            return option;
        }
        case GadgetKind::Line: {
            auto* line = new QLineEdit(parent);
            line->setReadOnly(true);
            return line;
        }
        case GadgetKind::Progress: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
    }
    return new QWidget(parent);
}

void MainWindow::GadgetEvent(int id) {
    if (onGadgetEvent)
        onGadgetEvent(id);
}

QWidget* MainWindow::GadgetWidget(GadgetId id) const {
    const auto it = gadgets_.find(id);
    return it == gadgets_.end() ? nullptr : it->second;
}

void MainWindow::SelectCopyMode(int copyMode) {
    auto* contents = As<QRadioButton>(CopyContentsOption);
    auto* folder = As<QRadioButton>(CopyFolderOption);
    contents->setChecked(copyMode != 1);
    folder->setChecked(copyMode == 1);
    contents->setFont(FontFor(copyMode != 1 ? FontSlot::Option : FontSlot::Text));
    folder->setFont(FontFor(copyMode == 1 ? FontSlot::Option : FontSlot::Text));
}

std::string MainWindow::FolderTreeText(GadgetId tree) const {
    const auto* view = As<QTreeView>(tree);
    const auto it = folderModels_.find(tree);
    if (view == nullptr || it == folderModels_.end() || !view->currentIndex().isValid())
        return "";
    return it->second->filePath(view->currentIndex()).toStdString();
}

void MainWindow::SetFolderTreeText(GadgetId tree, const std::string& path) {
    auto* view = As<QTreeView>(tree);
    const auto it = folderModels_.find(tree);
    if (view == nullptr || it == folderModels_.end())
        return;
    const QModelIndex index = it->second->index(QString::fromStdString(path));
    view->setCurrentIndex(index);
    wantedFolders_[tree] = index.isValid() ? it->second->filePath(index).toStdString() : std::string();
    ShowSelection(view);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

namespace {
std::vector<std::string> DroppedPaths(const QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}
}  // namespace

void MainWindow::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    if (onFilesDropped)
        onFilesDropped(DroppedPaths(event));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Drops on a folder tree's area choose that tree's folder.
    for (const GadgetId tree : {SourceTree, TargetTree}) {
        if (watched != As<QTreeView>(tree)->viewport())
            continue;
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            drop->acceptProposedAction();
            if (onFilesDroppedOnTree)
                onFilesDroppedOnTree(tree, DroppedPaths(drop));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Folders chosen before the window was shown (the saved settings) are chosen again once the
    // trees have read their first levels, or they would stay out of sight.
    for (const int delay : {200, 1000}) {
        QTimer::singleShot(delay, this, [this, delay] {
            for (const GadgetId tree : {SourceTree, TargetTree}) {
                const std::string wanted = wantedFolders_[tree];
                if (!wanted.empty() && FolderTreeText(tree) == wanted)
                    SetFolderTreeText(tree, wanted);  // unless the user chose another meanwhile
                if (delay == 1000)
                    wantedFolders_[tree].clear();
            }
        });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace vantrel::ui
