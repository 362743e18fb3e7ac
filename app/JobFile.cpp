/*
 * Converts between three forms of a job: the text of a job file, JobLine values, and the rows of
 * the window's list. parseJobFile checks one JSON object after another and hands back its list
 * after the last line has passed; refuse throws out of it at the first fault, so a caller gets no
 * partial list. In the other direction jobLineOf collects what a row has of its own and
 * jobLineText writes that as one line, under the same keys. rowsNeedJobFile tells beforehand
 * whether that is needed.
 */
#include "app/JobFile.h"

#include "app/BatchArguments.h"
#include "convert/Loudness.h"
#include "convert/SourceRows.h"
#include "profiles/ExternalLists.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace batch {

namespace {

// The unknown-key check and its message both read this list. A new key needs an entry here as well
// as its branch in parseJobFile, or lines that use it are refused; jobLineText has to write it
// too.
const QStringList kKeys = {"source", "source_hex", "entry",    "preset", "picks",
                           "trim",   "output",     "loudness", "volume"};

[[noreturn]] void refuse(int lineNumber, const QString& reason)
{
    // The number goes in first and the reason last, so a percent sign in the reason, which may
    // quote a key from the file, is not taken for a place marker.
    throw UsageError{QStringLiteral("--job-file: line %1: %2").arg(lineNumber).arg(reason)};
}

QString text(const QJsonObject& object, const char* key, int lineNumber)
{
    // A missing key gives an undefined value, which is no string and is refused too. An empty text
    // passes; the caller decides whether that is allowed.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) refuse(lineNumber, QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return value.toString();
}

// a name that stays inside the folder it is joined to
bool isPlainFileName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

}  // namespace

