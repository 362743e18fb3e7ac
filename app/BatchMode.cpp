// Batch mode's driver: the main window, hidden, driven through the same
// handlers a user's clicks reach, with every message box answered by its
// default button and its text written to standard error. The command line
// is app/BatchArguments, what is printed and reported app/BatchReport.
#include "app/AboutBox.h"
#include "app/AppIcon.h"
#include "app/BatchArguments.h"
#include "app/BatchReport.h"
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/Startup.h"
#include "app/WindowLists.h"
#include "app/WindowState.h"
#include "convert/BatchWorker.h"
#include "convert/ConversionQueue.h"
#include "convert/RunSlots.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "filelist/SourcePaths.h"
#include "profiles/Catalogue.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

using namespace batch;

namespace {

using convert::WorkerExit;
constexpr int kExitDone = int(WorkerExit::AllDone);
constexpr int kExitUsage = int(WorkerExit::Usage);
constexpr int kExitNoEngine = int(WorkerExit::NoEngine);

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
    const int found = findKey(list, choice);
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
    const int index = findKey(list, text);
    if (index < 0)
        throw UsageError{"--pick: \"" + text + "\" is not an item of " + control + "; its items are: " + quotedItems(list)};
    pickAsUser(list, index);
}

bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return !runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int runWithWindow(const BatchOptions& options, const QList<QByteArray>& sources)
{
    ScriptedDialogLayer dialogs;
    dialogs.onMessage = [](const ShownMessage& message) { writeErr(message.text + u'\n'); };
    RecordingOpener opener;
    AppContext context;
    context.programFolder = clipvale::engine::programFolder();
    context.dialogs = &dialogs;
    context.opener = &opener;
    context.useStoredSettings = false;
    // Without a desktop session (a cluster node, a container) there is no
    // sleep to keep away and nobody to ask: no bus is waited for.
    context.inhibitSleep = hasSessionBus();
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
        const QByteArray& folder = *options.outputFolder;
        form.setOutputFolderPath(folder.isEmpty() ? folder : absoluteNativePath(folder));
    }
    if (options.overwrite && form.Form4) form.Form4->CheckBoxOverWrite->setChecked(true);
    if (options.loudness && form.Form4) form.Form4->setLoudness(*options.loudness);
    if (form.Form4) {
        form.Form4->CheckBoxSkipConverted->setChecked(options.ifExists == convert::IfExists::Skip);
        form.Form4->CheckBoxKeepFolders->setChecked(options.keepFoldersBase.has_value());
        form.Form4->CheckBoxKeepDates->setChecked(options.keepDates);
    }
    form.m_filesAtOnceOverride = options.jobs;
    if (options.outputFile) {
        // the one output's folder is the run's output folder, with its checks
        const QByteArray path = absoluteNativePath(*options.outputFile);
        form.Run.setOutputFile(path);
        form.EditOutputFolder->setText(QFileInfo(displayPath(path.left(path.lastIndexOf('/') + 1))).absoluteFilePath());
    }
    if (options.threads) form.Run.setCodecThreads(*options.threads);
    if (options.staleAfterMinutes) form.Run.setStaleAfterMinutes(*options.staleAfterMinutes);
    RowWatcher watcher(form, options);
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

    stopWithTheProcess(form);

    if (!sources.isEmpty()) {
        // The add command's loop with the files' own bytes: the open dialog
        // speaks text, which would lose a name that is not UTF-8.
        QList<QByteArray> files;
        for (const QByteArray& file : sources) files << absoluteNativePath(file);
        // with --keep-folders every row's place is taken below BASE
        QList<QByteArray> bases;
        if (options.keepFoldersBase)
            for (qsizetype i = 0; i < files.size(); ++i) bases << *options.keepFoldersBase;
        // the list is the caller's: every FILE is a row of the report
        form.m_oneRowPerFile = false;
        form.AddChosenSourceFiles(files, bases);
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
    runUntil([&] { return !form.Run.converting() && !form.TimerConvertAgain->isActive(); });
    runUntil([&] { return !form.Run.enginesWorking(); });
    processPendingEvents();
    watcher.endRowsLeftOver();

    for (int row = 0; row < form.ListView1->rowCount(); ++row) {
        const convert::RowResult result = form.Run.result(row);
        if (result.ended() && !result.reason.isEmpty() && !convert::countsAsSuccess(result.outcome)) writeErr(QStringLiteral("row %1: %2\n").arg(row).arg(result.reason));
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
    }
    endProcess(watcher.exitStatus());
}

}  // namespace

int runBatch(QApplication& app, const QStringList& arguments, const QList<QByteArray>& rawArguments)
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
        const QList<QByteArray> sources = sourcesOf(options);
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
        return runWithWindow(options, sources);
    } catch (const UsageError& error) {
        writeErr(QStringLiteral("clipvale: ") + error.message + QStringLiteral("\nTry 'clipvale --help'.\n"));
        return kExitUsage;
    }
}
