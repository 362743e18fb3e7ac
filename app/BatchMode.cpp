// Batch mode's driver: the conversion controller with the command line's
// choices, the same calls a window makes for a user's clicks, and what a
// window would show in a box written to standard error. No window, no
// display: a QCoreApplication is all it needs. The command line is
// app/BatchArguments, what is printed and reported app/BatchReport.
#include "app/AppContext.h"
#include "app/BatchArguments.h"
#include "app/BatchReport.h"
#include "app/JobFile.h"
#include "app/SignalBridge.h"
#include "app/SleepInhibitor.h"
#include "app/WindowState.h"
#include "convert/BatchWorker.h"
#include "convert/ConvertController.h"
#include "engine/FFComponents.h"
#include "filelist/BoundedRead.h"
#include "filelist/SourcePaths.h"
#include "profiles/Catalogue.h"
#include "profiles/ExternalLists.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace batch;

namespace {

using convert::WorkerExit;
constexpr int kExitDone = int(WorkerExit::AllDone);
constexpr int kExitUsage = int(WorkerExit::Usage);
constexpr int kExitNoEngine = int(WorkerExit::NoEngine);

// The items a user can pick (the output list's separator rows are none).
QString quotedItems(const QStringList& items)
{
    QStringList quoted;
    for (const QString& item : items)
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
void stepQueueSoon(convert::ConvertController& controller, int triesLeft)
{
    if (!controller.runActive()) return;  // the run is over
    convert::ConversionRun& run = controller.run();
    if (run.slotForNextRow() < 0) {
        // a component still winds down the file it reported; with every
        // place taken, the next row's end brings the next step
        const bool windingDown = run.rowsConverting() < run.rowLimit();
        if (windingDown && triesLeft > 0)
            QTimer::singleShot(1, &controller, [&controller, triesLeft] { stepQueueSoon(controller, triesLeft - 1); });
        return;
    }
    // enough for a row's idle ticks and a few unchecked rows after it
    constexpr int kMostTicks = 64;
    for (int tick = 0; tick < kMostTicks && controller.runActive() && run.slotForNextRow() >= 0; ++tick) run.tick();
}

void chooseOutputFormat(convert::ConvertController& controller, const QString& choice)
{
    const QStringList& entries = controller.entries();
    bool isIndex = false;
    const int index = choice.toInt(&isIndex);
    if (isIndex) {
        if (index < 0 || index >= entries.size())
            throw UsageError{"--format index " + choice + " is outside 0.." + QString::number(entries.size() - 1)};
        controller.chooseEntry(index);
        return;
    }
    const int found = int(entries.indexOf(choice));
    if (found < 0)
        throw UsageError{"--format \"" + choice + "\" is not an output entry; the entries are: " + quotedItems(entries)};
    controller.chooseEntry(found);
}

void applyPick(convert::ConvertController& controller, const QString& name, const QString& key)
{
    const profiles::ExternalList* list = profiles::externalListNamed(name);
    if (!list) {
        QStringList names;
        for (const profiles::ExternalList& known : profiles::externalLists()) names << QLatin1String(known.name);
        throw UsageError{"--pick: no list named " + name + "; the lists are: " + names.join(QLatin1String(", "))};
    }
    const QStringList& items = list->id ? controller.lists()[*list->id].items : controller.entries();
    const int index = int(items.indexOf(key));
    if (index < 0)
        throw UsageError{"--pick: \"" + key + "\" is not an item of " + name + "; its items are: " + quotedItems(items)};
    if (list->id) controller.pick(*list->id, index);
    else controller.chooseEntry(index);
}

bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return !runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The run's settings as the command line gives them.
convert::RunSettings settingsOf(const BatchOptions& options)
{
    convert::RunSettings settings;
    if (options.outputFolder) {
        const QByteArray& folder = *options.outputFolder;
        settings.outputFolder = folder.isEmpty() ? folder : absoluteNativePath(folder);
    }
    settings.ifExists = options.overwrite ? convert::IfExists::Overwrite : options.ifExists;
    settings.keepFolders = options.keepFoldersBase.has_value();
    settings.keepDates = options.keepDates;
    if (options.loudness) settings.loudness = *options.loudness;
    settings.filesAtOnce = options.jobs;
    if (options.outputFile) {
        // the one output's folder is the run's output folder, with its checks
        const QByteArray path = absoluteNativePath(*options.outputFile);
        settings.outputFile = path;
        settings.outputFolder =
            nativePath(QFileInfo(displayPath(path.left(path.lastIndexOf('/') + 1))).absoluteFilePath());
    }
    if (options.threads) settings.codecThreads = *options.threads;
    if (options.staleAfterMinutes) settings.staleAfterMinutes = *options.staleAfterMinutes;
    settings.split = options.split;
    if (options.piecesFolder) settings.piecesFolder = absoluteNativePath(*options.piecesFolder);
    if (const std::optional<convert::Shard> piece = pieceOf(options)) {
        settings.pieceIndex = piece->index;
        settings.pieceCount = piece->count;
    }
    settings.joinPieces = options.join;
    if (options.reportFile) settings.reportFile = *options.reportFile;
    if (options.progressFd) settings.progressFd = *options.progressFd;
    return settings;
}

// A preset as the command line or a job file names it: a value naming a
// folder is a file; a preset's name alone is looked up among the saved ones.
std::optional<WindowPreset> presetNamed(const QString& nameOrFile, QString& error)
{
    AppContext context;
    context.useStoredSettings = false;
    return nameOrFile.contains(u'/') ? readPresetFile(nameOrFile, error)
                                     : findPreset(presetsFolder(context), nameOrFile, error);
}

// A job file's rows get what their lines say beyond the command line's
// settings; a line that cannot apply refuses the whole file.
void applyJobLines(convert::ConvertController& controller, const std::vector<JobLine>& lines)
{
    for (int row = 0; row < controller.rowCount() && row < int(lines.size()); ++row) {
        const JobLine& line = lines[size_t(row)];
        const auto refuse = [&line](const QString& reason) {
            return UsageError{QStringLiteral("--job-file: line %1: %2").arg(line.lineNumber).arg(reason)};
        };
        if (line.output) controller.rows().setOutputName(row, *line.output);
        if (line.cutStart || line.cutEnd) {
            convert::CutRange cut;
            for (const auto& [text, point] : {std::pair{line.cutStart, &cut.start}, std::pair{line.cutEnd, &cut.end}}) {
                if (!text) continue;
                const convert::ParsedCutPoint parsed = convert::parseCutPoint(*text);
                if (!parsed.point) throw refuse("trim: " + parsed.error);
                *point = parsed.point;
            }
            const QString error = controller.setCut(row, cut);
            if (!error.isEmpty()) throw refuse("trim: " + error);
        }
        if (!line.hasOwnSettings()) continue;
        convert::RowSettings own = controller.currentRowSettings();
        convert::SettingsState& state = own.state;
        if (line.entry) {
            const int index = int(state.entries.indexOf(*line.entry));
            if (index < 0 || !state.chooseEntry(index))
                throw refuse("\"" + *line.entry + "\" is not an output entry");
        }
        if (line.preset) {
            QString error;
            const std::optional<WindowPreset> preset = presetNamed(*line.preset, error);
            if (!preset) throw refuse("preset " + *line.preset + ": " + error);
            const QStringList missing = presetProblems(state.lists, *preset);
            if (!missing.isEmpty())
                throw refuse("preset " + *line.preset + ": these settings were not found: " +
                             missing.join(QLatin1String(", ")));
            state.applyPreset(presetChoiceOf(*preset));
            own.loudness = preset->loudness;
        }
        for (const auto& [name, key] : line.picks) {
            const ListId id = *profiles::externalListNamed(name)->id;
            const int index = state.lists[id].findText(key);
            if (index < 0)
                throw refuse("\"" + key + "\" is not an item of " + name + "; its items are: " +
                             quotedItems(state.lists[id].items));
            state.pick(id, index);
        }
        if (line.volume) state.setAdvancedVolume(*line.volume);
        if (line.loudness) own.loudness = *line.loudness;
        controller.setOwnSettings(row, own);
    }
}

int runWithController(const BatchOptions& options, const QList<QByteArray>& sources,
                      const std::vector<JobLine>& jobLines)
{
    const QString programFolder = clipvale::engine::programFolder();
    convert::ConvertController controller(programFolder);
    if (!controller.loadEngine()) {
        writeErr(QStringLiteral("Some files are missing. Please re-install this software\n"));
        return kExitNoEngine;
    }
    // A script reads the rows' reasons; FFmpeg's own words for the same
    // failures ("moov atom not found") are for someone who asks for them.
    if (clipvale::engine::Engine* engine = clipvale::engine::loadEngineModule(programFolder))
        engine->showLibraryMessages(options.verbose);

    controller.setSettings(settingsOf(options));
    RowWatcher watcher(controller, options);
    if (options.reportFile) {
        QString error;
        if (!watcher.openReport(*options.reportFile, error)) {
            writeErr(QStringLiteral("clipvale: cannot open the report %1: %2\n")
                         .arg(QString::fromLocal8Bit(*options.reportFile), error));
            return int(WorkerExit::RetryMayHelp);
        }
    }
    // a progress reader that goes away must not end the run
    if (options.progressFd) std::signal(SIGPIPE, SIG_IGN);

    // a stopping signal or the end of the event loop stops the run and removes its temporary files
    if (SignalBridge* bridge = SignalBridge::instance())
        QObject::connect(bridge, &SignalBridge::terminationRequested, &controller,
                         [&controller] { controller.stopForExit(); }, Qt::DirectConnection);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.stopForExit(); },
                     Qt::DirectConnection);

