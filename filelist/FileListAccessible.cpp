/*
 * Presents a FileListView to assistive tools as a table whose children are numbered (row + 1) *
 * columns + column, with the header as the line before row 0. The factory makes one ListTable for
 * a view; the table makes a cell when it is first asked for, registers it with QAccessible and
 * remembers its id under its child number. Cells hold no copy of the data: they read the view, its
 * model and its selection model on each call, and actions go back through those same models.
 * Because rows can move under a remembered cell, child() checks its place before handing it out
 * again.
 */
#include "filelist/FileListAccessible.h"

#include "filelist/FileList.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

#include <utility>

namespace filelist {

namespace {

// Only the top-level widget is sure to carry the native window, so the lookup goes through
// window(). The handle is still null until that window has been created.
QWindow* windowOf(const QWidget* widget)
{
    return widget ? widget->window()->windowHandle() : nullptr;
}

// What every cell of the list shares: a leaf, drawn in the list's window.
class ListLeaf : public QAccessibleInterface {
public:
    explicit ListLeaf(FileListView* view) : m_view(view) {}

    // A cell has no QObject behind it, so Qt can find it only by the id the table registers it
    // under.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return windowOf(m_view); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // The table is looked up anew on each call, so a cell keeps no pointer to it that could go
    // stale.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

protected:
    // Turns null when the view is destroyed. A registered cell can still be asked questions then,
    // which is why isValid() of both cell kinds tests this first.
    QPointer<FileListView> m_view;
};

// The list's header, one cell per column.
class HeaderCell : public ListLeaf {
public:
    HeaderCell(FileListView* view, int column) : ListLeaf(view), m_column(column) {}

    // Guards only the upper bound, for when the model loses columns; child() passes no negative
    // column.
    bool isValid() const override { return m_view && m_column < m_view->model()->columnCount(); }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name) return {};
        return m_view->model()->headerData(m_column, Qt::Horizontal).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid()) return {};
        const QHeaderView* header = m_view->header();
        const QPoint origin = header->mapToGlobal(QPoint(0, 0));
        // The section position already takes horizontal scrolling into account, so the header's
        // global origin is all that is added: origin 100 and position 40 give 140.
        return QRect(origin.x() + header->sectionViewportPosition(m_column), origin.y(),
                     header->sectionSize(m_column), header->height());
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        // The order matters: an invalid cell may have no view left, and the header must not be
        // asked for then.
        if (!isValid() || m_view->header()->isHidden()) st.invisible = true;
        return st;
    }

private:
    // The logical column, as headerData() and the section calls expect it, not the place the
    // section is shown at.
    int m_column;
};

