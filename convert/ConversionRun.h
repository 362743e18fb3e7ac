// One conversion run as an object of its own: which rows convert, in which
// order and how many at once, what each row's job is, and how each row
// ended. The window starts it, feeds it ticks (its queue timer) and shows
// what it reports; the batch mode reads its results; tests drive it with
// ticks of their own and a scripted transcoder, with no window at all.
//
// GUI thread only, like the components it drives; their notices arrive
// through queued signals and are handled here.
#pragma once

#include "convert/ConversionQueue.h"
#include "convert/JobOptions.h"
#include "convert/OutputClaim.h"
#include "convert/RerunRules.h"
#include "convert/RowResult.h"
#include "convert/RunEstimate.h"
#include "convert/RunSafety.h"
#include "convert/RunSlots.h"
#include "convert/SourceFacts.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TFFEncoder;
struct TProgressInfo;
struct TTerminateInfo;

namespace convert {

// What the run reads of the list. Each row is read when its turn comes, so
// a row checked or unchecked during the run counts as it is then.
class RunRows {
public:
    virtual ~RunRows() = default;
    virtual int rowCount() const = 0;
    virtual bool isChecked(int row) const = 0;
    // the row's path as the file system's bytes
    virtual QByteArray sourcePath(int row) const = 0;
    // what adding the file learned, when it was kept
    virtual std::optional<SourceFacts> keptFacts(int row) const = 0;
    // every choice a job of that row depends on, as they stand now
    virtual JobChoices choicesFor(int row) const = 0;
    // files are being added: no row starts meanwhile
    virtual bool addInProgress() const = 0;
};

// The media components the run drives.
class RunEngine {
public:
    virtual ~RunEngine() = default;
    // The transcoding component of slot `slot` (0 first); the run asks for
    // slot n only after slot n-1. Owned by the engine side.
    virtual TFFEncoder* encoder(int slot) = 0;
    // Binds the probing component; false when the engine cannot be loaded.
    virtual bool loadProber() = 0;
    // Probes a source whose kept facts no longer hold; false when it cannot.
    virtual bool probe(const QByteArray& path, ProbedSource& source) = 0;
    // What opening a file shows (streams, length), for telling a complete
    // earlier output; an engine that cannot tell skips nothing.
    virtual MediaFacts mediaFacts(const QByteArray& path)
    {
        Q_UNUSED(path);
        return {};
    }
    // Whether an earlier output is whole to its end (see isWholeToItsEnd);
    // an engine that cannot tell skips nothing.
    virtual bool readsToItsEnd(const QByteArray& path, const ExpectedStreams& streams, int64_t sourceDurationUs)
    {
        Q_UNUSED(path);
        Q_UNUSED(streams);
        Q_UNUSED(sourceDurationUs);
        return false;
    }
};

// When the run wants its next tick; the window's queue timer or a test.
class RunTicker {
public:
    virtual ~RunTicker() = default;
    virtual void startTicking() = 0;
    virtual void stopTicking() = 0;
    virtual bool ticking() const = 0;
};

class ConversionRun : public QObject {
    Q_OBJECT
public:
    explicit ConversionRun(QObject* parent = nullptr);
    ~ConversionRun() override;

    void setRows(RunRows* rows) { m_rows = rows; }
    void setEngine(RunEngine* engine) { m_engine = engine; }
    void setTicker(RunTicker* ticker) { m_ticker = ticker; }
    // Wall clock for the time estimate, in microseconds (steady); unset: the steady clock.
    void setClockForTesting(std::function<int64_t()> clockUs) { m_clockUs = std::move(clockUs); }
    // Free memory and usable processors for the "Auto" rule; unset: read from the system.
    void setMemoryForTesting(std::function<int64_t()> availableBytes) { m_availableBytes = std::move(availableBytes); }
    void setCpusForTesting(std::function<int()> usableCpus) { m_usableCpus = std::move(usableCpus); }

    // Most codec threads of each job; 0: the processors the process may use
    // (usableCpuCount()), shared among the rows that may convert at once
    // (a row that runs alone gets them all).
    void setCodecThreads(int threads) { m_codecThreads = threads; }
    int codecThreadsPerJob(bool runsAlone) const;
    // The one output path of a run over one source; empty: the output folder
    // and the naming rule decide. The container still follows the entry.
    void setOutputFile(const QByteArray& path) { m_outputFile = path; }

    // What a run leaves in an output folder (temporaries, claims) is removed
    // by any later run writing there once untouched for this long.
    void setStaleAfterMinutes(int minutes) { m_staleAfterMinutes = minutes; }

    // Whether a long row's picture is encoded in pieces side by side
    // (splitPiecesFor in RunSlots.h decides under Auto).
    void setSplit(SplitChoice choice) { m_split = choice; }
    // Pieces over many machines (see RunSettings): a piece worker's rows
    // end "Done" with their pieces written and no output; a join's rows
    // fail with "pieces missing" while any piece is not there.
    void setPieceWork(const QByteArray& piecesFolder, int pieceIndex, int pieceCount, bool joinPieces)
    {
        m_piecesFolder = piecesFolder;
        m_pieceIndex = pieceIndex;
        m_pieceCount = pieceCount;
        m_joinPieces = joinPieces;
    }

    // Rows converted at once: 0 "Auto", else that many (at most kMostRowsAtOnce).
    void setFilesAtOnce(int filesAtOnce) { m_filesAtOnce = filesAtOnce; }
    int filesAtOnce() const { return m_filesAtOnce; }

