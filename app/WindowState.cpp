/*
 * Turns the window's settings into plain values and puts them back: a snapshot of controls and
 * rows, presets kept as JSON files, a row's own settings in the same JSON, and a batch command. A
 * preset goes out through capturePreset, presetToJson and writePresetFile, and comes back through
 * readPresetFile and presetFromJson, which judge only the text. Whether the current lists can take
 * it is a separate question for presetProblems, which applyPreset and rowSettingsFromJson ask
 * before they hand on a single pick. Capturing, parsing and row settings share kPresetListOrder,
 * so a change to that table reaches them together.
 */
#include "app/WindowState.h"

#include "app/AppContext.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/WindowLists.h"
#include "convert/Loudness.h"
#include "filelist/BoundedRead.h"
#include "filelist/FileList.h"
#include "profiles/Catalogue.h"
#include "profiles/ExternalLists.h"
#include "profiles/ProfileRules.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QSlider>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The lists a preset holds, in the order they are applied.
const char* const kPresetListOrder[] = {
    "ComboBoxVideoQuality", "ComboBoxVideoSize",  "ComboBoxVideoFramerate", "ComboBoxAudioQuality",
    "ComboBoxAudioChannels", "ComboVideoCodec",   "ComboAudioCodec",        "ComboVideoSize",
    "ComboVideoBitrate",    "ComboVideoFramerate", "ComboAudioBitrate",     "ComboAudioChannels",
    "ComboSamplingRate",
};

// presetFromJson accepts exactly these two words for "view"; a word changed here alone would make
// newly saved presets unreadable.
QString viewName(bool simple) { return simple ? QStringLiteral("simple") : QStringLiteral("advanced"); }

// ASCII ranges are compared directly, so the answer does not depend on the locale, and the bytes
// of a multi-byte UTF-8 character match none of them. The blank is not included: presetFileName
// admits it itself.
bool isPlainByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// Each member pointer of the table is resolved against this form, so the result points at the
// form's own widgets and must not outlive them.
std::vector<std::pair<QString, QComboBox*>> namedLists(TForm1& form)
{
    std::vector<std::pair<QString, QComboBox*>> lists;
    for (const WindowList& list : windowLists()) lists.emplace_back(QString::fromLatin1(list.name), form.*list.member);
    return lists;
}

QStringList listItems(const QComboBox* list)
{
    return listKeys(list);
}

convert::ControlsSnapshot snapshotOf(TForm1& form)
{
    convert::ControlsSnapshot controls;
    controls.currentOutputFormat = form.CurrentOutputFormat;
    controls.entries = listKeys(form.ComboOutputFormat);
    controls.entryIndex = form.ComboOutputFormat->currentIndex();
    controls.lists = form.listState();
    // The view comes from the check mark on the window and replaces whatever listState put there;
    // capturePreset reads the view from the same place.
    controls.lists.simpleView = form.UseSimpleView1->isChecked();
    controls.trackBar1 = form.TrackBar1->value();
    controls.trackBar2 = form.TrackBar2->value();
    controls.labelVolume = form.LabelVolume->text();
    controls.labelTrackBar2 = form.LabelTrackBar2->text();
    controls.volumeLevel = form.JobParameters.VolumeLevel;
    for (int row = 0; row < form.ListView1->rowCount(); ++row) {
        convert::RowSnapshot shot;
        shot.caption = form.ListView1->caption(row);
        shot.checked = form.ListView1->isChecked(row);
        shot.path = form.ListView1->sourcePath(row);
        shot.baseFolder = form.ListView1->baseFolder(row);
        // The cells of the snapshot must have room for kFileCellCount entries, as the index is not
        // checked here.
        for (int cell = 0; cell < kFileCellCount; ++cell) shot.cells[size_t(cell)] = form.ListView1->cell(row, cell);
        controls.rows.push_back(std::move(shot));
    }
    // While there is no options dialog, these fields keep the defaults ControlsSnapshot gives
    // them.
    if (const TForm4* options = form.Form4) {
        controls.overwrite = options->CheckBoxOverWrite->isChecked();
        controls.skipConverted = options->skipConverted();
        controls.keepFolders = options->CheckBoxKeepFolders->isChecked();
        controls.keepDates = options->CheckBoxKeepDates->isChecked();
        controls.filesAtOnce = options->filesAtOnce();
        controls.loudness = options->loudness();
    }
    controls.outputFolder = form.outputFolderPath();
    return controls;
}

QJsonObject windowDump(TForm1& form)
{
    return convert::dumpOf(snapshotOf(form));
}