    if (!sources.isEmpty()) {
        // the files' own bytes: a name that is not UTF-8 survives
        QList<QByteArray> files;
        for (const QByteArray& file : sources) files << absoluteNativePath(file);
        // with --keep-folders every row's place is taken below BASE
        QList<QByteArray> bases;
        if (options.keepFoldersBase)
            for (qsizetype i = 0; i < files.size(); ++i) bases << *options.keepFoldersBase;
        // the list is the caller's: every FILE is a row of the report
        controller.addFiles(files, bases, false);
    }

    if (options.format) chooseOutputFormat(controller, *options.format);
    if (options.preset) {
        QString error;
        const std::optional<WindowPreset> preset = presetNamed(*options.preset, error);
        if (!preset) throw UsageError{"--preset " + *options.preset + ": " + error};
        const QStringList missing = presetProblems(controller.lists(), *preset);
        if (!missing.isEmpty())
            throw UsageError{"--preset " + *options.preset + ": these settings were not found: " +
                             missing.join(QLatin1String(", "))};
        controller.applyPreset(presetChoiceOf(*preset));
    }
    if (options.view) controller.setSimpleView(*options.view == QLatin1String("simple"));
    for (const auto& [control, text] : options.picks) applyPick(controller, control, text);
    if (options.volume) {
        if (controller.lists().simpleView) controller.setSimpleVolume(*options.volume);
        else controller.setAdvancedVolume(*options.volume);
    }
    if (options.volumeSimple) controller.setSimpleVolume(*options.volumeSimple);
    if (options.volumeAdvanced) controller.setAdvancedVolume(*options.volumeAdvanced);
    if (options.jobFile) applyJobLines(controller, jobLines);
    for (int row : options.uncheckRows) {
        if (row >= controller.rowCount())
            throw UsageError{"--uncheck " + QString::number(row) + ": the list has " + rowsText(controller.rowCount())};
        controller.setChecked(row, false);
    }

