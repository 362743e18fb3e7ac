/*
 * Shows one folder at a time and turns what the user picks or types into full paths in the file
 * system's own bytes. Each change of folder goes through openFolder(), which checks the target,
 * sets m_folder and calls refill() to rebuild the rows. A row shows decoded text but keeps the
 * entry's raw name as item data, and paths are built from that data. Selecting files writes their
 * names into both the name field and m_nameFromChoice; takeChoice() compares the two to tell
 * picked names from typed ones, and accepts only when each path is a file.
 */
#include "app/SourceFileDialog.h"

#include "app/DialogLayer.h"
#include "filelist/NaturalOrder.h"
#include "filelist/SourcePaths.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

#include <unistd.h>

namespace {

// The raw bytes behind an item: a bare entry name in m_entries, a full path in m_places.
constexpr int kNameRole = Qt::UserRole;
constexpr int kIsFolderRole = Qt::UserRole + 1;

// "/a//" becomes "/a"; the size check leaves "/" whole, so the root does not turn into an empty
// path.
QByteArray withoutTrailingSlash(QByteArray folder)
{
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    return folder;
}

// A folder that already ends in a slash, as the root does, gets no second one: "/" and "a" give
// "/a", not "//a".
QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Listing a folder takes read permission and reaching the entries in it takes search permission
// (X_OK), so both are asked for.
bool readableFolder(const QByteArray& folder)
{
    return pathKind(folder) == PathKind::Folder && ::access(folder.constData(), R_OK | X_OK) == 0;
}

}  // namespace

