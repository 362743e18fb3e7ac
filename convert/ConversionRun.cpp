#include "convert/ConversionRun.h"

#include "convert/ConvertRules.h"
#include "convert/CpuBudget.h"
#include "convert/OutputNaming.h"
#include "engine/FFComponents.h"
#include "engine/FailureKind.h"
#include "filelist/SourcePaths.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace convert {

using clipvale::engine::FailureKind;

namespace {

QString sentenceOf(FailureKind kind)
{
    return QString::fromLatin1(clipvale::engine::failureText(kind));
}

int64_t steadyClockUs()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.nsecsElapsed() / 1000;
}

RowOutputShape shapeOf(const TOutputOptions& options, const ProbedSource& source)
{
    RowOutputShape shape;
    // a source known to have no picture gives none, whatever the entry says
    const bool sourceHasVideo = !source.probed || source.width > 0;
    shape.hasVideo = !options.DisableVideo && !options.VideoCodec.empty() && sourceHasVideo;
    if (shape.hasVideo) shape.videoThreading = videoEncoderThreading(options.VideoCodec);
    // a copied stream makes the row the disk's work, whatever else it encodes
    shape.isCopy = options.VideoCodec == kCopyCodec || options.AudioCodec == kCopyCodec;
    // the encoder works at the output's size: the asked one, else the source's
    int width = 0, height = 0;
    if (std::sscanf(options.FrameSize.c_str(), "%dx%d", &width, &height) != 2 && source.probed) {
        width = source.width;
        height = source.height;
    }
    if (width > 0 && height > 0) shape.videoPixels = int64_t(width) * height;
    return shape;
}

// The folder as its bytes: a name that is not UTF-8 cannot pass through the text
QByteArray outputFolderBytes(const JobChoices& choices)
{
    return choices.outputFolderPath.isEmpty() ? nativePath(choices.outputFolder) : choices.outputFolderPath;
}

// The one output named for the run, or the row's own name directly inside
// the output folder; empty: the naming rule's.
QByteArray namedOutput(const QByteArray& runOutputFile, const JobChoices& choices)
{
    if (!runOutputFile.isEmpty()) return runOutputFile;
    if (choices.outputName.isEmpty()) return {};
    const QByteArray folder =
        choices.outputFolderPath.isEmpty() ? nativePath(choices.outputFolder) : choices.outputFolderPath;
    return folder + '/' + choices.outputName;
}

}  // namespace

QString notConvertedLine(const RunTally& tally)
{
    const int notConverted = tally.ended - tally.succeeded;
    if (notConverted <= 0) return {};
    return QStringLiteral("%1 of %2 %3 could not be converted. Point at a row's Progress cell to see why.")
        .arg(notConverted)
        .arg(tally.ended)
        .arg(tally.ended == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

ConversionRun::ConversionRun(QObject* parent) : QObject(parent) {}

ConversionRun::~ConversionRun() = default;

ConversionRun::Slot& ConversionRun::slotFor(int index)
{
    while (int(m_slots.size()) <= index) {
        const int slot = int(m_slots.size());
        Slot fresh;
        fresh.encoder = m_engine->encoder(slot);
        m_slots.push_back(fresh);
        // the components already deliver their notices on the GUI thread
        connect(fresh.encoder, &TFFEncoder::OnProgress, this,
                [this, slot](QObject*, const TProgressInfo& info) { onProgress(slot, info); });
        connect(fresh.encoder, &TFFEncoder::OnTerminate, this,
                [this, slot](QObject*, const TTerminateInfo& info) { onTerminate(slot, info); });
    }
    return m_slots[size_t(index)];
}

int ConversionRun::codecThreadsPerJob(bool runsAlone) const
{
    if (m_codecThreads > 0) return m_codecThreads;
    // rows beside each other share the processors rather than each taking all
    const int usable = usableCpus();
    const int rowsAtOnce = runsAlone ? 1 : rowLimit();
    return std::max(1, usable / std::max(1, rowsAtOnce));
}

int ConversionRun::usableCpus() const
{
    return m_usableCpus ? m_usableCpus() : usableCpuCount();
}

int ConversionRun::rowLimit() const
{
    return rowLimitFor(m_filesAtOnce, usableCpus());
}

// A slot that may take the next row now; -1 when every one is busy or still
// winding down its last job.
int ConversionRun::freeSlot() const
{
    const int limit = rowLimit();
    for (int index = 0; index < limit; ++index) {
        if (index >= int(m_slots.size())) return index;
        const Slot& slot = m_slots[size_t(index)];
        if (slot.row < 0 && !slot.encoder->IsWorking()) return index;
    }
    return -1;
}

bool ConversionRun::anyRowConverting() const
{
    return rowsConverting() > 0;
}

int ConversionRun::rowsConverting() const
{
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& slot) { return slot.row >= 0; }));
}

