/*
 * Holds the source rows and emits a signal after a change that listeners need to hear of. Rows are
 * addressed by position, and the setters do nothing when contains rejects the row. The path, base
 * folder, facts, result settings and output name are stored silently, while cells, tool tips,
 * ticks, cuts and own settings emit changed.
 */
#include "convert/SourceRows.h"

namespace convert {

namespace {
bool isCell(int cell)
{
    return cell >= 0 && cell < kFileCellCount;
}
}  // namespace

int SourceRows::append(std::vector<SourceRow> rows)
{
    // Taken before the insert, as the new rows start at the old count: two rows added to three
    // emit inserted(3, 2) and return 3. An empty batch emits nothing.
    const int first = count();
    if (rows.empty()) return first;
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    emit inserted(first, int(rows.size()));
    return first;
}

void SourceRows::remove(int row)
{
    if (!contains(row)) return;
    // Later rows move up by one, so a row number kept from before the call may now name its
    // neighbour.
    m_rows.erase(m_rows.begin() + row);
    emit removed(row);
}

void SourceRows::clear()
{
    m_rows.clear();
    emit reset();
}

void SourceRows::setCell(int row, int cell, const QString& text)
{
    if (!contains(row) || !isCell(cell)) return;
    SourceRow& source = m_rows[size_t(row)];
    if (source.cells[size_t(cell)] == text) return;
    source.cells[size_t(cell)] = text;
    // The tool tip belonged to the old text, so a caller setting both must call setToolTip after
    // setCell. Setting the same text again returns earlier and keeps the tip.
    source.toolTips[size_t(cell)].clear();
    emit changed(row);
}

void SourceRows::setToolTip(int row, int cell, const QString& text)
{
    if (!contains(row) || !isCell(cell)) return;
    QString& toolTip = m_rows[size_t(row)].toolTips[size_t(cell)];
    if (toolTip == text) return;
    toolTip = text;
    emit changed(row);
}

void SourceRows::setChecked(int row, bool checked)
{
    if (!contains(row) || m_rows[size_t(row)].checked == checked) return;
    m_rows[size_t(row)].checked = checked;
    emit changed(row);
}

void SourceRows::setPath(int row, const QByteArray& path)
{
    if (contains(row)) m_rows[size_t(row)].path = path;
}

void SourceRows::setBaseFolder(int row, const QByteArray& folder)
{
    if (contains(row)) m_rows[size_t(row)].baseFolder = folder;
}

void SourceRows::setFacts(int row, const std::optional<SourceFacts>& facts)
{
    if (contains(row)) m_rows[size_t(row)].facts = facts;
}

void SourceRows::setResultSettings(int row, const QString& key)
{
    if (contains(row)) m_rows[size_t(row)].resultSettings = key;
}

}  // namespace convert

namespace convert {

void SourceRows::setOutputName(int row, const QByteArray& name)
{
    if (contains(row)) m_rows[size_t(row)].outputName = name;
}

void SourceRows::setCut(int row, const CutRange& cut)
{
    if (!contains(row) || m_rows[size_t(row)].cut == cut) return;
    m_rows[size_t(row)].cut = cut;
    emit changed(row);
}

void SourceRows::setOwnSettings(int row, const std::optional<RowSettings>& own)
{
    if (!contains(row)) return;
    // Stored without a comparison, so changed is emitted even for equal settings; nullopt takes
    // the row's own settings away.
    m_rows[size_t(row)].own = own;
    emit changed(row);
}

}  // namespace convert