// Creates the widgets first, connects them next and opens a folder last. refill() writes to
// m_lookIn, m_up, m_name and m_entries and reads m_types, so these must exist before openFolder()
// or a connected signal can reach it.
SourceFileDialog::SourceFileDialog(QWidget* parent, const QString& title, const QString& filterPairs,
                                   int filterIndex, const QByteArray& startFolder)
    : QDialog(parent)
{
    setWindowTitle(title);
    setSizeGripEnabled(true);

    auto* lookInLabel = new QLabel(QStringLiteral("Look &in:"));
    m_lookIn = new QLineEdit;
    m_lookIn->setObjectName(QStringLiteral("lookIn"));
    lookInLabel->setBuddy(m_lookIn);
    m_up = new QToolButton;
    m_up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    m_up->setToolTip(QStringLiteral("Parent Folder (Alt+Up)"));
    m_up->setAccessibleName(QStringLiteral("Parent Folder"));
    m_up->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    auto* top = new QHBoxLayout;
    top->addWidget(lookInLabel);
    top->addWidget(m_lookIn, 1);
    top->addWidget(m_up);

    m_places = new QListWidget;
    m_places->setObjectName(QStringLiteral("places"));
    m_places->setAccessibleName(QStringLiteral("Places"));
    const QStandardPaths::StandardLocation places[] = {
        QStandardPaths::HomeLocation,  QStandardPaths::DesktopLocation,  QStandardPaths::MoviesLocation,
        QStandardPaths::MusicLocation, QStandardPaths::DownloadLocation,
    };
    QList<QByteArray> placesShown;
    // Locations can be unset, unreadable or the same folder. Comparing the bytes lists a folder
    // once, and home, being first, keeps its entry.
    for (const QStandardPaths::StandardLocation location : places) {
        const QString path = QStandardPaths::writableLocation(location);
        const QByteArray bytes = withoutTrailingSlash(nativePath(path));
        if (path.isEmpty() || placesShown.contains(bytes) || !readableFolder(bytes)) continue;
        placesShown << bytes;
        auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DirIcon), QDir(path).dirName(), m_places);
        if (location == QStandardPaths::HomeLocation) item->setText(QStringLiteral("Home"));
        item->setData(kNameRole, bytes);
        item->setToolTip(path);
    }
    auto* computer = new QListWidgetItem(style()->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("Computer"),
                                         m_places);
    computer->setData(kNameRole, QByteArray("/"));
    // sizeHintForColumn() measures the items present, so this has to follow the last one added.
    m_places->setMaximumWidth(m_places->sizeHintForColumn(0) + 2 * m_places->frameWidth() + 24);

    m_entries = new QTreeWidget;
    m_entries->setObjectName(QStringLiteral("entries"));
    m_entries->setAccessibleName(QStringLiteral("Files"));
    m_entries->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date Modified")});
    m_entries->setRootIsDecorated(false);
    m_entries->setItemsExpandable(false);
    m_entries->setUniformRowHeights(true);
    m_entries->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_entries->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_entries->setAllColumnsShowFocus(true);
    m_entries->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_entries->header()->setStretchLastSection(false);
    m_entries->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // refill() alone decides the row order, so the header offers no sorting by click.
    m_entries->header()->setSectionsClickable(false);

    auto* split = new QSplitter;
    split->addWidget(m_places);
    split->addWidget(m_entries);
    split->setStretchFactor(1, 1);
    split->setChildrenCollapsible(false);

    auto* nameLabel = new QLabel(QStringLiteral("File &name:"));
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("fileName"));
    nameLabel->setBuddy(m_name);
    auto* typesLabel = new QLabel(QStringLiteral("Files of &type:"));
    m_types = new QComboBox;
    m_types->setObjectName(QStringLiteral("fileTypes"));
    typesLabel->setBuddy(m_types);
    // Row n of m_types goes with entry n of m_typePatterns, so both are filled from the same pairs
    // and must stay in step.
    for (const auto& [text, patterns] : filterPairsOf(filterPairs)) m_typePatterns << patterns;
    m_types->addItems(qtNameFiltersFromPairs(filterPairs));
    // a filter list that long must not make the dialog wider than the screen
    m_types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_types->setMinimumContentsLength(30);
    // A filterIndex of 2 selects row 1; one outside 1 to count() leaves the combo box on its first
    // row.
    if (filterIndex >= 1 && filterIndex <= m_types->count()) m_types->setCurrentIndex(filterIndex - 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    m_open = buttons->button(QDialogButtonBox::Open);
    m_open->setDefault(true);

    auto* bottom = new QGridLayout;
    bottom->addWidget(nameLabel, 0, 0);
    bottom->addWidget(m_name, 0, 1);
    bottom->addWidget(typesLabel, 1, 0);
    bottom->addWidget(m_types, 1, 1);
    bottom->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    layout->addWidget(buttons);

    connect(m_up, &QToolButton::clicked, this, &SourceFileDialog::goUp);
    // A place that has become unreadable leaves the shown folder as it is, because openFolder()
    // then returns before changing anything.
    connect(m_places, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { openFolder(item->data(kNameRole).toByteArray()); });
    connect(m_entries, &QTreeWidget::itemSelectionChanged, this, &SourceFileDialog::choiceChanged);
    // The joined path is a copy made before openFolder() runs, which matters because refill()
    // deletes the clicked row.
    connect(m_entries, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item->data(0, kIsFolderRole).toBool())
            openFolder(joined(m_folder, item->data(0, kNameRole).toByteArray()));
        else
            takeChoice();
    });
    // Connected only after the types are added and the index is set, so those changes do not call
    // refill() while m_folder is still empty.
    connect(m_types, &QComboBox::currentIndexChanged, this, &SourceFileDialog::refill);
    // Return anywhere presses Open; takeChoice() reads where it came from
    connect(buttons, &QDialogButtonBox::accepted, this, &SourceFileDialog::takeChoice);
    connect(buttons, &QDialogButtonBox::rejected, this, &SourceFileDialog::reject);

    // The first folder that can be read wins: the one asked for, then home, then the root.
    if (!openFolder(startFolder) && !openFolder(nativePath(QDir::homePath()))) openFolder("/");
    m_entries->setFocus();

    QSize size(720, 440);
    // Each side is held to nine tenths of the screen: with 640x480 available, 720x440 becomes
    // 576x432.
    if (const QScreen* shownOn = parent ? parent->screen() : screen())
        size = size.boundedTo(shownOn->availableGeometry().size() * 9 / 10);
    resize(size);
}

