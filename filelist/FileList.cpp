// The source file list: a checklist in report style, one row per source file.
#include "filelist/FileList.h"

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

#include <iterator>

namespace {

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
static_assert(kColumnCount == kFileCellCount + 1);

// Draws the grid: a line on the right and bottom edge of every cell.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight).darker(115));
        const QRect r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }
};

// the caption column's own roles for what the program keeps with a row
constexpr int kSourcePathRole = Qt::UserRole + 1;
constexpr int kRowDataRole = Qt::UserRole + 2;
constexpr int kBaseFolderRole = Qt::UserRole + 3;
constexpr int kResultSettingsRole = Qt::UserRole + 4;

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
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}

// The caption cell's description says in words whether the row is checked,
// for tools that read descriptions rather than states.
void describeCheck(QTreeWidgetItem* item)
{
    const QString said = item->checkState(0) == Qt::Checked ? QStringLiteral("Checked") : QStringLiteral("Not checked");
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
    changed.checked = true;
    QAccessibleStateChangeEvent event(cell, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

FileListView::FileListView(QWidget* parent) : QTreeWidget(parent)
{
    static const bool accessibleOnce = (QAccessible::installFactory(&filelist::fileListAccessibleFactory), true);
    Q_UNUSED(accessibleOnce);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (column != 0) return;
        const bool wasChecked = item->data(0, Qt::AccessibleDescriptionRole).toString() == QLatin1String("Checked");
        describeCheck(item);
        if (wasChecked != (item->checkState(0) == Qt::Checked)) announceCheck(this, item);
    });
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
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new GridDelegate(this));
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

int FileListView::rowCount() const
{
    return topLevelItemCount();
}

namespace {

QTreeWidgetItem* newRowItem(const QString& caption, bool checked, const QStringList& cells)
{
    auto* item = new QTreeWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
    item->setText(0, caption);
    for (int c = 0; c < kColumnCount; ++c) item->setTextAlignment(c, kColumns[c].alignment);
    for (int i = 0; i < cells.size() && i < kFileCellCount; ++i) item->setText(i + 1, cells[i]);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    describeCheck(item);
    return item;
}

}  // namespace

int FileListView::appendRow(const QString& caption, bool checked, const QStringList& cells)
{
    addTopLevelItem(newRowItem(caption, checked, cells));
    return rowCount() - 1;
}

int FileListView::appendRows(const QList<FileRow>& rows)
{
    const int first = rowCount();
    if (rows.isEmpty()) return first;
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const FileRow& row : rows) {
        QTreeWidgetItem* item = newRowItem(row.caption, row.checked, row.cells);
        if (!row.sourcePath.isEmpty()) item->setData(0, kSourcePathRole, row.sourcePath);
        if (!row.baseFolder.isEmpty()) item->setData(0, kBaseFolderRole, row.baseFolder);
        if (row.data.isValid()) item->setData(0, kRowDataRole, row.data);
        if (!row.progressReason.isEmpty()) {
            item->setToolTip(1 + cellProgress, row.progressReason);
            item->setData(1 + cellProgress, Qt::AccessibleDescriptionRole, row.progressReason);
        }
        items << item;
    }
    addTopLevelItems(items);
    return first;
}

void FileListView::removeRow(int row)
{
    delete topLevelItem(row);
}

void FileListView::clearRows()
{
    clear();
}

QString FileListView::caption(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(0) : QString();
}

QByteArray FileListView::sourcePath(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return {};
    const QVariant path = item->data(0, kSourcePathRole);
    return path.isValid() ? path.toByteArray() : nativePath(item->text(0));
}

void FileListView::setSourcePath(int row, const QByteArray& path)
{
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setData(0, kSourcePathRole, path);
}

QString FileListView::cellToolTip(int row, int cellIndex) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    if (!item || cellIndex < 0 || cellIndex >= kFileCellCount) return {};
    return item->toolTip(cellIndex + 1);
}

void FileListView::setCellToolTip(int row, int cellIndex, const QString& text)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || cellIndex < 0 || cellIndex >= kFileCellCount) return;
    item->setToolTip(cellIndex + 1, text);
    // what the pointer shows, a screen reader reads
    item->setData(cellIndex + 1, Qt::AccessibleDescriptionRole, text.isEmpty() ? QVariant() : QVariant(text));
}

QString FileListView::cell(int row, int cellIndex) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    if (!item || cellIndex < 0 || cellIndex >= kFileCellCount) return {};
    return item->text(cellIndex + 1);
}

void FileListView::setCell(int row, int cellIndex, const QString& text)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || cellIndex < 0 || cellIndex >= kFileCellCount) return;
    if (item->text(cellIndex + 1) == text) return;
    item->setText(cellIndex + 1, text);
    item->setToolTip(cellIndex + 1, QString());
    item->setData(cellIndex + 1, Qt::AccessibleDescriptionRole, QVariant());
}

bool FileListView::isChecked(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item && item->checkState(0) == Qt::Checked;
}

void FileListView::setChecked(int row, bool checked)
{
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

int FileListView::selectedRow() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.first());
}

void FileListView::selectRow(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) {
        clearSelection();
        return;
    }
    setCurrentItem(item);
    item->setSelected(true);
}

void FileListView::scrollIntoView(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return;
    const QRect rect = visualItemRect(item);
    const bool partlyVisible = rect.isValid() && rect.bottom() >= 0 && rect.top() < viewport()->height();
    if (!partlyVisible) scrollToItem(item, QAbstractItemView::EnsureVisible);
}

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
    emit pathsDropped(paths);
    emit sourcePathsDropped(localNativePaths(event->mimeData()));
}

void FileListView::setResultSettings(int row, const QString& key)
{
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setData(0, kResultSettingsRole, key);
}

QString FileListView::resultSettings(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kResultSettingsRole).toString() : QString();
}

void FileListView::setRowData(int row, const QVariant& data)
{
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setData(0, kRowDataRole, data);
}

QVariant FileListView::rowData(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kRowDataRole) : QVariant();
}

void FileListView::setBaseFolder(int row, const QByteArray& folder)
{
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setData(0, kBaseFolderRole, folder);
}

QByteArray FileListView::baseFolder(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kBaseFolderRole).toByteArray() : QByteArray();
}