// One cell of a row. The caption cell carries the row's check box.
class RowCell : public ListLeaf, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    // The index is made persistent: it follows its row when others are inserted or removed, and
    // turns invalid when its own row goes. The cell may therefore come to stand at another child
    // number than the one it was made for.
    RowCell(FileListView* view, const QModelIndex& index) : ListLeaf(view), m_index(index) {}

    bool isValid() const override { return m_view && m_index.isValid(); }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return {};
        switch (t) {
        case QAccessible::Name: {
            const QVariant said = m_index.data(Qt::AccessibleTextRole);
            // The accessible text wins whenever the model supplies one, even an empty one; only an
            // invalid variant falls back to the displayed text.
            return said.isValid() ? said.toString() : m_index.data(Qt::DisplayRole).toString();
        }
        case QAccessible::Description: return m_index.data(Qt::AccessibleDescriptionRole).toString();
        case QAccessible::Help: return m_index.data(Qt::ToolTipRole).toString();
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid()) return {};
        QRect r = m_view->visualRect(m_index);
        if (!r.isValid()) return {};
        // visualRect() answers in viewport coordinates, so the viewport's origin is added and not
        // the view's, which would leave out the frame and the header.
        return r.translated(m_view->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::Role role() const override { return QAccessible::TreeItem; }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invisible = true;
            return st;
        }
        const QRect shown = m_view->visualRect(m_index);
        // A row scrolled out of sight still has a valid rectangle, so it must also be tested
        // against the visible part of the viewport.
        if (!shown.isValid() || !m_view->viewport()->rect().intersects(shown)) st.invisible = true;
        const QItemSelectionModel* selection = m_view->selectionModel();
        if (selection->isSelected(m_index)) st.selected = true;
        // The comparison includes the column: of the current row, only the cell in the current
        // column reports the focus.
        if (selection->currentIndex() == m_index) st.focused = true;
        const Qt::ItemFlags flags = m_index.flags();
        if (flags & Qt::ItemIsSelectable) {
            // Focusable goes with selectable because the set-focus action is offered under the
            // same flag.
            st.selectable = true;
            st.focusable = true;
        }
        const QVariant check = m_index.data(Qt::CheckStateRole);
        if (isCheckable()) st.checkable = true;
        // The tick is reported apart from checkable, so a box the user may not change still tells
        // its state. An unchecked box is checkable without checked, and a partly checked one does
        // not count as checked.
        if (check.isValid() && check.toInt() == Qt::Checked) st.checked = true;
        if (!(flags & Qt::ItemIsEnabled)) st.disabled = true;
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller gets a bare void*, so the pointer must first be converted to the very base
        // asked for. With several bases these lie at different addresses, and a plain `this` would
        // be read as the wrong type.
        if (type == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // the table cell
    bool isSelected() const override { return isValid() && m_view->selectionModel()->isSelected(m_index); }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        QAccessibleInterface* table = this->table();
        if (!table || !isValid()) return {};
        // Header cells take the first child numbers, so the column number is also the header
        // cell's child number.
        return {table->child(m_index.column())};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_index.column(); }
    int rowIndex() const override { return m_index.row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return QAccessible::queryAccessibleInterface(m_view); }

    // the actions: tick or clear the box, or make the row the current one
    QStringList actionNames() const override
    {
        QStringList names;
        // Both actions are listed under the same conditions doAction() tests, so a listed action
        // is also carried out unless the cell changes in between.
        if (isCheckable()) names << toggleAction();
        if (isValid() && (m_index.flags() & Qt::ItemIsSelectable)) names << setFocusAction();
        return names;
    }
    void doAction(const QString& name) override
    {
        if (!isValid()) return;
        if (name == toggleAction() && isCheckable()) {
            // The state is read at the moment of the action, not remembered. Anything but Checked,
            // a partly checked box included, becomes Checked.
            const bool checked = m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            m_view->model()->setData(m_index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        } else if (name == setFocusAction() && (m_index.flags() & Qt::ItemIsSelectable)) {
            // Replaces the former selection and widens the new one from this cell to its whole
            // row.
            m_view->selectionModel()->setCurrentIndex(m_index, QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == toggleAction() && isCheckable()) return {QStringLiteral("Space")};
        return {};
    }

private:
    bool isCheckable() const
    {
        // Needs both the flag and a check value from the model: a cell with the flag alone has no
        // state to toggle.
        return isValid() && (m_index.flags() & Qt::ItemIsUserCheckable) && m_index.data(Qt::CheckStateRole).isValid();
    }

    QPersistentModelIndex m_index;
};

// The list as a table: the header's cells first, then the rows' cells,
// numbered as the item view numbers them in the events it sends.
class ListTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListTable(FileListView* view) : QAccessibleWidget(view, QAccessible::Tree) {}
    // The registered cells do not go with the table by themselves, so it deletes them here.
    ~ListTable() override { dropCells(); }

    // Null once the widget is gone, so callers test isValid() before using the result.
    FileListView* view() const { return static_cast<FileListView*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override
    {
        if (!isValid()) return 0;
        // The added one is the header line: 3 rows of 7 columns give (3 + 1) * 7 = 28 children.
        return (rowCount() + 1) * columnCount();
    }
    QAccessibleInterface* child(int index) const override
    {
        if (!isValid() || index < 0 || index >= childCount()) return nullptr;
        const int columns = columnCount();
        // A number without a remembered cell yields 0, which counts as no id and goes on to make
        // the cell.
        if (const QAccessible::Id known = m_cells.value(index)) {
            QAccessibleInterface* cell = QAccessible::accessibleInterface(known);
            // Without an assistive tool listening, Qt tells no one that rows
            // moved: a cell that stands elsewhere now is made anew.
            const QAccessibleTableCellInterface* rowCell = cell ? cell->tableCellInterface() : nullptr;
            // A header cell offers no table cell interface and is kept as it is. A row cell must
            // still stand where its number says: with 7 columns, child 16 is row 16 / 7 - 1 = 1,
            // column 16 % 7 = 2.
            if (cell && (!rowCell || (cell->isValid() && rowCell->rowIndex() == index / columns - 1 &&
                                      rowCell->columnIndex() == index % columns)))
                return cell;
            // An id whose interface is already gone is just forgotten; a cell that has moved is
            // also deleted, or it would stay registered with nobody to drop it.
            m_cells.remove(index);
            if (cell) QAccessible::deleteAccessibleInterface(known);
        }
        QAccessibleInterface* cell = nullptr;
        if (index < columns)
            cell = new HeaderCell(view(), index);
        else
            cell = new RowCell(view(), view()->model()->index(index / columns - 1, index % columns));
        // Registering gives the cell its id and leaves it alive until deleteAccessibleInterface()
        // is called for that id.
        m_cells.insert(index, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child) return -1;
        if (child->role() == QAccessible::ColumnHeader) {
            // A header cell does not tell its column, so it is found by identity among the
            // remembered ones. The id is tested first so that no lookup is made for a column
            // without a cell.
            for (int c = 0; c < columnCount(); ++c)
                if (m_cells.value(c) && QAccessible::accessibleInterface(m_cells.value(c)) == child) return c;
            return -1;
        }
        const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        // A cell of another table has indexes that mean nothing here, so it is refused.
        if (!cell || cell->table() != this) return -1;
        // The reverse of the arithmetic in child(). A cell whose row was removed has row and
        // column -1, which gives (-1 + 1) * columns - 1 = -1, the answer for no child.
        return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!isValid()) return nullptr;
        // The point comes in screen coordinates, while indexAt() expects them relative to the
        // viewport.
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = isValid() ? view()->currentIndex() : QModelIndex();
        return current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
    }

    // the table
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        // Both bounds must be checked before numbering, since a wrong pair can give a valid
        // number: with 7 columns, row 0 and column 7 would give 14, the first cell of row 1, and
        // row -1 would give a header cell.
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
        return child((row + 1) * columnCount() + column);
    }
    // Counts cells, not rows: a selected row adds one for each of its selected columns.
    int selectedCellCount() const override { return isValid() ? int(selectedIndexes().size()) : 0; }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        for (const QModelIndex& index : selectedIndexes()) cells << cellAt(index.row(), index.column());
        return cells;
    }
    QString columnDescription(int column) const override
    {
        return isValid() ? view()->model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    int columnCount() const override { return isValid() ? view()->model()->columnCount() : 0; }
    int rowCount() const override { return isValid() ? view()->model()->rowCount() : 0; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        if (!isValid()) return rows;
        // Lists a row only when all its columns are selected.
        for (const QModelIndex& index : view()->selectionModel()->selectedRows()) rows << index.row();
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override
    {
        return isValid() && view()->selectionModel()->isRowSelected(row, QModelIndex());
    }
    bool selectRow(int row) override
    {
        if (!isValid() || row < 0 || row >= rowCount()) return false;
        // Moves the current index along with the selection, whereas unselectRow() leaves the
        // current index where it is.
        view()->selectionModel()->setCurrentIndex(view()->model()->index(row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    bool unselectRow(int row) override
    {
        if (!isValid() || row < 0 || row >= rowCount()) return false;
        view()->selectionModel()->select(view()->model()->index(row, 0),
                                         QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override
    {
        // rows came or went: the numbering of every later cell moved
        if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) dropCells();
    }

private:
    QModelIndexList selectedIndexes() const
    {
        return isValid() ? view()->selectionModel()->selectedIndexes() : QModelIndexList();
    }
    void dropCells() const
    {
        // The hash is emptied before the first deletion, so a lookup made meanwhile cannot find an
        // id that is being deleted.
        const auto cells = std::exchange(m_cells, {});
        for (const QAccessible::Id id : cells) QAccessible::deleteAccessibleInterface(id);
    }

    // Child number to registered id, mutable because the const child() fills it on demand. Ids are
    // kept instead of pointers since the id of a deleted cell resolves to null and does not
    // dangle.
    mutable QHash<int, QAccessible::Id> m_cells;
};

}  // namespace

QAccessibleInterface* fileListAccessibleFactory(const QString& className, QObject* object)
{
    // Returning nullptr lets Qt go on to other factories. The cast below relies on the class name
    // having matched.
    if (className != QLatin1String("FileListView") || !object || !object->isWidgetType()) return nullptr;
    return new ListTable(static_cast<FileListView*>(object));
}

}  // namespace filelist