    if (options.printCommand && rowsNeedJobFile(controller.rows())) {
        // the rows' own settings and names are a job file's lines
        for (int row = 0; row < controller.rowCount(); ++row) {
            if (!controller.row(row).checked) continue;
            const QByteArray line = jobLineText(jobLineOf(controller.row(row))) + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        }
        endProcess(kExitDone);
    }
    if (options.printCommand) {
        const convert::CommandLine command =
            convert::commandLineOf(controller.snapshot(), QFile::encodeName(QCoreApplication::applicationFilePath()));
        if (!command.refusal.isEmpty()) throw UsageError{"--print-command: " + command.refusal};
        const QByteArray line = command.text() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        endProcess(kExitDone);
    }
    if (options.dump) {
        writeOut(QString::fromUtf8(QJsonDocument(convert::dumpOf(controller.snapshot())).toJson(QJsonDocument::Indented)));
        endProcess(kExitDone);
    }

    // what a window would show in a box is written to standard error
    QObject::connect(&controller, &convert::ConvertController::runCompleted, &controller,
                     [](const QString& message) { writeErr(message + u'\n'); });
    QObject::connect(&controller, &convert::ConvertController::halted, &controller,
                     [](const QString& message) { writeErr(message + u'\n'); });
    auto stepSoon = [&controller] { stepQueueSoon(controller, 50); };
    QObject::connect(&controller.run(), &convert::ConversionRun::rowEnded, &controller, stepSoon, Qt::QueuedConnection);
    QObject::connect(&controller.run(), &convert::ConversionRun::rowStarted, &controller, stepSoon,
                     Qt::QueuedConnection);
    // Without a desktop session (a cluster node, a container) there is no
    // sleep to keep away and nobody to ask: no bus is waited for.
    std::unique_ptr<SleepInhibitor> sleepInhibitor;
    if (const std::optional<convert::StartRefusal> refusal = controller.start()) {
        if (!refusal->message.isEmpty()) writeErr(refusal->message + u'\n');
    } else if (hasSessionBus()) {
        sleepInhibitor = std::make_unique<SleepInhibitor>();
        sleepInhibitor->setInhibited(true);
    }
    // The run has ended once no file converts and the queue timer is off:
    // completed, stopped, or never started.
    runUntil([&] { return !controller.run().converting() && !controller.runActive(); });
    runUntil([&] { return !controller.run().enginesWorking(); });
    if (sleepInhibitor) sleepInhibitor->setInhibited(false);
    processPendingEvents();
    watcher.endRowsLeftOver();

