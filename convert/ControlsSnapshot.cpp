/*
 * Turns a snapshot of the settings into a JSON dump of what they show, or into a batch command
 * that brings the same state about. The command is built by difference: a copy of the lists goes
 * through the profile handlers in the order a batch run would apply them, and a list becomes a
 * pick where the snapshot shows something else or where an earlier pick would disturb it. A state
 * that no command can carry gives a refusal and no arguments. The arguments hold raw bytes, and
 * quoting for bash comes last, in text().
 */
#include "convert/ControlsSnapshot.h"

#include "convert/Loudness.h"
#include "profiles/Catalogue.h"
#include "profiles/ExternalLists.h"
#include "profiles/ProfileRules.h"

#include <QJsonArray>

#include <algorithm>
#include <utility>

namespace convert {

namespace {

// A command's picks: the preset's lists, then the general ones.
const char* const kCommandListOrder[] = {
    "ComboBoxVideoQuality", "ComboBoxVideoSize",   "ComboBoxVideoFramerate", "ComboBoxAudioQuality",
    "ComboBoxAudioChannels", "ComboVideoCodec",    "ComboAudioCodec",        "ComboVideoSize",
    "ComboVideoBitrate",    "ComboVideoFramerate", "ComboAudioBitrate",      "ComboAudioChannels",
    "ComboSamplingRate",    "ComboAspectRatio",    "ComboLetterBox",
};

// A pick of the first list runs a handler that sets the second: once the
// first is in the command, the second must follow it, whatever it shows.
const std::pair<const char*, const char*> kPickDrives[] = {
    {"ComboBoxVideoQuality", "ComboVideoBitrate"}, {"ComboBoxAudioQuality", "ComboAudioBitrate"},
    {"ComboBoxVideoSize", "ComboVideoSize"},       {"ComboBoxVideoFramerate", "ComboVideoFramerate"},
    {"ComboBoxAudioChannels", "ComboAudioChannels"}, {"ComboVideoCodec", "ComboAudioCodec"},
};

QString viewName(bool simple) { return simple ? QStringLiteral("simple") : QStringLiteral("advanced"); }

// ASCII ranges only, so the answer does not change with the locale and a byte of a multi-byte
// UTF-8 character is not plain.
bool isPlainByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

QJsonObject dumpOf(const ControlsSnapshot& controls)
{
    QJsonObject dump;
    dump.insert("CurrentOutputFormat", controls.currentOutputFormat);
    for (const profiles::ExternalList& list : profiles::externalLists()) {
        QJsonObject entry;
        // A list without an id has no ListModel in `controls.lists`; its items and index come from
        // the output list's own fields.
        entry.insert("items", QJsonArray::fromStringList(list.id ? controls.lists[*list.id].items : controls.entries));
        entry.insert("index", list.id ? controls.lists[*list.id].index : controls.entryIndex);
        dump.insert(QLatin1String(list.name), entry);
    }
    dump.insert("TrackBar1", QJsonObject{{"position", controls.trackBar1}});
    dump.insert("TrackBar2", QJsonObject{{"position", controls.trackBar2}});
    dump.insert("LabelVolume", controls.labelVolume);
    dump.insert("LabelTrackBar2", controls.labelTrackBar2);
    dump.insert("VolumeLevel", controls.volumeLevel);
    dump.insert("View", controls.lists.simpleView ? "simple" : "advanced");
    // Position is the cell's index in RowSnapshot::cells, so a change to the order of the cells
    // must be made here too.
    static const char* const kCellNames[kFileCellCount] = {"Video Size", "FrameRate", "Duration",
                                                           "Output", "Progress", "Frames"};
    QJsonArray rows;
    for (const RowSnapshot& row : controls.rows) {
        QJsonObject cells;
        for (int cell = 0; cell < kFileCellCount; ++cell) cells.insert(kCellNames[cell], row.cells[size_t(cell)]);
        rows.append(QJsonObject{{"caption", row.caption}, {"checked", row.checked}, {"cells", cells}});
    }
    dump.insert("rows", rows);
    return dump;
}

QByteArray bashWord(const QByteArray& word)
{
    // An empty word must fail this test: printed bare it would vanish from the line and shift the
    // arguments after it, while below it becomes ''. One byte outside the set, such as a space, $
    // or ~, sends the whole word to quoting.
    if (!word.isEmpty() &&
        std::all_of(word.begin(), word.end(), [](char c) { return isPlainByte(c) || QByteArrayView("/.,:=+@%").contains(c); }))
        return word;
    // Bytes that are not UTF-8 decode to replacement characters and encode back to something else,
    // so a round trip that changes the word finds them.
    if (QString::fromUtf8(word).toUtf8() != word) {
        // not UTF-8: only $'...' can say every byte
        QByteArray quoted = "$'";
        for (char c : word) {
            const auto u = static_cast<unsigned char>(c);
            // Bash reads at most two hex digits after \x, so a digit that follows is not
            // swallowed: byte E9 and then "1" is written \xE91 and read back as those two bytes.
            if (u >= 0x80 || u < 0x20 || u == 0x7f) quoted += "\\x" + QByteArray(1, c).toHex().toUpper();
            else if (c == '\'' || c == '\\') quoted += QByteArray("\\") + c;
            else quoted += c;
        }
        return quoted + '\'';
    }
    QByteArray quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? QByteArray("'\\''") : QByteArray(1, c);
    return quoted + '\'';
}

QByteArray CommandLine::text() const
{
    QList<QByteArray> words;
    for (const QByteArray& argument : arguments) words << bashWord(argument);
    return words.join(' ');
}

// The refusals for no files and no format come before the first argument is written; the one for
// several base folders comes later and has to clear what was built.
CommandLine commandLineOf(const ControlsSnapshot& controls, const QByteArray& program, const QByteArray& jobFile)
{
    CommandLine command;
    QList<QByteArray> files;
    for (const RowSnapshot& row : controls.rows) {
        if (!row.checked) continue;
        QByteArray path = row.path;
        if (path.startsWith('-')) path.prepend("./");  // never read as an option
        files << path;
    }
    if (files.isEmpty()) {
        command.refusal = QStringLiteral("No file is checked: the command would have nothing to convert.");
        return command;
    }
    const QString entry = controls.lists.outputEntry;
    // A separator line of the output list has a valid index but names no format, so it is refused
    // like an empty choice.
    if (controls.entryIndex < 0 || entry.contains(kOutputFormatSeparatorMark)) {
        command.refusal = QStringLiteral("No output format is chosen.");
        return command;
    }
    const bool simple = controls.lists.simpleView;
    QList<QByteArray>& args = command.arguments;
    args << program << "--batch" << "--format" << entry.toUtf8() << "--view" << viewName(simple).toUtf8();

    // What the lists show once the batch run has chosen the entry and the
    // view: start-up's state (the first entry, the advanced view), then the
    // entry's change handler, then the view switch.
    ListState defaults = controls.lists;
    // (lists that start-up fills hold the same items then, their first one chosen)
    for (ListModel& list : defaults.lists) list.select(0);
    defaults.simpleView = false;
    profiles::fillQualityLists(defaults);
    // Handlers build on what the lists already show, so the first entry has to be applied before
    // the chosen one. The view handler runs in between only when the two entries differ; the
    // switch to the snapshot's own view follows after the loop.
    for (const QString& step : {controls.entries.value(0), entry}) {
        defaults.outputEntry = step;
        profiles::applyOutputFormatPresets(defaults);
        profiles::refreshSimpleView(defaults);
        if (step != entry) profiles::viewSwitched(defaults);
    }
    defaults.simpleView = simple;
    profiles::viewSwitched(defaults);

    QStringList picked;
    for (const char* listName : kCommandListOrder) {
        const QString name = QLatin1String(listName);
        const profiles::ExternalList* external = profiles::externalListNamed(name);
        // Both the lookup and its id are dereferenced unchecked: a name added to kCommandListOrder
        // must be one that externalListNamed finds with an id.
        const ListModel& list = controls.lists[*external->id];
        if (list.index < 0) continue;
        // Texts are compared, not indexes, because the handlers may have filled the two lists with
        // different items.
        bool needed = defaults[*external->id].currentText() != list.currentText();
        for (const auto& [driver, driven] : kPickDrives)
            if (name == QLatin1String(driven) && picked.contains(QLatin1String(driver))) needed = true;
        // `picked` holds only names handled earlier in this loop, so kCommandListOrder must keep
        // each driver ahead of the list it drives. If ComboVideoCodec is picked, ComboAudioCodec
        // follows even when it equals its default.
        if (!needed) continue;
        picked << name;
        args << "--pick" << (name + u'=' + list.currentText()).toUtf8();
    }
    // Both volumes are written whatever the view, since the snapshot keeps a slider for each.
    args << "--volume-simple" << QByteArray::number(controls.trackBar2) << "--volume-advanced"
         << QByteArray::number(controls.trackBar1);
    // Overwriting wins when both options are set, and the skip option is then left out.
    if (controls.overwrite) args << "--overwrite";
    else if (controls.skipConverted) args << "--if-exists" << "skip";
    // An empty base counts as a base of its own: one row from a folder and one added by itself
    // make two bases, and the command is refused. At least one row is checked by now, so first()
    // has an element.
    if (controls.keepFolders) {
        // batch mode keeps one base for every file; rows added one by one have none
        QList<QByteArray> bases;
        for (const RowSnapshot& row : controls.rows)
            if (row.checked && !bases.contains(row.baseFolder)) bases << row.baseFolder;
        if (bases.size() > 1) {
            command.arguments.clear();
            command.refusal = QStringLiteral(
                "The checked files come from several added folders (or from a folder and single files): "
                "a command line keeps the folder structure below one folder only.");
            return command;
        }
        if (!bases.first().isEmpty()) args << "--keep-folders" << bases.first();
    }
    if (controls.keepDates) args << "--keep-dates";
    // 0 means Auto and is left to the batch run by writing no option.
    if (controls.filesAtOnce != 0) args << "--jobs" << QByteArray::number(controls.filesAtOnce);
    if (controls.loudness != 0) args << "--loudness" << loudnessBatchText(controls.loudness).toUtf8();
    // the folder's own bytes: its text cannot spell a name that is not UTF-8
    const QByteArray& folder = controls.outputFolder;
    if (!folder.isEmpty()) args << "--output-folder" << folder;
    // With a job file the paths gathered above serve only to show that some row is checked.
    if (jobFile.isEmpty()) args << files;
    else args << "--job-file" << jobFile;
    return command;
}

}  // namespace convert
