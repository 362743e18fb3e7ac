/*
 * Turns the command line into a BatchOptions value and then into the list of sources this process
 * converts. Parsing is one pass that judges each value mostly by itself, checkUsage judges the
 * options in combination, and sourcesOf reads a path list and keeps this worker's share. sourcesOf
 * belongs last and should run once, since its list may come from standard input or a FIFO, which
 * cannot be read twice. Refusals are thrown as UsageError. Paths travel as bytes beside the
 * decoded text, so a name that is not valid text survives.
 */
#include "app/BatchArguments.h"

#include "convert/BatchWorker.h"
#include "convert/Loudness.h"
#include "convert/RunSlots.h"
#include "filelist/BoundedRead.h"
#include "filelist/SourcePaths.h"
#include "app/SignalBridge.h"
#include "profiles/Catalogue.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batch {

namespace {

// Limits such as 1 to 8 for --jobs and 1 to 256 for --threads are typed out here, while the parser
// compares with constants from the convert namespace. Change both together. The text is decoded as
// Latin-1, so keep it to plain ASCII.
const char kHelpText[] =
    "Usage: clipvale [FILE]...\n"
    "       clipvale --batch [OPTION]... FILE...\n"
    "       clipvale --help | --version\n"
    "\n"
    "Without --batch, opens the main window with FILEs in its list (put \"--\"\n"
    "before a FILE whose name begins with \"-\").\n"
    "\n"
    "With --batch, converts FILEs with the main window's settings and rules,\n"
    "without a window or a display: the files are added and probed as \"Add\n"
    "File\" adds them, the output entry and the list picks change the other\n"
    "lists as their picks in the window do, and the run starts after the checks\n"
    "\"Go Convert \" makes. Stored settings are neither read nor written: the\n"
    "run starts from the first-run state.\n"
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
    "  --job-file FILE         one JSON object per line, one row each (no FILE\n"
    "                          then): source (or source_hex), entry or preset,\n"
    "                          picks {list: item}, trim {start, end} (\"12.5s\" or\n"
    "                          \"300f\"), output (a name in the output folder),\n"
    "                          loudness, volume (0 to 10); see the manual page\n"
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
    "  --split auto|never|always  encode a long row's picture in pieces side by side\n"
    "                          and join them: auto (the default) when the row runs\n"
    "                          alone, lasts over 2 minutes and its encoder leaves\n"
    "                          processors idle; always: any length (for tests)\n"
    "  --piece K/N             encode only the pieces whose index modulo N is K of\n"
    "                          every file, into --pieces-folder, and write no output;\n"
    "                          slurm and index/N as for --shard\n"
    "  --pieces-folder DIR     where pieces and their plans are kept (shared by all\n"
    "                          workers of a farm; default: the output folder)\n"
    "  --join                  write each output from its pieces in --pieces-folder;\n"
    "                          a file whose pieces are not all there fails with\n"
    "                          \"pieces missing\" (exit 4)\n"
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
    // Built when asked for, from the same list the indexes refer to, so the numbers shown are the
    // ones the list uses. Skipped separators leave gaps in the numbering, which is intended:
    // closing them would shift every later index.
    QString text = QStringLiteral("\nOutput entries for --format (TEXT or INDEX):\n");
    const QStringList& items = OutputFormatListItems();
    for (int index = 0; index < items.size(); ++index) {
        if (items[index].contains(kOutputFormatSeparatorMark)) continue;
        // The index is padded to two places so that the texts line up. The item's text is filled
        // in last, so a percent sign in it is not taken for a placeholder.
        text += QStringLiteral("  %1  %2\n").arg(index, 2).arg(items[index]);
    }
    return text;
}

// Reads a decimal number and refuses everything else, including "12.5", an empty text and a value
// too large for int. Negative numbers pass, so each caller checks its own range afterwards. The
// option's name is passed in only for the message.
int parseInt(const QString& text, const QString& option)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) throw UsageError{option + " expects a whole number, not \"" + text + "\""};
    return value;
}

}  // namespace