bool ConversionRun::enginesWorking() const
{
    return std::any_of(m_slots.begin(), m_slots.end(),
                       [](const Slot& slot) { return slot.row >= 0 || slot.encoder->IsWorking(); });
}

RowResult& ConversionRun::resultFor(int row)
{
    if (m_results.size() <= row) m_results.resize(row + 1);
    return m_results[row];
}

void ConversionRun::updateRunningFlag()
{
    queue.state.ConversionRunning = !m_stopped && anyRowConverting();
}

int64_t ConversionRun::nowUs() const
{
    return m_clockUs ? m_clockUs() : steadyClockUs();
}

// The row the queue would start next, read as it stands now.
bool ConversionRun::roomBeside() const
{
    if (!anyRowConverting() || queue.state.NoMoreFilesToConvert || m_stopped) return false;
    if (freeSlot() < 0) return false;
    const int count = m_rows->rowCount();
    int next = queue.state.ListviewItem + 1;
    while (next < count && !m_rows->isChecked(next)) ++next;
    // unchecked rows and the list's end are stepped over by the queue as usual
    if (next >= count) return true;

    StartQuestion question;
    question.filesAtOnce = m_filesAtOnce;
    question.usableCpus = usableCpus();
    question.rowsConverting = rowsConverting();
    question.aloneRowConverting =
        std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& slot) { return slot.row >= 0 && slot.alone; });
    if (m_filesAtOnce > 0) return mayStartRow(question);
    ProbedSource source;
    const std::optional<RowOutputShape> shape = expectedShape(next, source);
    // a row whose job cannot be built ends at once: it may come now
    if (!shape) return true;
    question.shape = *shape;
    question.rowBytes = expectedRowBytes(question.shape, source.width, source.height);
    if (!mayStartRow(question)) return false;
    question.availableBytes = m_availableBytes ? m_availableBytes() : availableMemoryBytes();
    return mayStartRow(question);
}

