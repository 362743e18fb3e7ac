// The command-line batch mode: the main window, hidden, driven through the
// same handlers a user's clicks reach, with every message box answered by its
// default button and its text written to standard error.
#include "app/AboutBox.h"
#include "app/AppIcon.h"
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/Startup.h"
#include "app/WindowState.h"
#include "convert/Loudness.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "filelist/SourcePaths.h"
#include "convert/RunSlots.h"
#include "profiles/Catalogue.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNotAllDone = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoEngine = 3;

const char kHelpText[] =
    "Usage: clipvale [FILE]...\n"
    "       clipvale --batch [OPTION]... FILE...\n"
    "       clipvale --help | --version\n"
    "\n"
    "Without --batch, opens the main window with FILEs in its list (put \"--\"\n"
    "before a FILE whose name begins with \"-\").\n"
    "\n"
    "With --batch, converts FILEs with the main window's settings, without\n"
    "showing it. Each step takes the path a user's click takes: the files are\n"
    "added as \"Add File\" adds them, the output entry and the list picks run\n"
    "their change handlers, and \"Go Convert \" is pressed. Stored settings are\n"
    "neither read nor written: the run starts from the first-run state.\n"
    "\n"
    "Options:\n"
    "  --format TEXT|INDEX     choose the output entry by its text or its list index\n"
    "                          (an index of a separator row reverts as the list does)\n"
    "  --output-folder DIR     output folder\n"
    "  --overwrite             overwrite existing files of the same name\n"
    "  --jobs auto|N           files converted at once (default auto). N: up to N\n"
    "                          side by side (1 to 8). auto, per file when its turn\n"
    "                          comes: an output whose video encoder is threaded\n"
    "                          itself (H.264, H.265, VP9, AV1, MPEG-4, MPEG-1/2)\n"
    "                          converts alone; any other (sound only, or a video\n"
    "                          encoder without threads) beside others, up to one\n"
    "                          per usable CPU (affinity), at most 8, while half of\n"
    "                          the available memory stays free for it\n"
    "  --view simple|advanced  switch the settings view as the View menu does\n"
    "  --pick CONTROL=TEXT     pick TEXT in the list named CONTROL, e.g.\n"
    "                          --pick ComboVideoCodec=H264 (repeatable; lists of both\n"
    "                          views and ComboAspectRatio, ComboLetterBox)\n"
    "  --volume POSITION       volume slider position 0..10 (5 is 100%; the simple\n"
    "                          view's slider in the simple view)\n"
    "  --volume-simple POSITION\n"
    "                          the simple view's slider (TrackBar2), moved after the\n"
    "                          picks; it moves the advanced one as in the window\n"
    "  --volume-advanced POSITION\n"
    "                          the advanced view's slider (TrackBar1), moved last\n"
    "  --preset NAME|FILE      apply a saved preset (a value holding \"/\" is a preset\n"
    "                          file) as the Presets menu does, before any --pick; not\n"
    "                          with --format; a preset that applies only in part is\n"
    "                          a usage error naming what was missing\n"
    "  --print-command         convert nothing; print the batch command that\n"
    "                          reproduces the settings reached, as the File menu's\n"
    "                          \"Copy as Command Line\" copies it\n"
    "  --uncheck ROW           uncheck list row ROW, counted from 0 (repeatable)\n"
    "  --loudness off|-23|-16|-14\n"
    "                          normalize loudness to that many LUFS, as the options\n"
    "                          dialog's \"Normalize loudness:\" does (default off)\n"
    "  --verbose               let FFmpeg's own messages through to standard error\n"
    "  --dump                  convert nothing; after adding, choosing and picking,\n"
    "                          print one JSON object: CurrentOutputFormat; every list\n"
    "                          of both views and of the general group as\n"
    "                          {\"items\": [...], \"index\": n} under its name (-1: no\n"
    "                          selection); TrackBar1 and TrackBar2 as {\"position\": n};\n"
    "                          LabelVolume, LabelTrackBar2, VolumeLevel, View; and\n"
    "                          \"rows\": caption, checked and the six cells of each row\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "\n"
    "Message boxes are answered with their default button; their texts go to\n"
    "standard error. After the run one line per list row is printed, fields\n"
    "separated by tabs: file, Video Size, FrameRate, Duration, Output, Progress,\n"
    "Frames, and the output file the row's job wrote (empty when none). File\n"
    "names are printed as their bytes, with tab, newline and backslash written\n"
    "as \\t, \\n and \\\\, so that each row is one line. For every row that ends\n"
    "\"Fail\" or \"Error\", \"row N: REASON\" goes to standard error (N counted\n"
    "from 0, as for --uncheck). A row that ends \"Done\" but not quite as asked\n"
    "(a copied stream its container could not store was encoded, a setting did\n"
    "not apply to a copied stream, silent sound was left at its loudness)\n"
    "prints \"row N: note: TEXT\" for each note.\n"
    "\n"
    "SIGINT, SIGTERM and SIGHUP stop the conversion, remove its unfinished file\n"
    "and end the program by the same signal.\n"
    "\n"
    "Exit status: 0 every checked row shows \"Done\"; 1 one does not; 2 usage\n"
    "error (also: the window cannot open its display); 3 the media engine cannot\n"
    "be loaded.\n";

