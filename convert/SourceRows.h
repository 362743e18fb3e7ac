// The source list's rows as values: what each file is, whether it is
// checked, what its cells say and why. The one copy of the rows; a list
// widget shows them, the run reads them, the batch mode reports them.
//
// Threading: GUI (main) thread only. Listeners may call back into it, but
// a listener of `inserted` or `removed` must not remove rows (the indices
// it was given would move under the sender).
#pragma once

#include "convert/CutRange.h"
#include "convert/SettingsState.h"
#include "convert/SourceFacts.h"
#include "filelist/ListCells.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace convert {

// A row's own settings: a copy of the window's, and the loudness target.
struct RowSettings {
    SettingsState state;
    int loudness = 0;  // stored form: 0 off, else the target's absolute value in LUFS

    bool operator==(const RowSettings&) const = default;
};

// One row of the source list.
struct SourceRow {
    QByteArray path;        // as the file system spells it
    QByteArray baseFolder;  // the folder it was found below; empty: added by itself
    QString caption;        // the path as shown
    bool checked = true;
    std::optional<SourceFacts> facts;  // what adding learnt; none for a file no engine can read
    std::array<QString, kFileCellCount> cells;
    // why a cell says what it does (the Progress cell: why the row ended so)
    std::array<QString, kFileCellCount> toolTips;
    // the settings the row's status was made with (StatusRules); empty: not known
    QString resultSettings;
    // settings of its own; none: the window's
    std::optional<RowSettings> own;
    // its output's name inside the output folder; empty: the naming rule's
    QByteArray outputName;
    // the part of the file it converts; the whole file by default
    CutRange cut;
};

class SourceRows : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int count() const { return int(m_rows.size()); }
    bool contains(int row) const { return row >= 0 && row < count(); }
    // the row; `row` must be one of them
    const SourceRow& at(int row) const { return m_rows[size_t(row)]; }

    // Appends the rows in their order; returns the first one's index.
    int append(std::vector<SourceRow> rows);
    void remove(int row);
    void clear();

    // Setters ignore a row that is not there. A new text drops the cell's
    // tooltip: it explained the old one.
    void setCell(int row, int cell, const QString& text);
    void setToolTip(int row, int cell, const QString& text);
    void setChecked(int row, bool checked);
    void setPath(int row, const QByteArray& path);
    void setBaseFolder(int row, const QByteArray& folder);
    void setFacts(int row, const std::optional<SourceFacts>& facts);
    void setResultSettings(int row, const QString& key);
    void setOwnSettings(int row, const std::optional<RowSettings>& own);
    void setOutputName(int row, const QByteArray& name);
    void setCut(int row, const CutRange& cut);

signals:
    void inserted(int first, int count);
    void removed(int row);
    // every row went (and others may have come)
    void reset();
    void changed(int row);

private:
    std::vector<SourceRow> m_rows;
};

}  // namespace convert