std::vector<JobLine> parseJobFile(const QByteArray& bytes)
{
    std::vector<JobLine> lines;
    const QList<QByteArray> texts = bytes.split('\n');
    for (qsizetype index = 0; index < texts.size(); ++index) {
        const int number = int(index) + 1;
        // Trimming also removes the carriage return that a file with CRLF line ends leaves before
        // the split.
        const QByteArray lineText = texts[index].trimmed();
        if (lineText.isEmpty()) continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(lineText, &error);
        if (document.isNull())
            refuse(number, QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
        if (!document.isObject()) refuse(number, QStringLiteral("not a JSON object"));
        const QJsonObject object = document.object();
        // A misspelt key is refused, since ignoring it would convert the row without the setting
        // it was meant to give.
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!kKeys.contains(it.key()))
                refuse(number, QStringLiteral("unknown key \"%1\"; the keys are: %2")
                                   .arg(it.key(), kKeys.join(QStringLiteral(", "))));
        JobLine line;
        line.lineNumber = number;
        const bool plain = object.contains("source"), hex = object.contains("source_hex");
        // The two flags are equal when both keys are there and when neither is; exactly one is
        // wanted.
        if (plain == hex) refuse(number, QStringLiteral("give the file as \"source\" or as \"source_hex\""));
        if (plain) {
            line.source = text(object, "source", number).toUtf8();
        } else {
            const QByteArray digits = text(object, "source_hex", number).toLatin1();
            // fromHex skips characters that are not digits, so bad input has to be caught before
            // it. "636166e9" passes and becomes the four bytes 63 61 66 e9, a name that is not
            // UTF-8. Empty text passes here and is refused below.
            const bool hexDigits = digits.size() % 2 == 0 && std::all_of(digits.begin(), digits.end(), [](char c) {
                                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                                   });
            if (!hexDigits) refuse(number, QStringLiteral("\"source_hex\" is not pairs of hexadecimal digits"));
            line.source = QByteArray::fromHex(digits);
        }
        if (line.source.isEmpty() || line.source.contains('\0')) refuse(number, QStringLiteral("the source is empty"));
        if (object.contains("entry") && object.contains("preset"))
            refuse(number, QStringLiteral("give \"entry\" or \"preset\", not both"));
        if (object.contains("entry")) line.entry = text(object, "entry", number);
        if (object.contains("preset")) line.preset = text(object, "preset", number);
        if (object.contains("picks")) {
            const QJsonValue picks = object.value("picks");
            if (!picks.isObject()) refuse(number, QStringLiteral("\"picks\" is not an object of list names"));
            const QJsonObject byName = picks.toObject();
            // This loop only checks; the one after it collects. A pick for a list without an id is
            // refused because the entry has a key of its own.
            for (auto it = byName.begin(); it != byName.end(); ++it) {
                const profiles::ExternalList* list = profiles::externalListNamed(it.key());
                if (!list || !list->id)
                    refuse(number, QStringLiteral("\"picks\": no list named %1 (the entry is \"entry\")").arg(it.key()));
                if (!it.value().isString())
                    refuse(number, QStringLiteral("\"picks\": the item of %1 is not a text").arg(it.key()));
            }
            // the order the lists take picks in, whatever the line's order
            for (const profiles::ExternalList& list : profiles::externalLists())
                if (byName.contains(QLatin1String(list.name)))
                    line.picks.emplace_back(QLatin1String(list.name), byName.value(QLatin1String(list.name)).toString());
        }
        if (object.contains("trim")) {
            const QJsonValue trim = object.value("trim");
            if (!trim.isObject()) refuse(number, QStringLiteral("\"trim\" is not an object with \"start\" and \"end\""));
            const QJsonObject cut = trim.toObject();
            // Only the keys and the type are checked here, not whether a text is a valid cut
            // point. Either end may be left out.
            for (auto it = cut.begin(); it != cut.end(); ++it) {
                if (it.key() != QLatin1String("start") && it.key() != QLatin1String("end"))
                    refuse(number, QStringLiteral("\"trim\": unknown key \"%1\"; the keys are: start, end").arg(it.key()));
                if (!it.value().isString())
                    refuse(number, QStringLiteral("\"trim\": %1 is not a text such as \"12.5s\" or \"300f\"").arg(it.key()));
            }
            if (cut.contains("start")) line.cutStart = cut.value("start").toString();
            if (cut.contains("end")) line.cutEnd = cut.value("end").toString();
        }
        if (object.contains("output")) {
            const QByteArray name = text(object, "output", number).toUtf8();
            if (!isPlainFileName(name))
                refuse(number, QStringLiteral("\"output\" is not a file name inside the output folder"));
            line.output = name;
        }
        if (object.contains("loudness")) {
            const QJsonValue loudness = object.value("loudness");
            // The value has to be a text: "-23" in quotes is looked up, while a bare -23 gives
            // nullopt and is refused like an unknown word.
            const std::optional<int> stored = loudness.isString() ? convert::loudnessFromBatch(loudness.toString())
                                                                  : std::nullopt;
            if (!stored) refuse(number, QStringLiteral("\"loudness\" is none of off, -23, -16, -14"));
            line.loudness = stored;
        }
        if (object.contains("volume")) {
            const QJsonValue volume = object.value("volume");
            const double position = volume.toDouble(-1);
            if (!volume.isDouble() || position != double(int(position)) || position < 0 || position > 10)
                refuse(number, QStringLiteral("\"volume\" is not a slider position from 0 to 10"));
            line.volume = int(position);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

QByteArray jobLineText(const JobLine& line)
{
    QJsonObject object;
    const QString source = QString::fromUtf8(line.source);
    // fromUtf8 puts replacement characters where bytes are not UTF-8, so converting back shows
    // whether the name survived. The bytes 63 61 66 e9 come back different and are written as
    // "636166e9".
    if (source.toUtf8() == line.source) object.insert("source", source);
    else object.insert("source_hex", QString::fromLatin1(line.source.toHex()));
    if (line.entry) object.insert("entry", *line.entry);
    if (line.preset) object.insert("preset", *line.preset);
    if (!line.picks.empty()) {
        QJsonObject picks;
        // An object does not keep the order of the picks; parseJobFile restores it from the order
        // of the lists.
        for (const auto& [name, key] : line.picks) picks.insert(name, key);
        object.insert("picks", picks);
    }
    if (line.cutStart || line.cutEnd) {
        QJsonObject trim;
        if (line.cutStart) trim.insert("start", *line.cutStart);
        if (line.cutEnd) trim.insert("end", *line.cutEnd);
        object.insert("trim", trim);
    }
    if (line.output) object.insert("output", QString::fromUtf8(*line.output));
    if (line.loudness) object.insert("loudness", convert::loudnessBatchText(*line.loudness));
    if (line.volume) object.insert("volume", *line.volume);
    // The compact form has no line breaks, which the one-object-per-line format depends on. The
    // caller adds the newline between lines.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

JobLine jobLineOf(const convert::SourceRow& row)
{
    JobLine line;
    line.source = row.path;
    if (!row.outputName.isEmpty()) line.output = row.outputName;
    if (row.cut.start) line.cutStart = convert::cutPointText(*row.cut.start);
    if (row.cut.end) line.cutEnd = convert::cutPointText(*row.cut.end);
    // Without settings of its own the row leaves entry, picks, volume and loudness unset, so
    // hasOwnSettings stays false for the line.
    if (!row.own) return line;
    const convert::SettingsState& state = row.own->state;
    line.entry = state.lists.outputEntry;
    // the lists a job reads, every one: applied after the entry, in the
    // order the lists take picks, they leave the row's lists as they are
    for (const profiles::ExternalList& list : profiles::externalLists()) {
        if (!list.id || !list.lockedByRun) continue;  // the simple view's lists only steer these
        const ListModel& model = state.lists[*list.id];
        // A list with nothing selected has index -1 and gives no pick.
        if (model.index >= 0) line.picks.emplace_back(QLatin1String(list.name), model.currentText());
    }
    line.volume = state.volume.advanced;
    line.loudness = row.own->loudness;
    return line;
}

bool rowsNeedJobFile(const convert::SourceRows& rows)
{
    for (int row = 0; row < rows.count(); ++row) {
        const convert::SourceRow& source = rows.at(row);
        if (source.checked && (source.own || !source.outputName.isEmpty() || !source.cut.whole())) return true;
    }
    return false;
}

}  // namespace batch
