// The command-line batch mode: the main window, hidden, driven through the
// same handlers a user's clicks reach, with every message box answered by its
// default button and its text written to standard error.
#include "app/AboutBox.h"
#include "app/AppIcon.h"
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/SignalBridge.h"
#include "app/Startup.h"
#include "app/WindowState.h"
#include "convert/Loudness.h"
#include "app/WindowLists.h"
#include "convert/BatchWorker.h"
#include "convert/ConvertRules.h"
#include "convert/SourceFacts.h"
#include "convert/ConversionQueue.h"
#include "convert/RerunRules.h"
#include "engine/FFComponents.h"
#include "engine/FailureKind.h"
#include "filelist/BoundedRead.h"
#include "filelist/FileList.h"
#include "filelist/SourcePaths.h"
#include "convert/RunSlots.h"
#include "profiles/Catalogue.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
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

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

using convert::WorkerExit;
constexpr int kExitDone = int(WorkerExit::AllDone);
constexpr int kExitUsage = int(WorkerExit::Usage);
constexpr int kExitNoEngine = int(WorkerExit::NoEngine);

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
    "  --make-output-folder    make the output folder (or --output-file's folder)\n"
    "                          and the folders above it when missing, before\n"
    "                          anything is written there; without it a missing\n"
    "                          folder fails every row (status 4)\n"
    "  --overwrite             the same as --if-exists overwrite\n"
    "  --if-exists rename|skip|overwrite\n"
    "                          when a file has the output's name: write to the next\n"
    "                          free name \"NAME-1\", \"NAME-2\", ... (rename, the\n"
    "                          default); leave the row \"Skipped\" when the file is a\n"
    "                          complete earlier output (skip: names are counted as if\n"
    "                          the output folder were empty; an incomplete file is\n"
    "                          kept and the row renamed); or replace it (overwrite).\n"
    "                          With skip, a run claims each output name before it\n"
    "                          converts, and a row whose name another run has\n"
    "                          claimed is left \"Skipped\" (see the man page)\n"
    "  --keep-folders BASE     write each output into the sub-folder its source has\n"
    "                          below BASE (made as needed); a source outside BASE\n"
    "                          fails\n"
    "  --keep-dates            give each output its source's modification time\n"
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
    "                          a usage error naming what was missing; a preset is a\n"
    "                          regular file of at most 1 MiB\n"
    "  --print-command         convert nothing; print the batch command that\n"
    "                          reproduces the settings reached for the FILE given, as\n"
    "                          the File menu's \"Copy as Command Line\" copies it\n"
    "  --uncheck ROW           uncheck list row ROW, counted from 0 (repeatable)\n"
    "  --loudness off|-23|-16|-14\n"
    "                          normalize loudness to that many LUFS, as the options\n"
    "                          dialog's \"Normalize loudness:\" does (default off)\n"
    "  --files-from FILE       also convert the paths listed in FILE, one per line\n"
    "                          (- reads standard input), after the FILE arguments;\n"
    "                          FILE is a regular file, a FIFO or a pipe; each line\n"
    "                          holds at most 4096 bytes and no NUL byte (else a\n"
    "                          usage error)\n"
    "  --null                  the list of --files-from is separated by NUL bytes\n"
    "  --shard K/N             convert only the files whose position in the whole\n"
    "                          list (from 0) modulo N is K; --shard slurm takes K and\n"
    "                          N from a Slurm job array, --shard index/N takes K from\n"
    "                          JOB_COMPLETION_INDEX (a Kubernetes Indexed Job)\n"
    "  --output-file PATH      with exactly one FILE: write its output to PATH (the\n"
    "                          container follows the output entry, not PATH's name)\n"
    "  --report FILE           append one JSON line per finished row to FILE, which\n"
    "                          several workers may share: source (source_hex when\n"
    "                          the name is not UTF-8), output, status, reason, note,\n"
    "                          started, ended, seconds, source_duration,\n"
    "                          output_bytes, host, pid; the last line per source counts;\n"
    "                          FILE is a regular file or a FIFO (opening one waits\n"
    "                          for its reader)\n"
    "  --progress-fd N         write a JSON line about once a second (row, percent,\n"
    "                          speed, time left) and one at each row's end to file\n"
    "                          descriptor N\n"
    "  --threads N             at most N threads for each codec of a job, 1 to 256\n"
    "                          (default: the CPUs this process may use, by its\n"
    "                          affinity mask and its cgroup's CPU quota)\n"
    "  --stale-after MINUTES   remove hidden temporary files and claims that runs of\n"
    "                          any host left in an output folder once untouched\n"
    "                          for MINUTES (default 60); this host's go as soon as\n"
    "                          their process is gone\n"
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
    "and end the program by the same signal, also while it waits for the other\n"
    "end of a FIFO given to --files-from or --report.\n"
    "\n"
    "Exit status:\n"
    "  0  every checked row ended \"Done\" or \"Skipped\" (or there was none)\n"
    "  1  a row failed for a reason a retry will not fix (not a media file, no\n"
    "     audio for an audio entry, settings that cannot be encoded, an output\n"
    "     file that exists)\n"
    "  2  usage error (also: the window cannot open its display)\n"
    "  3  the media engine cannot be loaded\n"
    "  4  a row failed for a reason a retry may fix (no space left, output folder\n"
    "     not writable or gone, read error, the engine could not start a job), or\n"
    "     the report could not be written\n"
    "A stopping signal ends the process by that signal.\n";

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
    std::optional<QByteArray> outputFolder;  // as argv's bytes
    bool overwrite = false;
    bool makeOutputFolder = false;
    // ---- runs that can be repeated ----
    convert::IfExists ifExists = convert::IfExists::Rename;
    std::optional<QByteArray> keepFoldersBase;  // absolute, as bytes
    bool keepDates = false;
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
    std::optional<QByteArray> filesFrom;
    bool nulSeparated = false;
    std::optional<QString> shard;
    std::optional<QByteArray> outputFile;
    std::optional<QByteArray> reportFile;
    std::optional<int> progressFd;
    std::optional<int> threads;
    std::optional<int> staleAfterMinutes;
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
        // a path's bytes, as the files' own
        auto rawValue = [&]() -> QByteArray {
            if (inlineValue) return rawAt(i).mid(rawAt(i).indexOf('=') + 1);
            if (i + 1 >= arguments.size()) throw UsageError{argument + " needs a value"};
            return rawAt(++i);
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
        else if (argument == QLatin1String("--make-output-folder")) { noValue(); options.makeOutputFolder = true; }
        else if (argument == QLatin1String("--overwrite")) {
            noValue();
            options.overwrite = true;
            options.ifExists = convert::IfExists::Overwrite;
        } else if (argument == QLatin1String("--if-exists")) {
            const QString choice = value();
            const auto ifExists = convert::ifExistsFromText(choice);
            if (!ifExists) throw UsageError{"--if-exists expects rename, skip or overwrite, not \"" + choice + "\""};
            options.ifExists = *ifExists;
            options.overwrite = *ifExists == convert::IfExists::Overwrite;
        } else if (argument == QLatin1String("--keep-dates")) {
            noValue();
            options.keepDates = true;
        } else if (argument == QLatin1String("--keep-folders")) {
            // the folder's own bytes, as for the files
            QByteArray raw;
            if (inlineValue) {
                raw = rawAt(i).mid(rawAt(i).indexOf('=') + 1);
            } else {
                value();  // moves on to the value's argument
                raw = rawAt(i);
            }
            const QByteArray base = absoluteNativePath(raw);
            if (raw.isEmpty() || pathKind(base) != PathKind::Folder)
                throw UsageError{"--keep-folders: \"" + displayPath(raw) + "\" is not a folder"};
            options.keepFoldersBase = base;
        }
        else if (argument == QLatin1String("--format")) options.format = value();
        else if (argument == QLatin1String("--output-folder")) {
            // A folder's name is bytes, as a source's is: text would lose what is not UTF-8.
            if (inlineValue) {
                const QByteArray raw = rawAt(i);
                options.outputFolder = raw.mid(raw.indexOf('=') + 1);
            } else {
                if (i + 1 >= arguments.size()) throw UsageError{argument + " needs a value"};
                options.outputFolder = rawAt(++i);
            }
        }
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
        } else if (argument == QLatin1String("--files-from")) {
            options.filesFrom = rawValue();
        } else if (argument == QLatin1String("--null")) {
            noValue();
            options.nulSeparated = true;
        } else if (argument == QLatin1String("--shard")) {
            options.shard = value();
        } else if (argument == QLatin1String("--output-file")) {
            options.outputFile = rawValue();
            if (options.outputFile->isEmpty()) throw UsageError{"--output-file needs a path"};
        } else if (argument == QLatin1String("--report")) {
            options.reportFile = rawValue();
            if (options.reportFile->isEmpty()) throw UsageError{"--report needs a path"};
        } else if (argument == QLatin1String("--progress-fd")) {
            const int fd = parseInt(value(), "--progress-fd");
            if (fd < 0 || ::fcntl(fd, F_GETFD) == -1)
                throw UsageError{"--progress-fd " + QString::number(fd) + " is not an open file descriptor"};
            options.progressFd = fd;
        } else if (argument == QLatin1String("--stale-after")) {
            const int minutes = parseInt(value(), "--stale-after");
            if (minutes < 1) throw UsageError{"--stale-after expects a number of minutes from 1"};
            options.staleAfterMinutes = minutes;
        } else if (argument == QLatin1String("--threads")) {
            const QString text = value();
            bool ok = false;
            const int threads = text.toInt(&ok);
            if (!ok || threads < 1 || threads > convert::kMostCodecThreads)
                throw UsageError{QStringLiteral("--threads expects a number from 1 to %1, not \"%2\"")
                                     .arg(convert::kMostCodecThreads)
                                     .arg(text)};
            options.threads = threads;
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
    return options.dump || options.printCommand || options.outputFile;
}

