// The source file list: a checklist in report style, one row per source file.
#include "filelist/FileList.h"

#include "convert/SourceRows.h"
#include "filelist/FileListAccessible.h"
#include "filelist/SourcePaths.h"

#include <QAccessible>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>
#include <iterator>

namespace {

// Shows the rows of a convert::SourceRows as items of a tree widget, item i standing for row i.
// Changes by the program go to the rows first; their inserted, removed, reset and changed signals
// then bring the items into line, so items are not edited directly. A box the user ticks takes the
// other way, through itemChanged into the rows. Row contents are read from the rows, selection and
// scrolling from the widget. Dropped files are only announced by signals; nothing is added here.
constexpr struct {
    const char* caption;
    int width;
    Qt::Alignment alignment;
} kColumns[] = {
    {"Video File Name", 310, Qt::AlignLeft | Qt::AlignVCenter},
    {"Video Size", 90, Qt::AlignCenter},
    {"FrameRate", 80, Qt::AlignCenter},
    {"Duration", 60, Qt::AlignCenter},
    {"Output", 65, Qt::AlignCenter},
    {"Progress", 57, Qt::AlignCenter},
    {"Frames", 60, Qt::AlignCenter},
};
constexpr int kColumnCount = int(std::size(kColumns));
// Column 0 holds the caption and cell i sits in column i + 1, so a column added to the table needs
// a cell added to kFileCellCount too.
static_assert(kColumnCount == kFileCellCount + 1);

// Draws the grid: a line on the right and bottom edge of every cell.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell is painted first so that the grid lines lie on top of its background and
        // selection colour.
        QStyledItemDelegate::paint(painter, option, index);
        // The view paints its cells with one painter, so the pen set here must not leak into the
        // next cell.
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight).darker(115));
        const QRect r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }
};