QString helpText()
{
    return QString::fromLatin1(kHelpText) + outputEntriesHelp();
}

// Gives "1 row" for one and the plural for other counts, zero included: "0 rows".
QString rowsText(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
}

// Throws at the first argument it cannot accept, so a returned value has passed every check made
// here. When an option is repeated the later value replaces the earlier one, except for --pick and
// --uncheck, which collect. The two lists must match index by index, because a path is looked up
// in rawArguments at the position found in arguments.
BatchOptions parseArguments(const QStringList& arguments, const QList<QByteArray>& rawArguments)
{
    auto rawAt = [&](int i) {
        // Where no raw bytes were handed over for a position, they are derived from the decoded
        // text, so callers may pass a short or empty raw list.
        return i < rawArguments.size() ? rawArguments[i] : nativePath(arguments[i]);
    };
    BatchOptions options;
    bool onlyFiles = false;
    // Starts at 1 because the first argument is the program's own name.
    for (int i = 1; i < arguments.size(); ++i) {
        // A copy, because the option's name is cut out of it below while the full argument is
        // still needed to find the value's bytes.
        QString argument = arguments[i];
        // Only two dashes make an option here. An argument with a single dash, such as "-a.avi",
        // is taken as a file, and so is everything after a lone "--".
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
        // Splits at the first equals sign only, so a value may hold more of them:
        // "--pick=ComboVideoCodec=H264" becomes the name "--pick" and the value
        // "ComboVideoCodec=H264".
        if (equals > 0) {
            inlineValue = argument.mid(equals + 1);
            argument.truncate(equals);
        }
        // Takes the value from behind the equals sign or from the next argument. In the second
        // case it moves i forward, so the loop does not read the value again as a file or option.
        // It must therefore be called exactly once per option. The next argument is taken whatever
        // it looks like: "--format --dump" makes "--dump" the format.
        auto value = [&]() -> QString {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= arguments.size()) throw UsageError{argument + " needs a value"};
            return arguments[++i];
        };
        // a path's bytes, as the files' own
        auto rawValue = [&]() -> QByteArray {
            // The name before the equals sign is ASCII, so the first such byte is the same sign
            // that was found in the text. "--report=a=b" yields the bytes "a=b".
            if (inlineValue) return rawAt(i).mid(rawAt(i).indexOf('=') + 1);
            if (i + 1 >= arguments.size()) throw UsageError{argument + " needs a value"};
            return rawAt(++i);
        };
        // Keeps a switch from silently swallowing a value: "--dump=no" is an error instead of
        // turning the dump on.
        auto noValue = [&] {
            if (inlineValue) throw UsageError{argument + " takes no value"};
        };
        // Accepted without setting anything, so the parser gives the same options whether or not
        // it is present.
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
            // The flag and the enum describe the same choice, so both branches set both. With
            // "--overwrite --if-exists skip" the later option wins and the flag goes back to
            // false.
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
            // The folder must exist already when the arguments are parsed. An empty value is
            // refused on the bytes as given, before the path made absolute from it can be mistaken
            // for an answer.
            if (raw.isEmpty() || pathKind(base) != PathKind::Folder)
                throw UsageError{"--keep-folders: \"" + displayPath(raw) + "\" is not a folder"};
            options.keepFoldersBase = base;
        }
        else if (argument == QLatin1String("--format")) options.format = value();
        else if (argument == QLatin1String("--output-folder")) {
            // A folder's name is bytes, as a source's is: text would lose what is not UTF-8.
            if (inlineValue) {
                const QByteArray raw = rawAt(i);
                // An empty value is stored here as a given folder, because the optional is set
                // either way. The later check for a missing folder asks only whether the option
                // was present.
                options.outputFolder = raw.mid(raw.indexOf('=') + 1);
            } else {
                if (i + 1 >= arguments.size()) throw UsageError{argument + " needs a value"};
                options.outputFolder = rawAt(++i);
            }
        }
        else if (argument == QLatin1String("--jobs")) {
            const QString jobs = value();
            if (jobs == QLatin1String("auto")) {
                // Zero stands for automatic in the options, which is why a typed "0" is refused
                // below instead of being stored.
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
            // Covers both bad shapes at once: no equals sign gives -1, and a missing control name,
            // as in "=H264", gives 0. An empty text after the sign is let through. Picks are kept
            // in the order given.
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
            // Only the lower bound can be checked here, because the number of rows is not known
            // while arguments are being parsed.
            if (row < 0) throw UsageError{"--uncheck expects a row number from 0"};
            options.uncheckRows.push_back(row);
        } else if (argument == QLatin1String("--loudness")) {
            const QString text = value();
            options.loudness = convert::loudnessFromBatch(text);
            // An empty result means the text was not recognised. "off" is a recognised value, so
            // it must yield a filled optional to get past this line.
            if (!options.loudness) throw UsageError{"--loudness expects off, -23, -16 or -14, not \"" + text + "\""};
        } else if (argument == QLatin1String("--files-from")) {
            options.filesFrom = rawValue();
        } else if (argument == QLatin1String("--job-file")) {
            options.jobFile = rawValue();
        } else if (argument == QLatin1String("--null")) {
            noValue();
            options.nulSeparated = true;
        } else if (argument == QLatin1String("--shard")) {
            // Stored as text for now. "slurm" and "index/N" depend on environment variables, which
            // sourcesOf looks up when it works out the share.
            options.shard = value();
        } else if (argument == QLatin1String("--output-file")) {
            options.outputFile = rawValue();
            // The helper refuses a missing value but not an empty one, as in "--output-file=", so
            // that case is caught here. The report file and the pieces folder get the same test.
            if (options.outputFile->isEmpty()) throw UsageError{"--output-file needs a path"};
        } else if (argument == QLatin1String("--report")) {
            options.reportFile = rawValue();
            if (options.reportFile->isEmpty()) throw UsageError{"--report needs a path"};
        } else if (argument == QLatin1String("--progress-fd")) {
            const int fd = parseInt(value(), "--progress-fd");
            // F_GETFD only asks about the descriptor and changes nothing; it fails when the number
            // is not open in this process. A descriptor the caller forgot to pass on is thus
            // reported before any work starts.
            if (fd < 0 || ::fcntl(fd, F_GETFD) == -1)
                throw UsageError{"--progress-fd " + QString::number(fd) + " is not an open file descriptor"};
            options.progressFd = fd;
        } else if (argument == QLatin1String("--stale-after")) {
            const int minutes = parseInt(value(), "--stale-after");
            if (minutes < 1) throw UsageError{"--stale-after expects a number of minutes from 1"};
            options.staleAfterMinutes = minutes;
        } else if (argument == QLatin1String("--split")) {
            const QString choice = value();
            if (choice == QLatin1String("auto")) options.split = convert::SplitChoice::Auto;
            else if (choice == QLatin1String("never")) options.split = convert::SplitChoice::Never;
            else if (choice == QLatin1String("always")) options.split = convert::SplitChoice::Always;
            else throw UsageError{"--split expects auto, never or always, not \"" + choice + "\""};
        } else if (argument == QLatin1String("--piece")) {
            // Kept as text like the shard. checkUsage parses it once to report mistakes early, and
            // pieceOf parses it again for whoever needs the numbers.
            options.piece = value();
        } else if (argument == QLatin1String("--pieces-folder")) {
            options.piecesFolder = rawValue();
            if (options.piecesFolder->isEmpty()) throw UsageError{"--pieces-folder needs a folder"};
        } else if (argument == QLatin1String("--join")) {
            options.join = true;
        } else if (argument == QLatin1String("--threads")) {
            const QString text = value();
            bool ok = false;
            const int threads = text.toInt(&ok);
            // A failed conversion, a number below 1 and one above the limit share a single
            // message. The limit is filled in before the user's text, so percent signs in that
            // text are not expanded.
            if (!ok || threads < 1 || threads > convert::kMostCodecThreads)
                throw UsageError{QStringLiteral("--threads expects a number from 1 to %1, not \"%2\"")
                                     .arg(convert::kMostCodecThreads)
                                     .arg(text)};
            options.threads = threads;
        } else {
            throw UsageError{"unknown option " + argument};
        }
    }
    // Tested after the loop because the two options may come in either order.
    if (options.preset && options.format) throw UsageError{"--preset and --format cannot be given together"};
    return options;
}