    for (int row = 0; row < controller.rowCount(); ++row) {
        const convert::RowResult result = controller.run().result(row);
        if (result.ended() && !result.reason.isEmpty() && !convert::countsAsSuccess(result.outcome))
            writeErr(QStringLiteral("row %1: %2\n").arg(row).arg(result.reason));
        // what a converted row did other than asked, one note a line
        if (result.ended() && !result.note.isEmpty())
            for (const QString& note : result.note.split(u'\n'))
                writeErr(QStringLiteral("row %1: note: %2\n").arg(row).arg(note));
    }
    for (int row = 0; row < controller.rowCount(); ++row) {
        const convert::SourceRow& source = controller.row(row);
        QList<QByteArray> fields{escapedField(source.path)};
        for (const QString& cell : source.cells) fields << escapedField(cell.toUtf8());
        fields << escapedField(controller.run().result(row).writtenPath);
        const QByteArray line = fields.join('\t') + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    endProcess(watcher.exitStatus());
}

}  // namespace

int runBatch(QCoreApplication& app, const QStringList& arguments, const QList<QByteArray>& rawArguments)
{
    Q_UNUSED(app);
    try {
        const BatchOptions options = parseArguments(arguments, rawArguments);
        if (options.help) {
            writeOut(helpText());
            return kExitDone;
        }
        if (options.version) {
            writeOut(QStringLiteral("Clipvale " CLIPVALE_VERSION "\n"));
            return kExitDone;
        }
        checkUsage(options);
        std::vector<JobLine> jobLines;
        QList<QByteArray> sources;
        if (options.jobFile) {
            QString error;
            const std::optional<QByteArray> text =
                readBounded(*options.jobFile, ReadableKind::RegularFileOrFifo, kKeptListMostBytes, error);
            if (!text) throw UsageError{"--job-file: cannot read " + QString::fromLocal8Bit(*options.jobFile) + ": " + error};
            jobLines = parseJobFile(*text);
            for (const JobLine& line : jobLines) sources << line.source;
            if (sources.isEmpty()) throw UsageError{"--job-file: the file names no source"};
        } else {
            sources = sourcesOf(options);
        }
        // nothing in this worker's share: nothing to probe, print or report
        if (sources.isEmpty() && !options.dump) return kExitDone;
        // before anything opens there: the report may live in it
        if (options.makeOutputFolder && !options.dump && !options.printCommand) {
            QByteArray folder = absoluteNativePath(options.outputFile ? *options.outputFile : *options.outputFolder);
            if (options.outputFile) folder.truncate(folder.lastIndexOf('/') + 1);
            QString error;
            if (!convert::makeFolderWithParents(folder, error)) {
                writeErr(QStringLiteral("clipvale: cannot make the output folder %1\n").arg(error));
                return int(WorkerExit::RetryMayHelp);
            }
        }
        return runWithController(options, sources, jobLines);
    } catch (const UsageError& error) {
        writeErr(QStringLiteral("clipvale: ") + error.message + QStringLiteral("\nTry 'clipvale --help'.\n"));
        return kExitUsage;
    }
}