// Relative paths are refused, since the system would resolve them against the process's working
// directory. As m_folder is set only here, it is absolute and has no trailing slash unless it is
// "/"; goUp() counts on that.
bool SourceFileDialog::openFolder(const QByteArray& folder)
{
    const QByteArray target = withoutTrailingSlash(folder);
    if (target.isEmpty() || !target.startsWith('/') || !readableFolder(target)) return false;
    m_folder = target;
    refill();
    return true;
}

void SourceFileDialog::goUp()
{
    if (m_folder == "/") return;
    // For "/a/b" the slash is at 2 and "/a" remains; for "/a" it is at 0, where left(0) would be
    // empty, hence the explicit root.
    const qsizetype slash = m_folder.lastIndexOf('/');
    openFolder(slash <= 0 ? QByteArray("/") : m_folder.left(slash));
}

void SourceFileDialog::refill()
{
    // With no current type, or no patterns for it, the fallback "*" is used.
    const NamePatterns patterns(m_typePatterns.value(m_types->currentIndex(), {QStringLiteral("*")}));
    QList<FolderEntry> folders;
    QList<FolderEntry> files;
    for (FolderEntry& entry : folderEntries(m_folder)) {
        if (entry.name.startsWith('.')) continue;  // hidden, as on the rest of the desktop
        // Only files are filtered by type; folders stay listed so that the user can still walk
        // through them.
        if (entry.isFolder)
            folders << std::move(entry);
        else if (patterns.matches(entry.name))
            files << std::move(entry);
    }
    const auto byName = [](const FolderEntry& a, const FolderEntry& b) { return filelist::naturalLess(a.name, b.name); };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);

    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    const QLocale locale;
    QList<QTreeWidgetItem*> items;
    items.reserve(folders.size() + files.size());
    // Folders come before files. This row order is also the order of the picked paths and of the
    // search in pathOfTypedName().
    for (const QList<FolderEntry>* group : {&folders, &files}) {
        for (const FolderEntry& entry : *group) {
            auto* item = new QTreeWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
            item->setText(0, displayPath(entry.name));
            item->setIcon(0, entry.isFolder ? folderIcon : fileIcon);
            if (!entry.isFolder) item->setText(1, locale.formattedDataSize(entry.sizeBytes));
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            if (entry.modifiedSecs > 0)
                item->setText(2, locale.toString(QDateTime::fromSecsSinceEpoch(entry.modifiedSecs), QLocale::ShortFormat));
            item->setData(0, kNameRole, entry.name);
            item->setData(0, kIsFolderRole, entry.isFolder);
            items << item;
        }
    }
    // clear() deletes the old items, so a row pointer must not be used after refill() has run.
    m_entries->clear();
    m_entries->addTopLevelItems(items);
    m_entries->resizeColumnToContents(1);
    m_entries->resizeColumnToContents(2);
    m_lookIn->setText(displayPath(m_folder));
    m_up->setEnabled(m_folder != "/");
    // A name that came from the old folder's rows goes with them, while one the user typed
    // survives a change of folder or type.
    if (m_name->text() == m_nameFromChoice) m_name->clear();
    m_nameFromChoice.clear();
}

// Mirrors the selected files into the name field; selected folders are left out.
void SourceFileDialog::choiceChanged()
{
    QStringList shown;
    for (int i = 0; i < m_entries->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_entries->topLevelItem(i);
        if (item->isSelected() && !item->data(0, kIsFolderRole).toBool()) shown << item->text(0);
    }
    // One file shows bare, as a.avi; two show as "a.avi" "b.avi", the quoted form that
    // typedNames() can split again.
    QString text;
    if (shown.size() == 1)
        text = shown.first();
    else if (!shown.isEmpty())
        text = QLatin1Char('"') + shown.join(QLatin1String("\" \"")) + QLatin1Char('"');
    // a name the user typed stays until files are picked instead
    if (!text.isEmpty() || m_name->text() == m_nameFromChoice) m_name->setText(text);
    // Recorded even when the field was left alone. The text is empty then, so takeChoice() treats
    // what the field holds as typed.
    m_nameFromChoice = text;
}