namespace {

// Options with which a run writes no converted file into an output folder.
bool needsNoOutputFolder(const BatchOptions& options)
{
    // A dump or a printed command converts nothing, and an output file names its own place, so in
    // these cases a missing --output-folder is no mistake.
    return options.dump || options.printCommand || options.outputFile;
}

}  // namespace

// Judges options that are each valid but may not fit together. It returns quietly or throws for
// the first problem found, so the order of the tests decides which message the user sees.
void checkUsage(const BatchOptions& options)
{
    // A job file brings its own sources and output names, so any other way of naming or dividing
    // sources would contradict it.
    if (options.jobFile && (!options.files.isEmpty() || options.filesFrom || options.outputFile || options.shard))
        throw UsageError{"--job-file names every source itself: give no FILE, --files-from, --output-file or --shard "
                         "with it"};
    if (options.jobFile) {
        if (!options.outputFolder && !options.printCommand && !options.dump)
            throw UsageError{"--output-folder DIR is needed to convert"};
        // Leaves before the tests below, which would otherwise refuse the run for having no FILE,
        // something a job file never has.
        return;
    }
    // Stands before the general test for a missing FILE, which would also catch this case but with
    // a less helpful message. A dump is exempt from that general test, since it can describe the
    // lists without any row.
    if (options.files.isEmpty() && !options.filesFrom && options.printCommand)
        throw UsageError{"--print-command needs a FILE: the command it prints converts that file"};
    if (options.files.isEmpty() && !options.filesFrom && !options.dump) throw UsageError{"no FILE given"};
    if (!options.outputFolder && !needsNoOutputFolder(options))
        throw UsageError{"--output-folder DIR is needed to convert"};
    // a report is appended to a file or a FIFO; a device would take the lines and keep none
    struct stat st {};
    // A path that cannot be examined passes, which includes the usual case of a report that does
    // not exist yet. stat follows symbolic links, so a link is judged by its target.
    if (options.reportFile && ::stat(options.reportFile->constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISFIFO(st.st_mode))
        throw UsageError{"--report " + QString::fromLocal8Bit(*options.reportFile) +
                         ": it is neither a regular file nor a FIFO"};
    if (options.piece && options.join) throw UsageError{"--piece and --join are two steps: give one of them"};
    // Neither step falls back to the output folder here: the folder that holds the pieces has to
    // be named for both making and joining them.
    if ((options.piece || options.join) && !options.piecesFolder)
        throw UsageError{QStringLiteral("%1 needs --pieces-folder DIR").arg(options.piece ? "--piece" : "--join")};
    // Only an explicit "never" contradicts these steps. The other choices pass.
    if ((options.piece || options.join) && options.split == convert::SplitChoice::Never)
        throw UsageError{"--split never leaves no pieces to make or join"};
    if (options.piece) pieceOf(options);  // a bad --piece is a usage error before anything runs
}

namespace {

// A --shard or --piece value, "slurm" and "index/N" read from this process's environment.
std::optional<convert::Shard> shardFromEnvironment(const QString& text, QString& error)
{
    // The lookup tells an unset variable from one that is set but empty: the first gives no value,
    // the second an empty byte array. When parsing fails the result is empty and error holds the
    // reason, which both callers put into their UsageError.
    return convert::parseShard(
        text,
        [](const char* name) -> std::optional<QByteArray> {
            if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
            return qgetenv(name);
        },
        error);
}

}  // namespace

// An empty result means that --piece was not given, while a value that cannot be parsed throws.
// The forms that depend on the environment are looked up anew at each call, so the variables must
// stay the same during the run.
std::optional<convert::Shard> pieceOf(const BatchOptions& options)
{
    if (!options.piece) return std::nullopt;
    QString error;
    const auto piece = shardFromEnvironment(*options.piece, error);
    if (!piece) throw UsageError{"--piece: " + error};
    return piece;
}

// The paths a --files-from list names: a regular file, a FIFO or a pipe
// ("-": standard input), read as it comes; a wait for a FIFO's writer ends
// with a stopping signal.
QList<QByteArray> listedPaths(const QByteArray& list, bool nulSeparated)
{
    // Declared first so that it covers the whole function: opening a FIFO can block until a writer
    // appears, and each read can block as well.
    const SignalBridge::EndsAtOnce waitEndsBySignal;
    // Only the exact name "-" means standard input. A file of that name can still be given as
    // "./-".
    const bool standardInput = list == "-";
    QString error;
    const int fd = standardInput ? STDIN_FILENO : openReadable(list, ReadableKind::RegularFileOrFifo, error);
    // Builds the error without throwing it, so the failures to open, to read and to parse share
    // one wording and each place decides when to throw.
    auto refused = [&](const QString& why) {
        return UsageError{"--files-from: cannot read " + QString::fromLocal8Bit(list) + ": " + why};
    };
    if (fd < 0) throw refused(error);
    // One reader serves the whole input, because a buffer can end in the middle of a path and the
    // rest arrives with the next read.
    convert::PathListReader reader(nulSeparated, kListLineMostBytes);
    bool ok = true;
    for (char buffer[65536];;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal handler before any data arrived has not failed, so it is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The message is taken from errno at once, since the close further down may change it.
            error = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
            break;
        }
        if (got == 0) {
            // A read of zero bytes is the end of the input. The reader is told so explicitly, and
            // it can still refuse the list at this point.
            ok = reader.finish(error);
            break;
        }
        // Stops at the first chunk the reader refuses and keeps the result in ok, so the loop is
        // left the same way as on a read error.
        if (!(ok = reader.feed(buffer, got, error))) break;
    }
    // Done before a failure is thrown, so the descriptor is released on both outcomes. Standard
    // input was not opened here and is left open.
    if (!standardInput) ::close(fd);
    if (!ok) throw refused(error);
    return reader.paths();
}

// Keeps the FILE arguments first and the listed paths after them, each in its given order and with
// duplicates retained. Shard positions count along this combined list, so all workers of one job
// need the same arguments and the same list contents to divide it without gaps or overlaps.
QList<QByteArray> sourcesOf(const BatchOptions& options)
{
    QList<QByteArray> all = options.files;
    if (options.filesFrom) all += listedPaths(*options.filesFrom, options.nulSeparated);
    // Checked here because the number of sources is known only after the list has been read. It
    // counts before the shard is applied, so a list of three is refused even if this worker's
    // share would be one. An empty list is refused too.
    if (options.outputFile && all.size() != 1)
        throw UsageError{QStringLiteral("--output-file needs exactly one source, not %1").arg(all.size())};
    if (!options.shard) return all;
    QString error;
    const auto shard = shardFromEnvironment(*options.shard, error);
    if (!shard) throw UsageError{error};
    QList<QByteArray> mine;
    // With five sources and --shard 1/2, positions 1 and 3 are kept. A worker whose number is
    // beyond the end of a short list gets an empty result, which is not an error here.
    for (qsizetype position = 0; position < all.size(); ++position)
        if (shard->holds(position)) mine << all[position];
    return mine;
}

}  // namespace batch