std::optional<RowOutputShape> ConversionRun::expectedShape(int row, ProbedSource& source) const
{
    const std::optional<SourceFacts> facts = m_rows->keptFacts(row);
    source = facts ? facts->source : ProbedSource{};
    if (facts) source.durationUs = facts->durationUs;
    try {
        const JobBuild job = buildJobOptions(m_rows->choicesFor(row), source);
        if (job.options) return shapeOf(*job.options, source);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void ConversionRun::begin()
{
    m_active = true;
    m_stopped = false;
    for (Slot& slot : m_slots) {
        slot.row = -1;
        slot.taskIndex = -1;
        slot.bytes = 0;
    }
    queue.begin();
    m_ticker->startTicking();
    try {
        slotFor(0).encoder->ClearTasks();
    } catch (const std::exception&) {
        // the job builder reports a row it cannot set up
    }
    const int rowCount = m_rows->rowCount();
    m_results = QVector<RowResult>(rowCount);
    m_estimate = RunEstimate();
    m_claims.releaseAll();
    m_claims.forgetSweptFolders();
    // No row may write over a source of the list, whichever row it belongs to.
    m_names = RunNames();
    for (int row = 0; row < rowCount; ++row) m_names.protectSource(m_rows->sourcePath(row));

    // Every row, checked or not, takes the name a run into empty folders
    // would have given it: a row finished earlier and now unchecked still
    // holds its name.
    m_namesAsIfEmpty.clear();
    if (rowCount == 0 || !m_rows->choicesFor(0).skipConverted) return;
    QList<QByteArray> sources;
    QList<QByteArray> folders;
    for (int row = 0; row < rowCount; ++row) {
        const JobChoices choices = m_rows->choicesFor(row);
        const QByteArray source = m_rows->sourcePath(row);
        const QByteArray outputFolder = outputFolderBytes(choices);
        std::optional<QByteArray> sub;
        if (choices.keepFolders && !choices.baseFolder.isEmpty()) sub = relativeSubFolder(source, choices.baseFolder);
        const QByteArray below = sub ? cleanedPath(*sub) : QByteArray();
        sources << source;
        folders << (below.isEmpty() ? outputFolder : outputFolder + '/' + below);
    }
    m_namesAsIfEmpty = namesAsIfEmpty(sources, folders,
                                      nativePath(outputExtensionFor(m_rows->choicesFor(0).outputFormat)));
}

QByteArray ConversionRun::rowOutputFolder(int row, const JobChoices& choices, QString& reason,
                                          FailureKind& failure) const
{
    const QByteArray outputFolder = outputFolderBytes(choices);
    if (!choices.keepFolders || choices.baseFolder.isEmpty()) return outputFolder;
    const std::optional<QByteArray> sub = relativeSubFolder(m_rows->sourcePath(row), choices.baseFolder);
    if (!sub) {
        reason = QStringLiteral("The file does not lie inside the folder whose structure is kept");
        failure = FailureKind::Other;
        return {};
    }
    const SubFolder folder = makeOutputSubFolder(outputFolder, *sub);
    reason = folder.error;
    failure = folder.failure;
    return folder.path;
}

void ConversionRun::tick()
{
    if (!m_ticker->ticking()) return;
    const int slot = freeSlot();
    const bool engineWorking = slot < 0;
    switch (queue.tick(m_rows->addInProgress(), engineWorking, roomBeside())) {
    case ConversionQueue::Tick::Wait:
        return;
    case ConversionQueue::Tick::Complete:
        m_ticker->stopTicking();
        m_active = false;
        emit runEnded();
        return;
    case ConversionQueue::Tick::NextRow:
        ConvertNextItem();
        return;
    }
}

void ConversionRun::endRowNotStarted(int row, RowOutcome outcome, const QString& reason, FailureKind failure)
{
    RowResult& result = resultFor(row);
    result.state = RowResult::State::Ended;
    result.outcome = outcome;
    result.reason = reason;
    result.failure = failure;
    result.endedUtc = QDateTime::currentDateTimeUtc();
    emit rowEnded(row);
    // only once its end is reported: another run that finds the name free
    // then finds the row's outcome too
    m_claims.release(row);
}

std::optional<ConversionRun::EarlyEnd> ConversionRun::endBeforeItsJob(int row, const JobChoices& choices,
                                                                     const QByteArray& sourcePath)
{
    // A complete output an earlier run made at the row's name: "Skipped".
    if (!choices.skipConverted || choices.overwrite) return std::nullopt;
    // one output named on the command line, or the row's own name, is its name whatever the folder holds
    const QByteArray named = namedOutput(m_outputFile, choices);
    const QByteArray name = named.isEmpty() ? m_namesAsIfEmpty.value(row) : named;
    // a file this run wrote or reads: nothing to skip for
    if (name.isEmpty() || m_names.stateOf(name) == NameState::Protected) return std::nullopt;
    // a file reached through a link that leads out of the output folder is not the row's
    QString folderReason;
    FailureKind folderFailure = FailureKind::None;
    if (rowOutputFolder(row, choices, folderReason, folderFailure).isEmpty()) return std::nullopt;
    // Another run over the same list may be at this row now: the name is
    // claimed first, and only then is the folder looked at, so that an
    // output another run finishes meanwhile is seen.
    const OutputClaims::Result claim = m_claims.claim(row, name);
    if (claim.answer == OutputClaims::Answer::HeldElsewhere) return EarlyEnd{RowOutcome::Skipped, claim.reason};
    if (m_names.stateOf(name) != NameState::Existing) return std::nullopt;
    // without the engine the job's own path reports the row
    if (!m_engine->loadProber()) return std::nullopt;
    const MediaFacts sourceFacts = m_engine->mediaFacts(sourcePath);
    if (!sourceFacts.opened) return std::nullopt;
    ProbedSource source;
    const std::optional<SourceFacts> facts = m_rows->keptFacts(row);
    if (facts && factsStillHold(*facts, sourcePath)) {
        source = facts->source;
        source.durationUs = facts->durationUs;
    } else {
        m_engine->probe(sourcePath, source);
    }
    JobBuild job;
    try {
        job = buildJobOptions(choices, source);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!job.options) return std::nullopt;
    const MediaFacts existing = m_engine->mediaFacts(name);
    const ExpectedStreams expected = streamsTheJobMakes(*job.options, sourceFacts);
    // a cut row's output lasts as long as its cut
    const int64_t lengthUs = outputLengthUs(*job.options, sourceFacts.durationUs);
    if (!isCompleteOutput(existing, expected, lengthUs)) return std::nullopt;
    // an output cut short keeps the index of its full length: its end is read
    if (!m_engine->readsToItsEnd(name, expected, lengthUs)) return std::nullopt;
    RowResult& result = resultFor(row);
    result.writtenPath = name;
    result.durationUs = lengthUs != kNoTimeValue ? lengthUs : -1;
    // the row's output, as if this run had written it
    m_names.protectOutput(name);
    return EarlyEnd{RowOutcome::Skipped, displayPath(name)};
}

void ConversionRun::ConvertNextItem()
{
    // Ends a row that will not be converted so the queue moves on after two ticks.
    auto notStarted = [this](int row, RowOutcome outcome, const QString& reason, FailureKind failure) {
        endRowNotStarted(row, outcome, reason, failure);
        queue.rowNotStarted();
        updateRunningFlag();
        m_ticker->startTicking();
    };

    m_ticker->stopTicking();
    const auto step = queue.advance(m_rows->rowCount(), [this](int row) { return m_rows->isChecked(row); });
    updateRunningFlag();
    if (step != ConversionQueue::Step::Convert) {
        m_ticker->startTicking();
        return;
    }
    const int row = queue.state.ListviewItem;
    const int slotIndex = std::max(0, freeSlot());
    Slot& slot = slotFor(slotIndex);
    TFFEncoder* encoder = slot.encoder;

    RowResult& started = resultFor(row);
    started = RowResult{};
    started.startedUtc = QDateTime::currentDateTimeUtc();
    emit rowTurnBegan(row);

    const JobChoices choices = m_rows->choicesFor(row);
    // the row's own bytes: a caption is only what is shown
    const QByteArray sourcePath = m_rows->sourcePath(row);
    if (const std::optional<EarlyEnd> early = endBeforeItsJob(row, choices, sourcePath)) {
        notStarted(row, early->outcome, early->reason, FailureKind::None);
        return;
    }

    m_names.protectSource(sourcePath);
    QString folderReason;
    FailureKind folderFailure = FailureKind::None;
    const QByteArray outputFolder = rowOutputFolder(row, choices, folderReason, folderFailure);
    if (outputFolder.isEmpty()) {
        notStarted(row, RowOutcome::Fail, folderReason, folderFailure);
        return;
    }
    // claims left by dead runs go as their temporaries do (the engine's part)
    if (m_staleAfterMinutes > 0) m_claims.sweepFolder(outputFolder, int64_t(m_staleAfterMinutes) * 60 * 1000000000);
    const QByteArray extension = nativePath(outputExtensionFor(choices.outputFormat));
    const QByteArray outputFile = namedOutput(m_outputFile, choices);
    if (!outputFile.isEmpty()) {
        // a name given for the output: a file there is never renamed
        // around, only replaced when overwriting says so (never a source)
        const NameState state = m_names.stateOf(outputFile);
        if (state == NameState::Protected || (state == NameState::Existing && !choices.overwrite)) {
            notStarted(row, RowOutcome::Fail, sentenceOf(FailureKind::OutputFileExists), FailureKind::OutputFileExists);
            return;
        }
    }
    const QByteArray outputPath = !outputFile.isEmpty()
                                      ? outputFile
                                      : m_names.outputPathFor(sourcePath, outputFolder, extension, choices.overwrite);
    // two rows that start in the same instant never get the same name
    m_names.protectPlanned(outputPath);

    int taskIndex = -1;
    QString refusal;
    FailureKind refusalKind = FailureKind::Other;
    try {
        encoder->ClearTasks();
        TInputOptions input;
        TFFEncoder::InitInputOptions(input);
        input.FileName = sourcePath.toStdString();
        taskIndex = encoder->AddTask(sourcePath, input);
        refusal = encoder->LastError();
        refusalKind = encoder->LastFailureKind();
    } catch (const std::exception& error) {
        taskIndex = -1;
        refusal = QString::fromUtf8(error.what());
        refusalKind = FailureKind::Other;
    }
    if (taskIndex < 0) {
        m_names.releasePlanned(outputPath);
        notStarted(row, RowOutcome::Fail, failureReasonOrDefault(refusal.toStdString()),
                   refusal.isEmpty() ? FailureKind::Other : refusalKind);
        return;
    }

    if (!m_engine->loadProber()) {
        m_names.releasePlanned(outputPath);
        // the queue stands still until the user stops it
        queue.state.ConversionRunning = true;
        emit halted(QStringLiteral("Some files are missing. Please re-install this software"));
        return;
    }
    ProbedSource source;
    const std::optional<SourceFacts> facts = m_rows->keptFacts(row);
    RowResult& result = resultFor(row);
    result.sourceBytes = fileIdentityOf(sourcePath).sizeBytes;
    if (facts && factsStillHold(*facts, sourcePath)) {
        // adding the file probed it
        source = facts->source;
        source.durationUs = facts->durationUs;
        result.durationUs = facts->durationUs;
    } else {
        m_engine->probe(sourcePath, source);
    }

    JobBuild job;
    try {
        job = buildJobOptions(choices, source);
    } catch (const std::exception&) {
        job.error = JobError::BadListText;
    }
    switch (job.error) {
    case JobError::None:
        break;
    case JobError::NoAudio:
        m_names.releasePlanned(outputPath);
        notStarted(row, RowOutcome::NoAudio, sentenceOf(FailureKind::NoAudioStream), FailureKind::NoAudioStream);
        return;
    case JobError::BadCut:
        encoder->RemoveTask(taskIndex);
        m_names.releasePlanned(outputPath);
        notStarted(row, RowOutcome::Fail, job.reason, FailureKind::Other);
        return;
    case JobError::BadListText:
        // never start the engine with a half-built job
        encoder->RemoveTask(taskIndex);
        m_names.releasePlanned(outputPath);
        notStarted(row, RowOutcome::Fail, QStringLiteral("A setting in the lists is not a number this program can use"),
                   FailureKind::Other);
        return;
    }
    m_lastJobOptions = *job.options;
    // a cut row lasts as long as its cut
    if (result.durationUs > 0) {
        const int64_t lengthUs = outputLengthUs(m_lastJobOptions, result.durationUs);
        if (lengthUs != kNoTimeValue) result.durationUs = lengthUs;
    }
    // Without "Overwrite" the engine's final move never replaces a file that
    // appeared at the name meanwhile; it takes the next counter name.
    m_lastJobOptions.NoReplace = !choices.overwrite;
    m_lastJobOptions.StaleAfterMinutes = m_staleAfterMinutes;
    const RowOutputShape shape = shapeOf(m_lastJobOptions, source);
    SplitQuestion split;
    split.choice = m_split;
    split.filesAtOnce = m_filesAtOnce;
    split.usableCpus = usableCpus();
    split.shape = shape;
    split.durationUs = result.durationUs;
    for (int later = row + 1; later < m_rows->rowCount() && !split.otherRowWaiting; ++later)
        split.otherRowWaiting = m_rows->isChecked(later);
    const bool pieceWork = m_pieceCount >= 1 || m_joinPieces;
    m_lastJobOptions.SplitPieces = splitPiecesFor(split);
    // A cut is converted whole (the engine splits no cut): the row takes
    // no more processors than any other.
    const bool cut = m_lastJobOptions.TimeStart != kNoTimeValue || m_lastJobOptions.TimeLength != kNoTimeValue;
    if (cut) m_lastJobOptions.SplitPieces = 0;
    if (pieceWork) {
        // a piece worker encodes its pieces one after another: its machine's share of the farm
        m_lastJobOptions.SplitPieces = std::max(1, m_lastJobOptions.SplitPieces);
        m_lastJobOptions.PieceIndex = m_pieceIndex;
        m_lastJobOptions.PieceCount = m_pieceCount;
        m_lastJobOptions.JoinPiecesOnly = m_joinPieces;
        if (m_pieceCount >= 1) m_lastJobOptions.SplitPieces = 1;
    }
    m_lastJobOptions.PiecesFolder = m_piecesFolder.toStdString();
    if (m_split == SplitChoice::Always && result.durationUs > 0) {
        // any length: a short row still gets a few pieces, at least a second each
        m_lastJobOptions.SplitPieceMinUs = std::clamp<int64_t>(result.durationUs / 8, 1'000'000, 20'000'000);
        m_lastJobOptions.SplitPieceMaxUs =
            std::clamp<int64_t>(result.durationUs / 3, m_lastJobOptions.SplitPieceMinUs, 90'000'000);
    }
    // A split row keeps every processor busy with its pieces.
    const bool alone = (m_filesAtOnce <= 0 && runsAlone(shape)) || m_lastJobOptions.SplitPieces >= 2;
    m_lastJobOptions.CodecThreads = codecThreadsPerJob(alone);
    // a name the user chose keeps the entry's container whatever it ends with
    if (!outputFile.isEmpty()) m_lastJobOptions.FormatFromName = "output" + extension.toStdString();

    if (!encoder->SetOutputFile(taskIndex, outputPath, m_lastJobOptions)) {
        const QString refusal = encoder->LastError();
        const FailureKind kind = refusal.isEmpty() ? FailureKind::CannotEncode : encoder->LastFailureKind();
        encoder->RemoveTask(taskIndex);
        m_names.releasePlanned(outputPath);
        notStarted(row, RowOutcome::Fail, refusal.isEmpty() ? sentenceOf(kind) : refusal, kind);
        return;
    }

    result.state = RowResult::State::Converting;
    result.plannedPath = outputPath;
    result.hasVideo = shape.hasVideo;
    result.ranAlone = alone;
    slot.row = row;
    slot.taskIndex = taskIndex;
    slot.alone = result.ranAlone;
    slot.bytes = 0;
    slot.jobNote = job.note;
    queue.rowStarting(taskIndex);
    m_ticker->startTicking();
    try {
        encoder->Start(1);
    } catch (const std::exception&) {
        encoder->Stop(true);
        slot.row = -1;
        slot.taskIndex = -1;
        m_names.releasePlanned(outputPath);
        result.state = RowResult::State::Untouched;
        // the row shows nothing, as before; a batch report still learns why
        result.failure = FailureKind::CouldNotStart;
        result.reason = sentenceOf(result.failure);
        m_claims.release(row);
        queue.rowNotStarted();
        updateRunningFlag();
        m_ticker->startTicking();
        queue.rowHandedOver();
        return;
    }
    queue.rowHandedOver();
    emit rowStarted(row);
}

void ConversionRun::onProgress(int slotIndex, const TProgressInfo& info)
{
    if (!m_active || slotIndex >= int(m_slots.size())) return;
    Slot& slot = m_slots[size_t(slotIndex)];
    // only the converting row's notices count
    if (slot.taskIndex < 0 || slot.row < 0 || (info.TaskIndex >= 0 && info.TaskIndex != slot.taskIndex)) return;
    const int row = slot.row;
    RowResult& result = resultFor(row);
    result.positionUs = info.CurrentDuration;
    if (info.TotalDuration > 0) {
        result.durationUs = info.TotalDuration;
        result.percent = int(std::clamp<int64_t>(progressPercent(info.CurrentDuration, info.TotalDuration), 0, 100));
    }
    result.frames = info.FrameNumber;
    result.outputBytes = info.CurrentSize;
    slot.bytes = info.CurrentSize;
    m_estimate.rowNotice(row, result.hasVideo ? RowKind::Video : RowKind::Audio, info.CurrentDuration, nowUs());
    emit rowProgress(row);
}

RunSnapshot ConversionRun::snapshot() const
{
    RunPicture picture;
    std::vector<int> converting;
    for (const Slot& slot : m_slots)
        if (slot.row >= 0) converting.push_back(slot.row);
    std::sort(converting.begin(), converting.end());
    if (converting.empty()) return {};

    // Rows that ended count whatever their place; rows after the one started
    // last when they are checked now, as the run will read them when their
    // turn comes.
    int ended = 0;
    for (int row = 0; row < m_results.size(); ++row) {
        if (!m_results[row].ended()) continue;
        ++ended;
        picture.endedUs += std::max<int64_t>(0, m_results[row].durationUs);
    }
    for (int row : converting) {
        const RowResult& result = m_results[row];
        picture.converting.push_back({result.hasVideo ? RowKind::Video : RowKind::Audio, result.durationUs,
                                      result.positionUs, !result.ranAlone});
    }
    int toCome = 0;
    const int count = m_rows->rowCount();
    for (int row = queue.state.ListviewItem + 1; row < count; ++row) {
        if (!m_rows->isChecked(row)) continue;
        ++toCome;
        ProbedSource source;
        // a row whose job cannot be built ends at once and takes no time
        const std::optional<RowOutputShape> shape = expectedShape(row, source);
        if (!shape) continue;
        const std::optional<SourceFacts> facts = m_rows->keptFacts(row);
        const RowKind kind = shape->hasVideo ? RowKind::Video : RowKind::Audio;
        const bool beside = m_filesAtOnce > 0 || !runsAlone(*shape);
        // a cut row counts for its cut's length
        const int64_t lengthUs =
            facts ? cutLengthUs(m_rows->choicesFor(row).cut, facts->source.frameRate, facts->durationUs) : kNoTimeValue;
        picture.later.push_back({kind, lengthUs != kNoTimeValue ? lengthUs : -1, 0, beside});
    }
    picture.firstFileNumber = ended + 1;
    picture.lastFileNumber = ended + int(converting.size());
    picture.fileCount = ended + int(converting.size()) + toCome;
    picture.rowsAtOnce = rowLimit();
    return m_estimate.snapshot(picture);
}

int ConversionRun::runPercent() const
{
    return snapshot().runPercent;
}

int64_t ConversionRun::bytesBeingWritten() const
{
    int64_t bytes = 0;
    for (const Slot& slot : m_slots)
        if (slot.row >= 0) bytes += slot.bytes;
    return bytes;
}

RunTally ConversionRun::tally() const
{
    RunTally tally;
    for (int row = 0; row < m_results.size(); ++row) {
        const RowResult& result = m_results[row];
        if (!result.ended()) continue;
        ++tally.ended;
        if (countsAsSuccess(result.outcome)) ++tally.succeeded;
        else if (result.outcome == RowOutcome::Abort) ++tally.aborted;
    }
    return tally;
}

void ConversionRun::finishRow(int slotIndex, int row, RowOutcome outcome, const TTerminateInfo& info)
{
    Slot& slot = m_slots[size_t(slotIndex)];
    RowResult& result = resultFor(row);
    result.state = RowResult::State::Ended;
    result.outcome = outcome;
    result.endedUtc = QDateTime::currentDateTimeUtc();
    if (outcome == RowOutcome::Fail) {
        result.reason = failureReasonOrDefault(info.ExceptionMsg);
        // an engine that names no kind still failed the row
        result.failure = info.Failure == FailureKind::None ? FailureKind::Other : info.Failure;
    }
    if (outcome == RowOutcome::Done) result.note = QString::fromStdString(info.Note);
    // The status word follows the user's stop; the path follows what the
    // engine did: a file moved onto its name just before a stop still counts.
    if (info.Finished && !info.Exception && m_pieceCount >= 1) {
        // a piece worker writes pieces, not the output: the join does
        result.note = QStringLiteral("The pieces of this file were encoded; the join writes it.");
    } else if (info.Finished && !info.Exception) {
        // the engine says which name it wrote (a counter name when the
        // planned one was taken meanwhile)
        result.writtenPath =
            info.OutputFileName.empty() ? result.plannedPath : QByteArray::fromStdString(info.OutputFileName);
        result.outputBytes = fileIdentityOf(result.writtenPath).sizeBytes;
        m_names.protectOutput(result.writtenPath);
        result.note = doneRowNote(slot.jobNote, info.Note);
        if (m_rows->choicesFor(row).keepDates) copyModificationTime(m_rows->sourcePath(row), result.writtenPath);
    }
    m_names.releasePlanned(result.plannedPath);
    slot.row = -1;
    slot.taskIndex = -1;
    slot.bytes = 0;
    if (row == queue.state.ListviewItem) queue.state.CurrentTaskIndex = -1;
    updateRunningFlag();
    emit rowEnded(row);
    m_claims.release(row);
}

void ConversionRun::onTerminate(int slotIndex, const TTerminateInfo& info)
{
    if (slotIndex >= int(m_slots.size())) return;
    Slot& slot = m_slots[size_t(slotIndex)];
    if (info.TaskIndex >= 0) {
        // the end of a file the run no longer waits for is ignored
        if (slot.taskIndex < 0 || slot.row < 0 || info.TaskIndex != slot.taskIndex) return;
        finishRow(slotIndex, slot.row, ConversionQueue::outcomeOf(info.Exception, queue.state.StoppedByUser), info);
        return;
    }
    // The closing notice. While a file of this slot still converts, it can
    // only be a late one of an earlier job and must not end the running file.
    if (slot.taskIndex >= 0) return;
    updateRunningFlag();
}

void ConversionRun::pauseAll()
{
    for (Slot& slot : m_slots)
        if (slot.row >= 0) slot.encoder->Pause();
}

void ConversionRun::resumeAll()
{
    for (Slot& slot : m_slots)
        if (slot.row >= 0) slot.encoder->Resume();
}

void ConversionRun::stop(bool confirmedWhileConverting)
{
    queue.stopRequested(confirmedWhileConverting);
    m_ticker->stopTicking();
    m_stopped = true;
    // each waits for its worker; the rows' ends arrive as posted notices
    for (Slot& slot : m_slots) slot.encoder->Stop(true);
    m_claims.releaseAll();
    queue.stopped();
    m_active = false;
}

void ConversionRun::stopForExit()
{
    m_ticker->stopTicking();
    // waits for each worker: its job removes the temporary file as it ends
    for (Slot& slot : m_slots) slot.encoder->Stop(true);
    m_claims.releaseAll();
}

}  // namespace convert
