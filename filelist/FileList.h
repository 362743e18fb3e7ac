// The source file list: a checklist with one row per source file. It shows
// a `convert::SourceRows` (its own, or the one it is given) and hands what
// a user or the program changes to it; the rows are the one copy.
#pragma once

#include "filelist/ListCells.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>

namespace convert {
class SourceRows;
}


class FileListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit FileListView(QWidget* parent = nullptr);

    // Shows `rows` from now on (they outlive the view); until then the view
    // shows rows of its own.
    void showRows(convert::SourceRows* rows);
    convert::SourceRows& rows() const { return *m_rows; }

    int rowCount() const;
    // appends a row; cells beyond those given are empty; returns its index
    int appendRow(const QString& caption, bool checked, const QStringList& cells = {});
    void removeRow(int row);
    void clearRows();
    QString caption(int row) const;
    // The row's source as the file system spells it: the bytes it was added
    // with (the caption only shows them); the caption's bytes when none were given.
    QByteArray sourcePath(int row) const;
    void setSourcePath(int row, const QByteArray& path);
    QString cell(int row, int cellIndex) const;
    // a new text drops the cell's tooltip: it explained the old one
    void setCell(int row, int cellIndex, const QString& text);
    // also the cell's accessible description
    QString cellToolTip(int row, int cellIndex) const;
    void setCellToolTip(int row, int cellIndex, const QString& text);
    bool isChecked(int row) const;
    void setChecked(int row, bool checked);
    // the current row when it is selected, else the first selected; -1 when none
    int selectedRow() const;
    QList<int> selectedRows() const;  // in the list's order
    // selects only that row, and makes it the current one
    void selectRow(int row);
    // scrolls only when the row is not at least partly visible
    void scrollIntoView(int row);
    // what adding the file learnt (a convert::SourceFacts); invalid when none
    void setRowData(int row, const QVariant& data);
    QVariant rowData(int row) const;
    // The folder a row's file was found below when a whole folder was added
    // (the added folder's parent); empty for a file added by itself.
    void setBaseFolder(int row, const QByteArray& folder);
    QByteArray baseFolder(int row) const;
    // The settings the row's status was made with (convert/StatusRules.h);
    // empty when not known.
    void setResultSettings(int row, const QString& key);
    QString resultSettings(int row) const;

signals:
    // files or folders dropped on the list
    void pathsDropped(const QStringList& paths);
    // the same drop as the paths' bytes (names that are not UTF-8 kept)
    void sourcePathsDropped(const QList<QByteArray>& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void insertItems(int first, int count);
    void showRow(int row);

    convert::SourceRows* m_rows = nullptr;
    QMetaObject::Connection m_shown[4];
};