// The rules between options, checked together once all are read.
void checkUsage(const BatchOptions& options)
{
    if (options.files.isEmpty() && !options.filesFrom && options.printCommand)
        throw UsageError{"--print-command needs a FILE: the command it prints converts that file"};
    if (options.files.isEmpty() && !options.filesFrom && !options.dump) throw UsageError{"no FILE given"};
    if (!options.outputFolder && !needsNoOutputFolder(options))
        throw UsageError{"--output-folder DIR is needed to convert"};
    // a report is appended to a file or a FIFO; a device would take the lines and keep none
    struct stat st {};
    if (options.reportFile && ::stat(options.reportFile->constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISFIFO(st.st_mode))
        throw UsageError{"--report " + QString::fromLocal8Bit(*options.reportFile) +
                         ": it is neither a regular file nor a FIFO"};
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

// ---- the worker's share of a list, its report and its progress lines ----

// The paths a --files-from list names: a regular file, a FIFO or a pipe
// ("-": standard input), read as it comes; a wait for a FIFO's writer ends
// with a stopping signal.
QList<QByteArray> listedPaths(const QByteArray& list, bool nulSeparated)
{
    const SignalBridge::EndsAtOnce waitEndsBySignal;
    const bool standardInput = list == "-";
    QString error;
    const int fd = standardInput ? STDIN_FILENO : openReadable(list, ReadableKind::RegularFileOrFifo, error);
    auto refused = [&](const QString& why) {
        return UsageError{"--files-from: cannot read " + QString::fromLocal8Bit(list) + ": " + why};
    };
    if (fd < 0) throw refused(error);
    convert::PathListReader reader(nulSeparated, kListLineMostBytes);
    bool ok = true;
    for (char buffer[65536];;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
            break;
        }
        if (got == 0) {
            ok = reader.finish(error);
            break;
        }
        if (!(ok = reader.feed(buffer, got, error))) break;
    }
    if (!standardInput) ::close(fd);
    if (!ok) throw refused(error);
    return reader.paths();
}

// The sources of the run: the FILE arguments, then the listed paths, in
// order; only this worker's shard of them.
QList<QByteArray> sourcesOf(const BatchOptions& options)
{
    QList<QByteArray> all = options.files;
    if (options.filesFrom) all += listedPaths(*options.filesFrom, options.nulSeparated);
    if (options.outputFile && all.size() != 1)
        throw UsageError{QStringLiteral("--output-file needs exactly one source, not %1").arg(all.size())};
    if (!options.shard) return all;
    QString error;
    const auto shard = convert::parseShard(
        *options.shard,
        [](const char* name) -> std::optional<QByteArray> {
            if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
            return qgetenv(name);
        },
        error);
    if (!shard) throw UsageError{error};
    QList<QByteArray> mine;
    for (qsizetype position = 0; position < all.size(); ++position)
        if (shard->holds(position)) mine << all[position];
    return mine;
}

bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return !runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int64_t nowMsUtc()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QByteArray jsonText(const QString& text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// Follows the rows of a run as they end: one report line per ended row,
// progress lines, and what the exit status is made of.
class RowWatcher {
public:
    RowWatcher(TForm1& form, const BatchOptions& options) : m_form(form), m_progressFd(options.progressFd.value_or(-1))
    {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) m_host = QString::fromLocal8Bit(host);
        QObject::connect(&form.Run, &convert::ConversionRun::rowEnded, &form, [this](int row) { ended(row); });
        QObject::connect(&form.Run, &convert::ConversionRun::rowProgress, &form, [this](int row) { progress(row); });
    }

    // false with the reason when the report cannot be opened
    bool openReport(const QByteArray& path, QString& error)
    {
        // a FIFO's reader may never come: the wait ends with a stopping signal
        const SignalBridge::EndsAtOnce waitEndsBySignal;
        if (!m_report.emplace().open(path, error)) return false;
        m_report->setGiveUp([] { return SignalBridge::terminationPending(); });
        return true;
    }

    // Rows checked for the run that never ended (the run was refused, or a
    // job could not start): they end now, with the reason the run left or
    // the one the folder gives.
    void endRowsLeftOver()
    {
        const PathKind folderKind = pathKind(nativePath(m_form.EditOutputFolder->text()));
        const bool folderThere = folderKind == PathKind::Folder;
        for (int row = 0; row < m_form.ListView1->rowCount(); ++row) {
            if (!m_form.ListView1->isChecked(row) || m_endings.count(row)) continue;
            using clipvale::engine::FailureKind;
            QString reason = m_form.Run.result(row).reason;
            FailureKind failure = m_form.Run.result(row).failure;
            if (reason.isEmpty()) {
                failure = folderThere                    ? FailureKind::Other
                          : folderKind == PathKind::File ? FailureKind::OutputFolderIsFile
                                                         : FailureKind::OutputFolderMissing;
                reason = folderThere ? QStringLiteral("The conversion did not run")
                                     : QString::fromLatin1(clipvale::engine::failureText(failure));
            }
            report(row, QStringLiteral("Fail"), reason, false, failure);
        }
    }

    int exitStatus() const
    {
        std::vector<convert::RowEnding> endings;
        for (const auto& [row, ending] : m_endings) endings.push_back(ending);
        const WorkerExit exit = convert::exitFor(endings);
        // a row whose report line was lost is not done as far as a reader knows
        if (m_reportFailed) return int(WorkerExit::RetryMayHelp);
        return int(exit);
    }

private:
    void ended(int row)
    {
        const convert::RowResult result = m_form.Run.result(row);
        const bool succeeded = convert::countsAsSuccess(result.outcome);
        // a success's reason (where a skipped row's earlier output is) is no
        // failure's; a row skipped for another run's claim keeps it
        const bool quiet = succeeded && !result.writtenPath.isEmpty();
        report(row, convert::statusText(result.outcome), quiet ? QString() : result.reason, succeeded,
               result.failure);
    }

    void report(int row, const QString& status, const QString& reason, bool succeeded,
                clipvale::engine::FailureKind failure)
    {
        const convert::RowResult result = m_form.Run.result(row);
        convert::ReportRow line;
        line.source = m_form.ListView1->sourcePath(row);
        line.output = result.writtenPath;
        line.status = status;
        line.reason = reason;
        line.note = result.note;
        line.endedMsUtc = result.endedUtc.isValid() ? result.endedUtc.toMSecsSinceEpoch() : nowMsUtc();
        line.startedMsUtc = result.startedUtc.isValid() ? result.startedUtc.toMSecsSinceEpoch() : line.endedMsUtc;
        line.seconds = double(line.endedMsUtc - line.startedMsUtc) / 1000.0;
        int64_t durationUs = result.durationUs;
        // a row that ended before its job: what adding the file learned
        const QVariant kept = m_form.ListView1->rowData(row);
        if (durationUs <= 0 && kept.metaType() == QMetaType::fromType<convert::SourceFacts>())
            durationUs = kept.value<convert::SourceFacts>().durationUs;
        line.sourceDurationSeconds = durationUs > 0 ? double(durationUs) / 1e6 : -1;
        struct stat st {};
        if (!line.output.isEmpty() && ::stat(line.output.constData(), &st) == 0) line.outputBytes = st.st_size;
        line.host = m_host;
        line.pid = ::getpid();
        m_endings[row] = {succeeded, failure};
        if (m_report && !m_report->appendLine(convert::reportLine(line))) {
            if (!m_reportFailed) writeErr(QStringLiteral("clipvale: a line could not be written to the report\n"));
            m_reportFailed = true;
        }
        writeProgress("{\"row\":" + QByteArray::number(row) + ",\"source\":" + jsonText(QString::fromUtf8(line.source)) +
                      ",\"status\":" + jsonText(status) + ",\"reason\":" + jsonText(reason) + "}\n");
    }

    void progress(int row)
    {
        if (m_progressFd < 0) return;
        if (m_lastProgress.isValid() && m_lastProgress.elapsed() < 1000) return;
        m_lastProgress.start();
        const convert::RowResult result = m_form.Run.result(row);
        const double wallSeconds =
            result.startedUtc.isValid() ? double(result.startedUtc.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0 : 0;
        const double speed = wallSeconds > 0 ? double(result.positionUs) / 1e6 / wallSeconds : 0;
        QByteArray line = "{\"row\":" + QByteArray::number(row);
        line += ",\"source\":" + jsonText(QString::fromUtf8(m_form.ListView1->sourcePath(row)));
        line += ",\"percent\":";
        line += result.percent >= 0 ? QByteArray::number(result.percent) : QByteArray("null");
        line += ",\"speed\":" + QByteArray::number(speed, 'f', 2);
        line += ",\"seconds_left\":";
        line += result.durationUs > 0 && speed > 0
                    ? QByteArray::number(std::max<double>(0, double(result.durationUs - result.positionUs) / 1e6 / speed), 'f', 1)
                    : QByteArray("null");
        writeProgress(line + "}\n");
    }

    void writeProgress(const QByteArray& line)
    {
        if (m_progressFd < 0) return;
        ssize_t written;
        do {
            written = ::write(m_progressFd, line.constData(), size_t(line.size()));
        } while (written < 0 && errno == EINTR);
        // a reader that went away only ends the progress lines, not the run
        if (written < 0 && (errno == EPIPE || errno == EBADF)) m_progressFd = -1;
    }

    TForm1& m_form;
    int m_progressFd;
    QString m_host;
    std::optional<convert::AppendOnlyFile> m_report;
    bool m_reportFailed = false;
    std::map<int, convert::RowEnding> m_endings;
    QElapsedTimer m_lastProgress;
};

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
    runUntil([&] { return !form.ConversionRunning && !form.TimerConvertAgain->isActive(); });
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
            writeOut(QString::fromLatin1(kHelpText) + outputEntriesHelp());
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