// Text without a leading quote is a single name, spaces included, so my clip.avi needs no quoting.
// With a leading quote, each quoted part is a name and whatever lies between the parts is ignored.
QStringList SourceFileDialog::typedNames() const
{
    const QString text = m_name->text().trimmed();
    if (text.isEmpty()) return {};
    if (!text.startsWith(QLatin1Char('"'))) return {text};
    QStringList names;
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    for (auto it = quoted.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        // An empty pair of quotes names nothing; kept, it would stand for the folder itself.
        if (!name.isEmpty()) names << name;
    }
    return names;
}

// Tries a full path, then the home folder ("~/x" keeps "/x" after home), then the rows by their
// shown text. When two rows show alike the first one wins, which is why takeChoice() does not send
// picked files through here.
QByteArray SourceFileDialog::pathOfTypedName(const QString& name) const
{
    if (name.startsWith(QLatin1Char('/'))) return nativePath(name);
    if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/")))
        return nativePath(QDir::homePath() + name.mid(1));
    // a name as shown here stands for the entry's own bytes
    for (int i = 0; i < m_entries->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_entries->topLevelItem(i);
        if (item->text(0) == name) return joined(m_folder, item->data(0, kNameRole).toByteArray());
    }
    // Not among the rows, for instance hidden or of another type: the typed text itself is
    // converted to bytes.
    return joined(m_folder, nativePath(name));
}

// Handles Return in the folder field, then gathers paths from the picked rows or the typed names.
// The dialog closes only at the end; each earlier return leaves it open with m_chosen unchanged.
void SourceFileDialog::takeChoice()
{
    if (m_lookIn->hasFocus()) {
        const QString typed = m_lookIn->text().trimmed();
        // A plain name here is joined to the shown folder directly, without the search through the
        // rows that pathOfTypedName() would make.
        const QByteArray folder = typed.startsWith(QLatin1Char('/')) || typed.startsWith(QLatin1Char('~'))
                                      ? pathOfTypedName(typed)
                                      : joined(m_folder, nativePath(typed));
        if (!openFolder(folder)) {
            QMessageBox::warning(this, windowTitle(),
                                 typed + QStringLiteral("\nThis folder does not exist or cannot be read."));
            m_lookIn->setText(displayPath(m_folder));
        }
        return;
    }
    QList<QByteArray> paths;
    // Changing a single character in the field breaks this equality and sends the text through
    // typedNames() instead.
    if (!m_nameFromChoice.isEmpty() && m_name->text() == m_nameFromChoice) {
        // picked in the list: the entries' own bytes, even where two names show alike
        for (int i = 0; i < m_entries->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = m_entries->topLevelItem(i);
            if (item->isSelected() && !item->data(0, kIsFolderRole).toBool())
                paths << joined(m_folder, item->data(0, kNameRole).toByteArray());
        }
    } else {
        for (const QString& name : typedNames()) paths << pathOfTypedName(name);
    }
    if (paths.isEmpty()) {
        // nothing named: Open on a folder goes into it
        const QTreeWidgetItem* current = m_entries->currentItem();
        // The path is again joined before openFolder() deletes the current row. If the current row
        // is a file or there is none, Open does nothing.
        if (current && current->data(0, kIsFolderRole).toBool())
            openFolder(joined(m_folder, current->data(0, kNameRole).toByteArray()));
        return;
    }
    // A folder is entered only when it is the sole name; among several names it fails the file
    // check below.
    if (paths.size() == 1 && pathKind(paths.first()) == PathKind::Folder) {
        m_name->clear();
        openFolder(paths.first());
        return;
    }
    // All or nothing: the first path that is not a file is reported, and none of the others is
    // taken.
    for (const QByteArray& path : paths) {
        if (pathKind(path) == PathKind::File) continue;
        QMessageBox::warning(this, windowTitle(),
                             displayPath(path) + QStringLiteral("\nFile not found.\nCheck the file name and try again."));
        return;
    }
    // Stored before accept(), so the paths are in place for whoever reacts to the dialog closing.
    m_chosen = paths;
    accept();
}