// The output entries --format takes, under the indexes the list gives them
// (separator rows keep their index but are not listed).
QString outputEntriesHelp()
{
    QString text = QStringLiteral("\nOutput entries for --format (TEXT or INDEX):\n");
    const QStringList& items = OutputFormatListItems();
    for (int index = 0; index < items.size(); ++index) {
        if (items[index].contains(kOutputFormatSeparatorMark)) continue;
        text += QStringLiteral("  %1  %2\n").arg(index, 2).arg(items[index]);
    }
    return text;
}

void writeOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Ends the process once a run has nothing left to do: every output is
// written and named, the report is out, and batch mode stores no settings.
// Tearing down the hidden window and running every library's clean-up would
// only cost time and pull their code into memory at the very end.
[[noreturn]] void endProcess(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

struct BatchOptions {
    std::optional<QString> format;
    std::optional<QString> outputFolder;
    bool overwrite = false;
    int jobs = 0;  // 0: auto
    std::optional<QString> view;
    std::vector<std::pair<QString, QString>> picks;
    std::optional<int> volume;
    std::vector<int> uncheckRows;
    std::optional<int> loudness;  // stored form
    std::optional<int> volumeSimple, volumeAdvanced;
    std::optional<QString> preset;
    bool printCommand = false;
    bool dump = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    QList<QByteArray> files;  // as argv's bytes
};

struct UsageError {
    QString message;
};

QString rowsText(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
}

int parseInt(const QString& text, const QString& option)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) throw UsageError{option + " expects a whole number, not \"" + text + "\""};
    return value;
}