void pickAsUser(QComboBox* list, int index)
{
    list->setCurrentIndex(index);
    // Qt emits activated only for a user's own choice, not for setCurrentIndex, so handlers tied
    // to it would stay silent without this line. It is sent even when the index was already the
    // current one.
    emit list->activated(index);
}

// ---- presets ----

QByteArray presetToJson(const WindowPreset& preset)
{
    // QJsonObject keeps its keys sorted, so the order of preset.lists is lost in the file;
    // presetFromJson restores it from kPresetListOrder.
    QJsonObject lists;
    for (const auto& [name, text] : preset.lists) lists.insert(name, text);
    const QJsonObject root{
        {"kind", "Clipvale preset"},
        {"version", kPresetFormatVersion},
        {"name", preset.name},
        {"entry", preset.entry},
        {"view", viewName(preset.simpleView)},
        {"lists", lists},
        {"sliders", QJsonObject{{"TrackBar1", preset.trackBar1}, {"TrackBar2", preset.trackBar2}}},
        {"loudness", preset.loudness},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Checks run from the outside in: JSON, object, kind, version, the shape of each setting, then the
// values. The first failure fills `error` and returns nothing, so no half-read preset gets out; on
// success `error` is left untouched. Top-level keys it does not know are ignored.
std::optional<WindowPreset> presetFromJson(const QByteArray& json, QString& error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull()) {
        error = QStringLiteral("It is not a preset file: its text is not JSON (%1 at byte %2).")
                    .arg(parseError.errorString())
                    .arg(parseError.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        error = QStringLiteral("It is not a preset file: it holds a JSON list, not a preset's settings.");
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    if (root.value("kind").toString() != QLatin1String("Clipvale preset")) {
        error = QStringLiteral("It is not a Clipvale preset file.");
        return std::nullopt;
    }
    const QJsonValue version = root.value("version");
    // toInt gives 0 for a number that is not whole, so a version of 1.5 is refused here along with
    // 0 and a missing one.
    if (!version.isDouble() || version.toInt() < 1) {
        error = QStringLiteral("The file gives no format version.");
        return std::nullopt;
    }
    if (version.toInt() > kPresetFormatVersion) {
        error = QStringLiteral("The preset was saved by a newer version of Clipvale.");
        return std::nullopt;
    }
    // A missing key reads as Undefined, which fails the type tests below. Only loudness may be
    // Undefined, and it then keeps the default of 0.
    const QJsonValue name = root.value("name"), entry = root.value("entry"), view = root.value("view");
    const QJsonValue lists = root.value("lists"), sliders = root.value("sliders"), loudness = root.value("loudness");
    const QString viewText = view.toString();
    // the first setting that is missing or of the wrong kind is named
    const std::pair<bool, const char*> checks[] = {
        {name.isString() && !name.toString().trimmed().isEmpty(), "\"name\" is missing or empty"},
        {entry.isString(), "\"entry\" (the output format) is missing or not a text"},
        {viewText == QLatin1String("simple") || viewText == QLatin1String("advanced"),
         "\"view\" is neither \"simple\" nor \"advanced\""},
        {lists.isObject(), "\"lists\" is missing or not a set of list picks"},
        {sliders.isObject(), "\"sliders\" is missing or not a set of slider positions"},
        {loudness.isDouble() || loudness.isUndefined(), "\"loudness\" is not a number"},
    };
    for (const auto& [fine, what] : checks) {
        if (fine) continue;
        error = QStringLiteral("The preset file is damaged: %1.").arg(QLatin1String(what));
        return std::nullopt;
    }
    WindowPreset preset;
    preset.name = name.toString();
    preset.entry = entry.toString();
    preset.simpleView = viewText == QLatin1String("simple");
    const QJsonObject listObject = lists.toObject();
    // Every list value is checked before the first is taken, including those under names this
    // program does not know, so the two loops below can call toString without a further test.
    for (auto it = listObject.begin(); it != listObject.end(); ++it) {
        if (!it.value().isString()) {
            error = QStringLiteral("The preset file is damaged: the list %1 holds no text.").arg(it.key());
            return std::nullopt;
        }
    }
    // the file's order is not the order of application: ours is
    for (const char* listName : kPresetListOrder)
        if (listObject.contains(QLatin1String(listName)))
            preset.lists.append({QLatin1String(listName), listObject.value(QLatin1String(listName)).toString()});
    // lists this version does not have are reported when applied
    for (auto it = listObject.begin(); it != listObject.end(); ++it)
        if (std::none_of(std::begin(kPresetListOrder), std::end(kPresetListOrder),
                         [&](const char* known) { return it.key() == QLatin1String(known); }))
            preset.lists.append({it.key(), it.value().toString()});
    const QJsonObject sliderObject = sliders.toObject();
    for (auto [key, field] : {std::pair{"TrackBar1", &preset.trackBar1}, std::pair{"TrackBar2", &preset.trackBar2}}) {
        const QJsonValue v = sliderObject.value(QLatin1String(key));
        // The comparison with toInt catches fractions: 5.5 reads as 0, which differs from 5.5. A
        // missing slider fails isDouble, and -1 and 11 fail the range, while 0 and 10 pass.
        if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < 0 || v.toInt() > 10) {
            error = QStringLiteral("The preset file is damaged: %1 is not a slider position from 0 to 10.").arg(key);
            return std::nullopt;
        }
        *field = v.toInt();
    }
    // a value that is not a whole number (16.5, 1e300) would read as off: refused
    if (!loudness.isUndefined()) {
        const double stored = loudness.toDouble();
        // The range is tested first because converting a double that does not fit an int is
        // undefined; && stops before the cast for 1e300. For 16.5 the cast gives 16, which
        // differs, so it is refused, while -23 passes. Whether the number is one of the offered
        // choices is left to presetProblems.
        if (!(stored >= -1000 && stored <= 1000 && stored == double(int(stored)))) {
            // Seventeen significant digits tell any two doubles apart, so a value just beside a
            // whole number is not shown as that whole number.
            error = QStringLiteral("The preset file is damaged: loudness %1 is not a whole number of LUFS.")
                        .arg(QString::number(stored, 'g', 17));
            return std::nullopt;
        }
        preset.loudness = int(stored);
    }
    return preset;
}

// Worked on UTF-8 bytes: "a/b" becomes "a%2Fb.json", ".." becomes "%2E%2E.json" and "é" becomes
// "%C3%A9.json". "%" is itself escaped, as %25, so two different names cannot meet in one escaped
// form.
QString presetFileName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    QByteArray file;
    for (char c : bytes) {
        if (isPlainByte(c) || c == ' ') file += c;
        else file += '%' + QByteArray(1, c).toHex().toUpper();
    }
    // a file name holds at most 255 bytes; distinct long names stay distinct
    constexpr int kMostBytes = 200;
    // 183 bytes of the escaped name, "~" and 16 hex digits make 200 again, or 205 with ".json".
    // The escaping never produces "~", so a shortened name cannot equal an unshortened one. The
    // cut may fall inside a %XX, which does no harm because file names are not decoded: the real
    // name is stored in the file. The hash is taken over the whole original name, not the cut one.
    if (file.size() > kMostBytes)
        file = file.left(kMostBytes - 17) + '~' +
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
    return QString::fromLatin1(file) + QStringLiteral(".json");
}

// A settings file given in the context takes precedence over the user's config location. The
// result is empty when neither gives a folder, which loadPresets answers with an empty list.
QString presetsFolder(const AppContext& context)
{
    if (!context.settingsFilePath.isEmpty())
        return QFileInfo(context.settingsFilePath).absolutePath() + QStringLiteral("/presets");
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/Larkmoor/presets");
}

bool writePresetFile(const QString& path, const WindowPreset& preset, QString& error)
{
    // mkpath also succeeds when the folder already exists, so saving a second preset passes here.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("The folder %1 cannot be made.").arg(QFileInfo(path).absolutePath());
        return false;
    }
    QSaveFile file(path);
    // The steps run left to right and stop at the first that fails. Without a successful commit
    // QSaveFile discards its temporary file, and a preset already at this path keeps its old
    // content.
    if (!file.open(QIODevice::WriteOnly) || file.write(presetToJson(preset)) < 0 || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

std::optional<WindowPreset> readPresetFile(const QString& path, QString& error)
{
    // a link to a device or a FIFO in the folder must neither hang nor exhaust the window
    QString why;
    const std::optional<QByteArray> bytes =
        readBounded(QFile::encodeName(path), ReadableKind::RegularFile, kPresetMostBytes, why);
    if (!bytes) {
        error = QStringLiteral("It cannot be read: %1.").arg(why);
        return std::nullopt;
    }
    return presetFromJson(*bytes, error);
}

QList<WindowPreset> loadPresets(const QString& folder)
{
    QList<WindowPreset> presets;
    if (folder.isEmpty()) return presets;
    const QDir dir(folder);
    for (const QString& fileName : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QString error;
        // A file that cannot be read or parsed is left out and its reason dropped, so one damaged
        // preset does not keep the others from being listed.
        if (auto preset = readPresetFile(dir.filePath(fileName), error)) presets.append(*preset);
    }
    // localeAwareCompare may call two different names equal; the plain comparison then decides, so
    // their order does not vary between calls, as std::sort alone would not promise.
    std::sort(presets.begin(), presets.end(), [](const WindowPreset& a, const WindowPreset& b) {
        const int byText = QString::localeAwareCompare(a.name, b.name);
        return byText != 0 ? byText < 0 : a.name < b.name;
    });
    return presets;
}

// Despite its parameter's name this takes a preset's name only: "x.json" would be looked up as
// "x%2Ejson.json".
std::optional<WindowPreset> findPreset(const QString& folder, const QString& nameOrFile, QString& error)
{
    const QString path = folder + u'/' + presetFileName(nameOrFile);
    if (!QFileInfo::exists(path)) {
        error = QStringLiteral("There is no preset named \"%1\".").arg(nameOrFile);
        return std::nullopt;
    }
    auto preset = readPresetFile(path, error);
    // The name inside the file decides, not the file's own name. If A.json is copied to B.json by
    // hand, asking for "B" opens a preset that calls itself "A" and is answered as not found.
    if (preset && preset->name != nameOrFile) {
        error = QStringLiteral("There is no preset named \"%1\".").arg(nameOrFile);
        return std::nullopt;
    }
    return preset;
}

WindowPreset capturePreset(TForm1& form, const QString& name)
{
    WindowPreset preset;
    preset.name = name;
    const ListState lists = form.listState();
    preset.entry = lists.outputEntry;
    preset.simpleView = form.UseSimpleView1->isChecked();
    for (const char* listName : kPresetListOrder) {
        // Neither the list found nor its id is tested before use, so each name in kPresetListOrder
        // must be known to externalListNamed and have an id. rowSettingsToJson depends on the same
        // rule.
        const ListModel& list = lists[*profiles::externalListNamed(QLatin1String(listName))->id];
        // A list with nothing selected is left out instead of being saved as an empty text, which
        // would later count as a pick.
        if (list.index >= 0) preset.lists.append({QLatin1String(listName), list.currentText()});
    }
    preset.trackBar1 = form.TrackBar1->value();
    preset.trackBar2 = form.TrackBar2->value();
    preset.loudness = form.Form4 ? form.Form4->loudness() : 0;
    return preset;
}

// Picks are sorted by name first: names the window knows go to checkPreset under their ids, the
// others are reported straight away. Nothing is changed here, so it can be asked before anything
// is applied.
QStringList presetProblems(const ListState& lists, const WindowPreset& preset)
{
    QStringList missing;
    std::vector<profiles::ListPick> picks;
    for (const auto& [name, text] : preset.lists) {
        // A list in the table that has no id counts as unknown, since checkPreset and the picks
        // work by id.
        const auto known = std::find_if(windowLists().begin(), windowLists().end(), [&](const WindowList& list) {
            return list.id && name == QLatin1String(list.name);
        });
        if (known == windowLists().end()) missing << QStringLiteral("%1 \"%2\"").arg(name, text);
        else picks.push_back({*known->id, text});
    }
    const profiles::PresetCheck check = profiles::checkPreset(lists, preset.entry, preset.simpleView, picks);
    if (check.entryMissing || preset.entry.contains(kOutputFormatSeparatorMark)) {
        // the lists' items depend on the entry: there is nothing more to tell
        return {QStringLiteral("output format \"%1\"").arg(preset.entry)};
    }
    for (const profiles::ListPick& pick : check.missing) {
        // The search is not tested for failure. It relies on checkPreset returning only picks it
        // was given, whose ids all came from this same table.
        const auto list = std::find_if(windowLists().begin(), windowLists().end(),
                                       [&](const WindowList& l) { return l.id == pick.id; });
        missing << QStringLiteral("%1 \"%2\"").arg(QLatin1String(list->name), pick.text);
    }
    // presetFromJson lets through any whole number from -1000 to 1000; only here is it held
    // against the choices that exist.
    const bool knownLoudness = std::any_of(std::begin(convert::kLoudnessChoices), std::end(convert::kLoudnessChoices),
                                           [&](const convert::LoudnessChoice& c) { return c.stored == preset.loudness; });
    if (!knownLoudness) missing << QStringLiteral("Normalize loudness %1").arg(preset.loudness);
    return missing;
}

QStringList applyPreset(TForm1& form, const WindowPreset& preset)
{
    // all or nothing: a preset half applied is a mix nobody saved
    const QStringList problems = presetProblems(form.listState(), preset);
    if (!problems.isEmpty()) return problems;
    // the controller applies it as a user's clicks would, the batch mode's way;
    // the options dialog shows the loudness, and hands it back
    form.controller().applyPreset(presetChoiceOf(preset));
    // The view is read back from the controller after it has taken the preset, so the window shows
    // the state that is now held.
    form.showView(form.controller().lists().simpleView);
    if (form.Form4) form.Form4->setLoudness(preset.loudness);
    return {};
}

// Keeps the picks in the order of preset.lists. A name without an id is dropped silently, so
// presetProblems has to come first, as it does in applyPreset and rowSettingsFromJson.
convert::PresetChoice presetChoiceOf(const WindowPreset& preset)
{
    convert::PresetChoice choice;
    choice.entry = preset.entry;
    choice.simpleView = preset.simpleView;
    for (const auto& [name, key] : preset.lists)
        if (const profiles::ExternalList* list = profiles::externalListNamed(name); list && list->id)
            choice.picks.emplace_back(*list->id, key);
    choice.trackBar1 = preset.trackBar1;
    choice.trackBar2 = preset.trackBar2;
    choice.loudness = preset.loudness;
    return choice;
}

namespace {
// presetFromJson refuses a preset without a name, so a row's settings carry this one;
// rowSettingsFromJson does not look at it.
const QString kRowSettingsName = QStringLiteral("row");
}  // namespace

// Does for a row's stored state what capturePreset does for the window, and shares the preset
// format, so the checks of presetFromJson hold for rows too.
QByteArray rowSettingsToJson(const convert::RowSettings& own)
{
    WindowPreset preset;
    preset.name = kRowSettingsName;
    const ListState& lists = own.state.lists;
    preset.entry = lists.outputEntry;
    preset.simpleView = lists.simpleView;
    for (const char* listName : kPresetListOrder) {
        const ListModel& list = lists[*profiles::externalListNamed(QLatin1String(listName))->id];
        if (list.index >= 0) preset.lists.append({QLatin1String(listName), list.currentText()});
    }
    // Crossing these two would go unnoticed, as both sliders take the same range of 0 to 10.
    preset.trackBar1 = own.state.volume.advanced;
    preset.trackBar2 = own.state.volume.simple;
    preset.loudness = own.loudness;
    // The indented text is parsed again only to be written compactly. Line breaks inside names or
    // picks are escaped in JSON, so the result is a single line.
    return QJsonDocument::fromJson(presetToJson(preset)).toJson(QJsonDocument::Compact);
}

std::optional<convert::RowSettings> rowSettingsFromJson(const QByteArray& json, QString& error)
{
    const std::optional<WindowPreset> preset = presetFromJson(json, error);
    if (!preset) return std::nullopt;
    convert::RowSettings own;
    // Done before presetProblems, because that judges the preset against the lists of this very
    // state.
    own.state.chooseEntry(own.state.entryIndex);
    const QStringList problems = presetProblems(own.state.lists, *preset);
    if (!problems.isEmpty()) {
        error = QStringLiteral("These settings are not in this version: ") + problems.join(QStringLiteral(", "));
        return std::nullopt;
    }
    own.state.applyPreset(presetChoiceOf(*preset));
    own.loudness = preset->loudness;
    return own;
}

// Unlike presetFileName this is not unique: "a/b" and "a-b" both give "a-b.json". A name that
// trims to nothing, "." or ".." becomes "preset.json", and ".x" becomes "-.x.json".
QString presetExportFileName(const QString& name)
{
    // a name for people: only what no file name may hold is replaced
    QString file;
    for (const QChar c : name) file += c == u'/' || c.category() == QChar::Other_Control ? u'-' : c;
    file = file.trimmed();
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String("..")) file = QStringLiteral("preset");
    if (file.startsWith(u'.')) file.prepend(u'-');  // not hidden
    // a file name holds at most 255 bytes
    while (file.toUtf8().size() > 200) file.chop(1);
    return file + QStringLiteral(".json");
}

// ---- the run as a command line ----

convert::CommandLine commandLineFor(TForm1& form, const QByteArray& program)
{
    // Uses the same snapshot as windowDump, so the command and the dump are drawn from the same
    // reading of the controls.
    return convert::commandLineOf(snapshotOf(form), program);
}