// Collects the dropped files as bytes; a URL that yields no path is left out, and missing MIME
// data gives an empty list.
QList<QByteArray> localNativePaths(const QMimeData* mime)
{
    QList<QByteArray> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        const QByteArray path = nativePathOfUrl(url);
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

QStringList localPaths(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    // Web links and the like are skipped one by one, so a drop of one file and one link still
    // yields one path.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}

// The caption cell's description says in words whether the row is checked,
// for tools that read descriptions rather than states.
void describeCheck(QTreeWidgetItem* item)
{
    const QString said = item->checkState(0) == Qt::Checked ? QStringLiteral("Checked") : QStringLiteral("Not checked");
    // Writing to an item in the view emits itemChanged, whose handler calls this function again;
    // that second pass finds the text already equal and writes nothing.
    if (item->data(0, Qt::AccessibleDescriptionRole).toString() != said)
        item->setData(0, Qt::AccessibleDescriptionRole, said);
}

// A box ticked or cleared, by any means, is news to a screen reader.
void announceCheck(FileListView* view, QTreeWidgetItem* item)
{
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    QAccessibleInterface* cell =
        list && list->tableInterface() ? list->tableInterface()->cellAt(view->indexOfTopLevelItem(item), 0) : nullptr;
    if (!cell) return;
    QAccessible::State changed;
    // The bits of this event name the states that changed, not their new values, so checked is set
    // for a cleared box as well; the reader asks the cell for its present state.
    changed.checked = true;
    QAccessibleStateChangeEvent event(cell, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

FileListView::FileListView(QWidget* parent) : QTreeWidget(parent)
{
    // The static initialiser runs once however many views are made, so the factory is installed a
    // single time.
    static const bool accessibleOnce = (QAccessible::installFactory(&filelist::fileListAccessibleFactory), true);
    Q_UNUSED(accessibleOnce);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column != 0) return;
        // The description still tells the state before this change, so it must be read before
        // describeCheck rewrites it. When a box is ticked, the nested itemChanged from that
        // rewrite finds "Checked" on both sides and stays silent; only the outer pass announces.
        const bool wasChecked = item->data(0, Qt::AccessibleDescriptionRole).toString() == QLatin1String("Checked");
        describeCheck(item);
        const bool checked = item->checkState(0) == Qt::Checked;
        if (wasChecked != checked) announceCheck(this, item);
        // a box the user ticked: the rows hear of it (the rows' own news comes back unchanged)
        m_rows->setChecked(indexOfTopLevelItem(item), checked);
    });
    // The view is the parent of these first rows, which is how showRows later knows them as its
    // own to delete.
    showRows(new convert::SourceRows(this));
    setColumnCount(kColumnCount);
    QStringList captions;
    for (const auto& column : kColumns) captions << QString::fromLatin1(column.caption);
    setHeaderLabels(captions);
    for (int c = 0; c < kColumnCount; ++c) {
        setColumnWidth(c, kColumns[c].width);
        headerItem()->setTextAlignment(c, kColumns[c].alignment);
    }
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(false);
    header()->setSortIndicatorShown(false);
    setSortingEnabled(false);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    // several rows at once for settings of their own; one is still the current row
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // setItemDelegate takes no ownership; the parent given here deletes the delegate with the
    // view.
    setItemDelegate(new GridDelegate(this));
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void FileListView::showRows(convert::SourceRows* rows)
{
    // On the first call these connections are still default-constructed, and disconnecting them
    // does nothing.
    for (const QMetaObject::Connection& connection : m_shown) disconnect(connection);
    // Only rows the view made itself are deleted; rows handed in belong to their owner. Passing
    // the rows already shown just rebuilds the items.
    if (m_rows && m_rows->parent() == this && m_rows != rows) m_rows->deleteLater();
    // Must be set before the items are filled in below, because insertItems reads from m_rows.
    m_rows = rows;
    m_shown[0] = connect(rows, &convert::SourceRows::inserted, this, &FileListView::insertItems);
    // Deleting a top-level item also takes it out of the tree, which moves the later items up by
    // one to match the rows.
    m_shown[1] = connect(rows, &convert::SourceRows::removed, this, [this](int row) { delete topLevelItem(row); });
    m_shown[2] = connect(rows, &convert::SourceRows::reset, this, [this] {
        clear();
        insertItems(0, m_rows->count());
    });
    m_shown[3] = connect(rows, &convert::SourceRows::changed, this, &FileListView::showRow);
    clear();
    insertItems(0, rows->count());
}

int FileListView::rowCount() const
{
    return m_rows->count();
}

namespace {

// Writes only what differs from the row, since a write to an item in the view emits itemChanged.
// This also ends the round trip of a ticked box: when the rows report it back, the item already
// agrees.
void showCells(QTreeWidgetItem* item, const convert::SourceRow& row)
{
    // the box first: a caption's change is news about column 0, and the
    // view hands the box it sees then back to the rows
    const Qt::CheckState check = row.checked ? Qt::Checked : Qt::Unchecked;
    if (item->checkState(0) != check) item->setCheckState(0, check);
    describeCheck(item);
    if (item->text(0) != row.caption) item->setText(0, row.caption);
    for (int c = 0; c < kFileCellCount; ++c) {
        const QString& text = row.cells[size_t(c)];
        if (item->text(c + 1) != text) item->setText(c + 1, text);
        const QString& toolTip = row.toolTips[size_t(c)];
        // The accessible description is written together with the tooltip, so an unchanged tooltip
        // means that both are up to date.
        if (item->toolTip(c + 1) == toolTip) continue;
        item->setToolTip(c + 1, toolTip);
        // what the pointer shows, a screen reader reads
        item->setData(c + 1, Qt::AccessibleDescriptionRole, toolTip.isEmpty() ? QVariant() : QVariant(toolTip));
    }
}

}  // namespace

// The rows must already hold the new entries: with first 3 and count 2, rows 3 and 4 are read and
// their items inserted at index 3. Items outside a tree emit no itemChanged, so the handler does
// not see them before they have an index.
void FileListView::insertItems(int first, int count)
{
    // made whole before they join, so that the view lays itself out once for them
    QList<QTreeWidgetItem*> items;
    items.reserve(count);
    for (int row = first; row < first + count; ++row) {
        auto* item = new QTreeWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
        for (int c = 0; c < kColumnCount; ++c) item->setTextAlignment(c, kColumns[c].alignment);
        // The box is drawn only once a check state is stored. showCells would not store one for an
        // unchecked row, because an item without a state already reads as unchecked.
        item->setCheckState(0, Qt::Unchecked);
        showCells(item, m_rows->at(row));
        items << item;
    }
    insertTopLevelItems(first, items);
}

void FileListView::showRow(int row)
{
    if (QTreeWidgetItem* item = topLevelItem(row)) showCells(item, m_rows->at(row));
}

int FileListView::appendRow(const QString& caption, bool checked, const QStringList& cells)
{
    convert::SourceRow row;
    row.caption = caption;
    // The path starts as the caption's bytes; setSourcePath replaces it where the real name is
    // spelled differently.
    row.path = nativePath(caption);
    row.checked = checked;
    // Cells beyond kFileCellCount are dropped without notice.
    for (int i = 0; i < cells.size() && i < kFileCellCount; ++i) row.cells[size_t(i)] = cells[i];
    std::vector<convert::SourceRow> one;
    one.push_back(std::move(row));
    return m_rows->append(std::move(one));
}

void FileListView::removeRow(int row)
{
    // Only the rows are told; the item goes when they emit removed.
    m_rows->remove(row);
}

void FileListView::clearRows()
{
    m_rows->clear();
}

QString FileListView::caption(int row) const
{
    // A row out of range gives an empty caption; the other getters of row contents test the index
    // in the same way before calling at().
    return m_rows->contains(row) ? m_rows->at(row).caption : QString();
}

QByteArray FileListView::sourcePath(int row) const
{
    return m_rows->contains(row) ? m_rows->at(row).path : QByteArray();
}

void FileListView::setSourcePath(int row, const QByteArray& path)
{
    m_rows->setPath(row, path);
}

QString FileListView::cellToolTip(int row, int cellIndex) const
{
    if (!m_rows->contains(row) || cellIndex < 0 || cellIndex >= kFileCellCount) return {};
    return m_rows->at(row).toolTips[size_t(cellIndex)];
}

void FileListView::setCellToolTip(int row, int cellIndex, const QString& text)
{
    m_rows->setToolTip(row, cellIndex, text);
}

// Cell indexes leave out the caption: index 0 is "Video Size", shown in column 1.
QString FileListView::cell(int row, int cellIndex) const
{
    if (!m_rows->contains(row) || cellIndex < 0 || cellIndex >= kFileCellCount) return {};
    return m_rows->at(row).cells[size_t(cellIndex)];
}

void FileListView::setCell(int row, int cellIndex, const QString& text)
{
    m_rows->setCell(row, cellIndex, text);
}

bool FileListView::isChecked(int row) const
{
    return m_rows->contains(row) && m_rows->at(row).checked;
}

void FileListView::setChecked(int row, bool checked)
{
    m_rows->setChecked(row, checked);
}

int FileListView::selectedRow() const
{
    // With extended selection the current row can itself be deselected. If rows 2 and 5 are
    // selected and the current row is 7, the result is 2.
    if (QTreeWidgetItem* current = currentItem(); current && current->isSelected())
        return indexOfTopLevelItem(current);
    const QList<int> rows = selectedRows();
    return rows.isEmpty() ? -1 : rows.first();
}

QList<int> FileListView::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows << index.row();
    // The selection model does not promise the list's order; sorting also makes the first entry
    // the topmost row, which selectedRow relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void FileListView::selectRow(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    // For a row that does not exist, nothing stays selected.
    if (!item) {
        clearSelection();
        return;
    }
    clearSelection();
    setCurrentItem(item);
    item->setSelected(true);
}

void FileListView::scrollIntoView(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return;
    const QRect rect = visualItemRect(item);
    // The rectangle is in viewport coordinates. In a viewport 400 high, a row from 395 to 414
    // counts as visible and one from -20 to -1 does not.
    const bool partlyVisible = rect.isValid() && rect.bottom() >= 0 && rect.top() < viewport()->height();
    if (!partlyVisible) scrollToItem(item, QAbstractItemView::EnsureVisible);
}

// One local path is enough to accept the drag. The base class is not called, so its own test of
// MIME types and items does not apply.
void FileListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (localPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void FileListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (localPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void FileListView::dropEvent(QDropEvent* event)
{
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Both signals tell of the same drop, so a receiver should add files from one of them only.
    emit pathsDropped(paths);
    emit sourcePathsDropped(localNativePaths(event->mimeData()));
}

void FileListView::setResultSettings(int row, const QString& key)
{
    m_rows->setResultSettings(row, key);
}

QString FileListView::resultSettings(int row) const
{
    return m_rows->contains(row) ? m_rows->at(row).resultSettings : QString();
}

void FileListView::setRowData(int row, const QVariant& data)
{
    std::optional<convert::SourceFacts> facts;
    // A variant of another type, an invalid one included, leaves facts empty and so clears what
    // the row had.
    if (data.metaType() == QMetaType::fromType<convert::SourceFacts>()) facts = data.value<convert::SourceFacts>();
    m_rows->setFacts(row, facts);
}

QVariant FileListView::rowData(int row) const
{
    // The row is tested before its facts, as at() needs a valid index; a missing row and a row
    // without facts both give an invalid variant.
    if (!m_rows->contains(row) || !m_rows->at(row).facts) return {};
    return QVariant::fromValue(*m_rows->at(row).facts);
}

void FileListView::setBaseFolder(int row, const QByteArray& folder)
{
    m_rows->setBaseFolder(row, folder);
}

QByteArray FileListView::baseFolder(int row) const
{
    // Empty also for a row that does not exist, so the result alone does not tell that from a file
    // added by itself.
    return m_rows->contains(row) ? m_rows->at(row).baseFolder : QByteArray();
}