BatchOptions parseArguments(const QStringList& arguments, const QList<QByteArray>& rawArguments)
{
    auto rawAt = [&](int i) {
        return i < rawArguments.size() ? rawArguments[i] : nativePath(arguments[i]);
    };
    BatchOptions options;
    bool onlyFiles = false;
    for (int i = 1; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        if (onlyFiles || !argument.startsWith(QLatin1String("--"))) {
            options.files << rawAt(i);
            continue;
        }
        if (argument == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        std::optional<QString> inlineValue;
        const qsizetype equals = argument.indexOf(u'=');
        if (equals > 0) {
            inlineValue = argument.mid(equals + 1);
            argument.truncate(equals);
        }
        auto value = [&]() -> QString {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= arguments.size()) throw UsageError{argument + " needs a value"};
            return arguments[++i];
        };
        auto noValue = [&] {
            if (inlineValue) throw UsageError{argument + " takes no value"};
        };
        if (argument == QLatin1String("--batch")) noValue();
        else if (argument == QLatin1String("--help")) { noValue(); options.help = true; }
        else if (argument == QLatin1String("--version")) { noValue(); options.version = true; }
        else if (argument == QLatin1String("--dump")) { noValue(); options.dump = true; }
        else if (argument == QLatin1String("--print-command")) { noValue(); options.printCommand = true; }
        else if (argument == QLatin1String("--preset")) options.preset = value();
        else if (argument == QLatin1String("--verbose")) { noValue(); options.verbose = true; }
        else if (argument == QLatin1String("--overwrite")) { noValue(); options.overwrite = true; }
        else if (argument == QLatin1String("--format")) options.format = value();
        else if (argument == QLatin1String("--output-folder")) options.outputFolder = value();
        else if (argument == QLatin1String("--jobs")) {
            const QString jobs = value();
            if (jobs == QLatin1String("auto")) {
                options.jobs = 0;
            } else {
                bool ok = false;
                options.jobs = jobs.toInt(&ok);
                if (!ok || options.jobs < 1 || options.jobs > convert::kMostRowsAtOnce)
                    throw UsageError{"--jobs expects auto or a number from 1 to 8, not \"" + jobs + "\""};
            }
        }
        else if (argument == QLatin1String("--view")) {
            const QString view = value();
            if (view != QLatin1String("simple") && view != QLatin1String("advanced"))
                throw UsageError{"--view expects simple or advanced, not \"" + view + "\""};
            options.view = view;
        } else if (argument == QLatin1String("--pick")) {
            const QString pick = value();
            const qsizetype at = pick.indexOf(u'=');
            if (at <= 0) throw UsageError{"--pick expects CONTROL=TEXT, not \"" + pick + "\""};
            options.picks.emplace_back(pick.left(at), pick.mid(at + 1));
        } else if (argument == QLatin1String("--volume")) {
            const int position = parseInt(value(), "--volume");
            if (position < 0 || position > 10) throw UsageError{"--volume expects a position from 0 to 10"};
            options.volume = position;
        } else if (argument == QLatin1String("--volume-simple") || argument == QLatin1String("--volume-advanced")) {
            const int position = parseInt(value(), argument);
            if (position < 0 || position > 10) throw UsageError{argument + " expects a position from 0 to 10"};
            (argument == QLatin1String("--volume-simple") ? options.volumeSimple : options.volumeAdvanced) = position;
        } else if (argument == QLatin1String("--uncheck")) {
            const int row = parseInt(value(), "--uncheck");
            if (row < 0) throw UsageError{"--uncheck expects a row number from 0"};
            options.uncheckRows.push_back(row);
        } else if (argument == QLatin1String("--loudness")) {
            const QString text = value();
            options.loudness = convert::loudnessFromBatch(text);
            if (!options.loudness) throw UsageError{"--loudness expects off, -23, -16 or -14, not \"" + text + "\""};
        } else {
            throw UsageError{"unknown option " + argument};
        }
    }
    if (options.preset && options.format) throw UsageError{"--preset and --format cannot be given together"};
    return options;
}

// Options with which a run writes no converted file into an output folder.
bool needsNoOutputFolder(const BatchOptions& options)
{
    return options.dump || options.printCommand;
}

// The rules between options, checked together once all are read.
void checkUsage(const BatchOptions& options)
{
    if (options.files.isEmpty() && !options.dump && !options.printCommand) throw UsageError{"no FILE given"};
    if (!options.outputFolder && !needsNoOutputFolder(options))
        throw UsageError{"--output-folder DIR is needed to convert"};
}

// The items a user can pick (the output list's separator rows are none).
QString quotedItems(const QComboBox* list)
{
    QStringList quoted;
    for (const QString& item : listItems(list))
        if (!item.contains(kOutputFormatSeparatorMark)) quoted << u'"' + item + u'"';
    return quoted.isEmpty() ? QStringLiteral("(the list is empty)") : quoted.join(QLatin1String(", "));
}

void processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until done() holds, checking every few milliseconds.
void runUntil(const std::function<bool()>& done)
{
    if (done()) return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start();
    loop.exec();
}

// The queue timer's period paces a window someone watches; a batch run takes
// the queue's ticks as soon as the engine has let go of a file, so no row
// waits out the period. The ticks are the same ones, only sooner: the timer
// stays on and takes over whenever this gives up.
void stepQueueSoon(TForm1& form, int triesLeft)
{
    if (!form.TimerConvertAgain->isActive()) return;  // the run is over
    convert::ConversionRun& run = form.Run;
    if (run.slotForNextRow() < 0) {
        // a component still winds down the file it reported; with every
        // place taken, the next row's end brings the next step
        const bool windingDown = run.rowsConverting() < run.rowLimit();
        if (windingDown && triesLeft > 0)
            QTimer::singleShot(1, &form, [&form, triesLeft] { stepQueueSoon(form, triesLeft - 1); });
        return;
    }
    // enough for a row's idle ticks and a few unchecked rows after it
    constexpr int kMostTicks = 64;
    for (int tick = 0; tick < kMostTicks && form.TimerConvertAgain->isActive() && run.slotForNextRow() >= 0; ++tick)
        form.TimerConvertAgainTimer();
}

