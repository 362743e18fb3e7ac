#include "filelist/FileList.h"

// Placeholder.
FileListView::FileListView(QWidget* parent) : QTreeWidget(parent) {}
int FileListView::rowCount() const { return topLevelItemCount(); }
int FileListView::appendRow(const QString& caption, bool checked, const QStringList& cells)
{
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, caption);
    for (int i = 0; i < cells.size(); ++i) item->setText(i + 1, cells[i]);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    return rowCount() - 1;
}
void FileListView::removeRow(int row) { delete topLevelItem(row); }
void FileListView::clearRows() { clear(); }
QString FileListView::caption(int row) const { return topLevelItem(row)->text(0); }
QString FileListView::cell(int row, int cellIndex) const { return topLevelItem(row)->text(cellIndex + 1); }
void FileListView::setCell(int row, int cellIndex, const QString& text) { topLevelItem(row)->setText(cellIndex + 1, text); }
bool FileListView::isChecked(int row) const { return topLevelItem(row)->checkState(0) == Qt::Checked; }
void FileListView::setChecked(int row, bool checked) { topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked); }
int FileListView::selectedRow() const { auto* i = currentItem(); return i && i->isSelected() ? indexOfTopLevelItem(i) : -1; }
void FileListView::selectRow(int row) { setCurrentItem(topLevelItem(row)); }
void FileListView::scrollIntoView(int row) { scrollToItem(topLevelItem(row)); }
void FileListView::dragEnterEvent(QDragEnterEvent* event) { QTreeWidget::dragEnterEvent(event); }
void FileListView::dragMoveEvent(QDragMoveEvent* event) { QTreeWidget::dragMoveEvent(event); }
void FileListView::dropEvent(QDropEvent* event) { QTreeWidget::dropEvent(event); }