    // The run's state machine; its fields keep the names the window always used.
    ConversionQueue queue;

    // A run over every row of the list; the caller has checked that there are
    // rows and that the output folder exists. begin() sets it up, the first
    // ConvertNextItem() starts the first row; start() does both.
    void begin();
    void start()
    {
        begin();
        ConvertNextItem();
    }
    // One tick of the queue timer.
    void tick();
    // Starts the next row now when the queue says so (the first row, and a
    // row after one that did not start).
    void ConvertNextItem();

    bool converting() const { return queue.state.ConversionRunning; }
    // some row's job runs in the engine
    bool anyRowConverting() const;
    int rowsConverting() const;
    // a component of the run still works (a row converts or one winds down)
    bool enginesWorking() const;
    // The place the next row would take now; -1 while every place is taken
    // or its component still winds down its last job.
    int slotForNextRow() const { return freeSlot(); }
    // The most rows the option allows at once on this machine.
    int rowLimit() const;

    // Asking whether to stop: every converting row holds still meanwhile.
    void pauseAll();
    void resumeAll();
    // The user stops the run: every converting row ends "Abort" (when
    // `confirmedWhileConverting`); nothing more starts.
    void stop(bool confirmedWhileConverting);
    // The process ends: every converting row stops and its temporary file goes.
    void stopForExit();

    // One result per row of the run's list (rows dropped during the run get one too).
    const QVector<RowResult>& results() const { return m_results; }
    RowResult result(int row) const { return row >= 0 && row < m_results.size() ? m_results[row] : RowResult{}; }
    // The row started last; -1 before any.
    int rowStartedLast() const { return queue.state.ListviewItem; }
    // rows that ended and how: checked rows the run dealt with
    RunTally tally() const;
    // Bytes of every file being written now.
    int64_t bytesBeingWritten() const;
    // Where the run stands for the progress bar.
    RunSnapshot snapshot() const;
    // the whole run's share done in percent; -1 unknown
    int runPercent() const;

    // Options of the job started last (the window's JobParameters mirror it).
    const TOutputOptions& lastJobOptions() const { return m_lastJobOptions; }

signals:
    // A row's turn has come and its job is about to be built.
    void rowTurnBegan(int row);
    // A row's job started in the engine.
    void rowStarted(int row);
    // A progress notice of a converting row; its result holds the figures.
    void rowProgress(int row);
    // A row ended (converted, failed, stopped, or never started); its result is final.
    void rowEnded(int row);
    // The queue went through every row and the last converting row ended.
    void runEnded();
    // The engine cannot be loaded: the run stands still until stopped.
    void halted(const QString& message);

private:
    struct Slot {
        TFFEncoder* encoder = nullptr;
        int row = -1;        // the row converting here; -1 none
        int taskIndex = -1;  // its engine task
        bool alone = false;  // the row must run without others beside it
        int64_t bytes = 0;   // size of the file being written
        QString jobNote;     // a setting its job leaves unused
    };

    Slot& slotFor(int index);
    int freeSlot() const;
    bool roomBeside() const;
    void onProgress(int slot, const TProgressInfo& info);
    void onTerminate(int slot, const TTerminateInfo& info);
    RowResult& resultFor(int row);
    void endRowNotStarted(int row, RowOutcome outcome, const QString& reason, clipvale::engine::FailureKind failure);
    // A row's turn begins: the place for decisions that end a row before any
    // job is built for it (its outcome and reason); nothing: the job is built.
    struct EarlyEnd {
        RowOutcome outcome;
        QString reason;
    };
    std::optional<EarlyEnd> endBeforeItsJob(int row, const JobChoices& choices, const QByteArray& sourcePath);
    void finishRow(int slot, int row, RowOutcome outcome, const TTerminateInfo& info);
    void updateRunningFlag();
    int64_t nowUs() const;
    // What the row's output will need, from its kept facts and the choices now.
    std::optional<RowOutputShape> expectedShape(int row, ProbedSource& source) const;

    RunRows* m_rows = nullptr;
    RunEngine* m_engine = nullptr;
    RunTicker* m_ticker = nullptr;
    std::function<int64_t()> m_clockUs;
    std::function<int64_t()> m_availableBytes;
    std::function<int()> m_usableCpus;
    int usableCpus() const;
    int m_filesAtOnce = 1;
    int m_codecThreads = 0;
    int m_staleAfterMinutes = kDefaultStaleAfterMinutes;
    SplitChoice m_split = SplitChoice::Auto;
    QByteArray m_piecesFolder;
    int m_pieceIndex = -1;
    int m_pieceCount = 0;
    bool m_joinPieces = false;
    // With "skip what was converted", the output names this run converts
    // now, so that other runs over the same list skip those rows.
    OutputClaims m_claims;
    QByteArray m_outputFile;

    std::vector<Slot> m_slots;
    QVector<RowResult> m_results;
    RunNames m_names;
    QList<QByteArray> m_namesAsIfEmpty;  // per row, for skipping what an earlier run converted
    // the folder a row's output goes to, made as needed; empty with `reason`
    // and its kind when it cannot be
    QByteArray rowOutputFolder(int row, const JobChoices& choices, QString& reason,
                               clipvale::engine::FailureKind& failure) const;
    RunEstimate m_estimate;
    TOutputOptions m_lastJobOptions;
    bool m_active = false;   // between start() and the run's end or stop
    bool m_stopped = false;  // the user or the process stopped it
};

}  // namespace convert