void chooseOutputFormat(TForm1& form, const QString& choice)
{
    QComboBox* list = form.ComboOutputFormat;
    bool isIndex = false;
    const int index = choice.toInt(&isIndex);
    if (isIndex) {
        if (index < 0 || index >= list->count())
            throw UsageError{"--format index " + choice + " is outside 0.." + QString::number(list->count() - 1)};
        pickAsUser(list, index);
        return;
    }
    const int found = list->findText(choice, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0) throw UsageError{"--format \"" + choice + "\" is not an output entry; the entries are: " + quotedItems(list)};
    pickAsUser(list, found);
}

void applyPick(TForm1& form, const QString& control, const QString& text)
{
    QComboBox* list = nullptr;
    QStringList names;
    for (const auto& [name, candidate] : namedLists(form)) {
        names << name;
        if (name == control) list = candidate;
    }
    if (!list) throw UsageError{"--pick: no list named " + control + "; the lists are: " + names.join(QLatin1String(", "))};
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        throw UsageError{"--pick: \"" + text + "\" is not an item of " + control + "; its items are: " + quotedItems(list)};
    pickAsUser(list, index);
}

int runWithWindow(const BatchOptions& options)
{
    ScriptedDialogLayer dialogs;
    dialogs.onMessage = [](const ShownMessage& message) { writeErr(message.text + u'\n'); };
    RecordingOpener opener;
    AppContext context;
    context.programFolder = clipvale::engine::programFolder();
    context.dialogs = &dialogs;
    context.opener = &opener;
    context.useStoredSettings = false;
    // nothing is shown: no icons to load and paint, no font to choose
    setWindowsShown(false);

    AppWindows windows = createAppWindows(context);
    TForm1& form = *windows.form1;
    if (form.terminateRequested()) {
        const QString missing = QStringLiteral("Some files are missing. Please re-install this software");
        bool told = false;
        for (const ShownMessage& message : dialogs.shownMessages) told = told || message.text == missing;
        if (!told) writeErr(missing + u'\n');
        return kExitNoEngine;
    }
    // A script reads the rows' reasons; FFmpeg's own words for the same
    // failures ("moov atom not found") are for someone who asks for them.
    if (clipvale::engine::Engine* engine = clipvale::engine::loadEngineModule(context.programFolder))
        engine->showLibraryMessages(options.verbose);
    // what the first show of the window does, without showing it
    form.FormShow();
    processPendingEvents();

    if (options.outputFolder) {
        const QString folder = *options.outputFolder;
        form.EditOutputFolder->setText(folder.isEmpty() ? folder : QFileInfo(folder).absoluteFilePath());
    }
    if (options.overwrite && form.Form4) form.Form4->CheckBoxOverWrite->setChecked(true);
    if (options.loudness && form.Form4) form.Form4->setLoudness(*options.loudness);
    form.m_filesAtOnceOverride = options.jobs;

    stopWithTheProcess(form);

    if (!options.files.isEmpty()) {
        // The add command's loop with the files' own bytes: the open dialog
        // speaks text, which would lose a name that is not UTF-8.
        QList<QByteArray> files;
        for (const QByteArray& file : options.files) files << absoluteNativePath(file);
        form.AddChosenSourceFiles(files);
        runUntil([&] { return !form.AddFileInProgress; });
        processPendingEvents();
    }

    if (options.format) chooseOutputFormat(form, *options.format);
    if (options.preset) {
        QString error;
        // a value naming a folder is a file; a preset's name alone is looked up
        const auto preset = options.preset->contains(u'/') ? readPresetFile(*options.preset, error)
                                                            : findPreset(presetsFolder(context), *options.preset, error);
        if (!preset) throw UsageError{"--preset " + *options.preset + ": " + error};
        const QStringList missing = applyPreset(form, *preset);
        if (!missing.isEmpty())
            throw UsageError{"--preset " + *options.preset + ": these settings were not found: " +
                             missing.join(QLatin1String(", "))};
    }
    if (options.view) {
        QAction* item = *options.view == QLatin1String("simple") ? form.UseSimpleView1 : form.UseAdvanceView2;
        item->trigger();
    }
    for (const auto& [control, text] : options.picks) applyPick(form, control, text);
    if (options.volume) {
        QSlider* slider = form.UseSimpleView1->isChecked() ? form.TrackBar2 : form.TrackBar1;
        slider->setValue(*options.volume);
    }
    if (options.volumeSimple) form.TrackBar2->setValue(*options.volumeSimple);
    if (options.volumeAdvanced) form.TrackBar1->setValue(*options.volumeAdvanced);
    for (int row : options.uncheckRows) {
        if (row >= form.ListView1->rowCount())
            throw UsageError{"--uncheck " + QString::number(row) + ": the list has " +
                             rowsText(form.ListView1->rowCount())};
        form.ListView1->setChecked(row, false);
    }
    processPendingEvents();

    if (options.printCommand) {
        const CommandLine command = commandLineFor(form, QFile::encodeName(QCoreApplication::applicationFilePath()));
        if (!command.refusal.isEmpty()) throw UsageError{"--print-command: " + command.refusal};
        const QByteArray line = command.text() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        endProcess(kExitDone);
    }
    if (options.dump) {
        writeOut(QString::fromUtf8(QJsonDocument(windowDump(form)).toJson(QJsonDocument::Indented)));
        endProcess(kExitDone);
    }

    auto stepSoon = [&form] { stepQueueSoon(form, 50); };
    QObject::connect(&form.Run, &convert::ConversionRun::rowEnded, &form, stepSoon, Qt::QueuedConnection);
    QObject::connect(&form.Run, &convert::ConversionRun::rowStarted, &form, stepSoon, Qt::QueuedConnection);
    form.ButtonConvert->click();
    // The run has ended once no file converts and the queue timer is off:
    // completed, stopped, or never started.
    runUntil([&] { return !form.ConversionRunning && !form.TimerConvertAgain->isActive(); });
    runUntil([&] { return !form.Run.enginesWorking(); });
    processPendingEvents();

    bool allDone = true;
    for (int row = 0; row < form.ListView1->rowCount(); ++row) {
        const convert::RowResult result = form.Run.result(row);
        if (result.ended() && !result.reason.isEmpty()) writeErr(QStringLiteral("row %1: %2\n").arg(row).arg(result.reason));
        // what a converted row did other than asked, one note a line
        if (result.ended() && !result.note.isEmpty())
            for (const QString& note : result.note.split(u'\n'))
                writeErr(QStringLiteral("row %1: note: %2\n").arg(row).arg(note));
    }
    for (int row = 0; row < form.ListView1->rowCount(); ++row) {
        const convert::RowResult result = form.Run.result(row);
        QList<QByteArray> fields{escapedField(form.ListView1->sourcePath(row))};
        for (int cell = 0; cell < kFileCellCount; ++cell) fields << escapedField(form.ListView1->cell(row, cell).toUtf8());
        fields << escapedField(result.writtenPath);
        const QByteArray line = fields.join('\t') + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        if (form.ListView1->isChecked(row) && !(result.ended() && convert::countsAsSuccess(result.outcome)))
            allDone = false;
    }
    endProcess(allDone ? kExitDone : kExitNotAllDone);
}

}  // namespace

int runBatch(QApplication& app, const QStringList& arguments, const QList<QByteArray>& rawArguments)
{
    Q_UNUSED(app);
    try {
        const BatchOptions options = parseArguments(arguments, rawArguments);
        if (options.help) {
            writeOut(QString::fromLatin1(kHelpText) + outputEntriesHelp());
            return kExitDone;
        }
        if (options.version) {
            writeOut(QStringLiteral("Clipvale " CLIPVALE_VERSION "\n"));
            return kExitDone;
        }
        checkUsage(options);
        return runWithWindow(options);
    } catch (const UsageError& error) {
        writeErr(QStringLiteral("clipvale: ") + error.message + QStringLiteral("\nTry 'clipvale --help'.\n"));
        return kExitUsage;
    }
}
