/*
 * Holds the conversion settings and the source rows, and drives a run over them. Settings changes
 * go into m_state or m_settings and are announced by signals, which also refresh the rows that
 * keep settings of their own. The run sees the rows, the media components and the timer only
 * through Link, while setSettings() pushes its remaining options into it. Once start() has begun
 * the run, timer ticks drive it, and its signals come back here to be written into row cells.
 * loadEngine() has to succeed before a run, because it binds the transcoder that slot 0 uses.
 */
#include "convert/ConvertController.h"

#include "convert/ConversionQueue.h"
#include "convert/Loudness.h"
#include "convert/RerunRules.h"
#include "convert/RunEstimate.h"
#include "engine/FFComponents.h"
#include "filelist/AddFiles.h"
#include "filelist/ProbePool.h"
#include "filelist/SameFile.h"
#include "filelist/SourcePaths.h"
#include "preview/Volume.h"
#include "profiles/Catalogue.h"
#include "profiles/ProfileRules.h"

#include <algorithm>

namespace convert {

namespace {
constexpr int kQueueTickMs = 50;
}  // namespace

// What the run reads of the controller: its rows, its components and its
// queue timer.
class ConvertController::Link final : public RunRows, public RunEngine, public RunTicker {
public:
    // Only the reference is kept here: m_link is built in the controller's initializer list,
    // before m_run, which is declared after it, exists.
    explicit Link(ConvertController& owner) : m_owner(owner) {}

    int rowCount() const override { return m_owner.rowCount(); }
    bool isChecked(int row) const override { return m_owner.row(row).checked; }
    QByteArray sourcePath(int row) const override { return m_owner.row(row).path; }
    std::optional<SourceFacts> keptFacts(int row) const override { return m_owner.row(row).facts; }
    // Worked out anew at each call, so a settings change made during a run reaches the rows whose
    // choices are asked for afterwards.
    JobChoices choicesFor(int row) const override { return m_owner.choicesFor(row); }
    bool addInProgress() const override { return m_owner.m_adding; }

    TFFEncoder* encoder(int slot) override
    {
        // Slot 0 borrows the controller's long-lived transcoder. A call for another slot creates a
        // new object, parented to the controller, which therefore deletes it at the latest when it
        // is destroyed itself.
        if (slot == 0) return m_owner.m_encoder;
        // rows beside the first get components of their own
        auto* encoder = new TFFEncoder(&m_owner);
        encoder->LoadAVLib(m_owner.m_programFolder);
        // The hook runs after the library is loaded, so a test receives a transcoder in the state
        // the run will get it in.
        if (m_owner.m_encoderCreatedForTesting) m_owner.m_encoderCreatedForTesting(encoder);
        return encoder;
    }
    bool loadProber() override { return m_owner.m_decoder->LoadAVLib(m_owner.m_programFolder); }
    bool probe(const QByteArray& path, ProbedSource& source) override
    {
        // This one decoder also serves mediaFacts() and readsToItsEnd(), so no caller can count on
        // its file staying loaded across these calls.
        TFFDecoder& decoder = *m_owner.m_decoder;
        // On failure `source` is left untouched, including its probed flag.
        if (!decoder.LoadFile(path, QString())) return false;
        TVideoStreamInfo video;
        decoder.ReadVideoStreamInfo(decoder.FirstVideoStreamIndex(), video);
        source.probed = true;
        source.width = video.Width;
        source.height = video.Height;
        source.hasAudio = decoder.FirstAudioStreamIndex() != -1;
        source.frameRate = video.FrameRate;
        TFileStreamInfo file;
        // Without file information the duration keeps whatever value the caller's `source` came
        // with.
        if (decoder.GetFileStreamInfo(file)) source.durationUs = file.Duration;
        return true;
    }
    MediaFacts mediaFacts(const QByteArray& path) override { return readMediaFacts(*m_owner.m_decoder, path); }
    bool readsToItsEnd(const QByteArray& path, const ExpectedStreams& streams, int64_t sourceDurationUs) override
    {
        return isWholeToItsEnd(*m_owner.m_decoder, path, streams, sourceDurationUs);
    }

    void startTicking() override { m_owner.m_timer->start(); }
    void stopTicking() override { m_owner.m_timer->stop(); }
    bool ticking() const override { return m_owner.m_timer->isActive(); }

private:
    ConvertController& m_owner;
};

ConvertController::ConvertController(QString programFolder, QObject* parent)
    : QObject(parent),
      m_programFolder(std::move(programFolder)),
      m_encoder(new TFFEncoder(this)),
      m_decoder(new TFFDecoder(this)),
      m_timer(new QTimer(this)),
      m_link(std::make_unique<Link>(*this))
{
    // The timer is only prepared here; it starts ticking when the run calls startTicking() through
    // Link.
    m_timer->setInterval(kQueueTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { m_run.tick(); });
    m_run.setRows(m_link.get());
    m_run.setEngine(m_link.get());
    m_run.setTicker(m_link.get());
    connect(&m_run, &ConversionRun::rowProgress, this, &ConvertController::showRowProgress);
    connect(&m_run, &ConversionRun::rowEnded, this, &ConvertController::showRowEnded);
    connect(&m_run, &ConversionRun::runEnded, this, [this] {
        // The text is put together before the signals go out, so nothing a listener of
        // runningChanged does can alter the tally it reports. Listeners then learn that the run is
        // over before they get the message.
        const QString line = notConvertedLine(m_run.tally());
        QString text = QStringLiteral("All Conversions Completed");
        if (!line.isEmpty()) text += u'\n' + line;
        setRunning(false);
        emit runCompleted(text);
    });

    connect(&m_run, &ConversionRun::halted, this, &ConvertController::halted);
    // what a row's own settings differ by follows the window's
    connect(this, &ConvertController::listsChanged, this, &ConvertController::showOwnSettingsInRows);
    // The volume needs a connection of its own, since a slider move emits volumeChanged without
    // listsChanged.
    connect(this, &ConvertController::volumeChanged, this, &ConvertController::showOwnSettingsInRows);

}

// The body runs while all members still exist. After it m_run is destroyed, then m_link, and only
// then does the QObject base delete its children: the transcoders, the decoder and the timer.
// Moving m_run above m_link in the class would turn the first two around.
ConvertController::~ConvertController()
{
    // the run lets go of its components before they go
    m_run.setRows(nullptr);
    m_run.setEngine(nullptr);
    m_run.setTicker(nullptr);
}

bool ConvertController::loadEngine()
{
    // A failure returns before any list is touched or any signal is sent.
    if (!m_encoder->LoadAVLib(m_programFolder)) return false;
    // what the window's first show does
    chooseEntry(m_state.entryIndex);
    // Passing the current view is not a no-op: it runs the view switch's rule, which also sets
    // that view's slider.
    setSimpleView(m_state.lists.simpleView);
    return true;
}

// ---- the settings lists ----

void ConvertController::applyRule(const std::function<void(ListState&)>& rule)
{
    // What the rule changed is not known here, so the signal goes out every time.
    rule(m_state.lists);
    emit listsChanged();
}

void ConvertController::select(ListId list, int index)
{
    if (m_state.select(list, index)) emit listsChanged();
}

void ConvertController::selectEntry(int index)
{
    if (m_state.selectEntry(index)) emit listsChanged();
}

void ConvertController::setLists(const ListState& lists)
{
    // Only the lists themselves are compared and copied; the entry and the view inside `lists` are
    // ignored. Equal lists send no signal, so a view that writes back what it was just told does
    // not set off another round.
    if (m_state.lists.lists == lists.lists) return;
    m_state.lists.lists = lists.lists;
    emit listsChanged();
}

void ConvertController::chooseEntry(int index)
{
    // An index outside the entries changes nothing and sends no signal. A valid one is announced
    // even when the entry stays as it was, so a view left on a separator row can go back to the
    // real entry.
    if (index < 0 || index >= m_state.entries.size()) return;
    if (m_state.chooseEntry(index)) showEntryInRows();
    emit listsChanged();
}

void ConvertController::showEntryInRows()
{
    // a row with settings of its own keeps its entry
    for (int row = 0; row < rowCount(); ++row)
        if (!m_rows.at(row).own) m_rows.setCell(row, cellOutput, m_state.currentOutputFormat);
}

void ConvertController::pick(ListId list, int index)
{
    m_state.pick(list, index);
    emit listsChanged();
}

void ConvertController::setSimpleView(bool simple)
{
    // A copy taken before the switch, because the view rule may move the sliders; volumeChanged
    // goes out only if they ended up different.
    const VolumeSliders before = m_state.volume;
    m_state.setSimpleView(simple);
    if (m_state.volume != before) emit volumeChanged();
    emit listsChanged();
}

void ConvertController::setAdvancedVolume(int position)
{
    if (m_state.setAdvancedVolume(position)) emit volumeChanged();
}

void ConvertController::setSimpleVolume(int position)
{
    if (m_state.setSimpleVolume(position)) emit volumeChanged();
}

void ConvertController::applyPreset(const PresetChoice& preset)
{
    // Remembered so that the rows' Output cells are rewritten only when the preset really changes
    // the format.
    const QString entryBefore = m_state.currentOutputFormat;
    m_state.applyPreset(preset);
    if (m_state.currentOutputFormat != entryBefore) showEntryInRows();
    // Has to be set before the signals: they rebuild the tooltips of rows with their own settings,
    // and those compare against this value.
    m_settings.loudness = preset.loudness;
    emit listsChanged();
    emit volumeChanged();
}

profiles::CopyLocks ConvertController::copyLocks() const
{
    return profiles::copyLocks(m_state.lists);
}

// ---- the other settings ----

void ConvertController::setSettings(const RunSettings& settings)
{
    // Compared before the assignment, acted on after it, since the tooltips read the new value
    // from m_settings. Loudness has no signal of its own, hence the direct refresh below.
    const bool loudnessChanged = settings.loudness != m_settings.loudness;
    m_settings = settings;
    if (loudnessChanged) showOwnSettingsInRows();
    // These options are handed to the run, which does not read m_settings. Others, such as the
    // output folder and the overwrite choice, are picked up by choicesFor() when a row needs them.
    m_run.setFilesAtOnce(settings.filesAtOnce);
    m_run.setCodecThreads(settings.codecThreads);
    m_run.setOutputFile(settings.outputFile);
    m_run.setStaleAfterMinutes(settings.staleAfterMinutes);
    m_run.setSplit(settings.split);
    m_run.setPieceWork(settings.piecesFolder, settings.pieceIndex, settings.pieceCount, settings.joinPieces);
}

// ---- the rows ----

QList<int> ConvertController::addFiles(const QList<QByteArray>& paths, const QList<QByteArray>& baseFolders,
                                       bool oneRowPerFile)
{
    // The earlier value is put back at the end instead of false, so a view that raised the flag
    // with setAddInProgress() keeps its own block on start().
    const bool wasAdding = m_adding;
    m_adding = true;
    QList<int> added;
    filelist::SameFileGuard sameFile;
    for (int row = 0; row < rowCount(); ++row)
        sameFile.addRow(filelist::fileKeyOf(fileIdentityOf(m_rows.at(row).path)));
    // The folder is captured by value, so making a prober does not touch the controller. A missing
    // engine yields a null prober.
    ProbePool pool(paths, [folder = m_programFolder]() -> std::unique_ptr<clipvale::engine::Prober> {
        clipvale::engine::Engine* engine = clipvale::engine::loadEngineModule(folder);
        return engine ? engine->createProber() : nullptr;
    });
    // Read once, so every row of this batch shows the same output extension.
    const QString outputCell = OutputExtensionFromListText(m_state.lists.outputEntry);
    ProbedFile probed;
    std::vector<SourceRow> rows;
    // Should the pool end early, the loop stops and the remaining paths are filled up with -1,
    // which keeps the result as long as `paths`.
    for (qsizetype index = 0; index < paths.size() && pool.next(probed); ++index) {
        const std::optional<filelist::FileKey> key = filelist::fileKeyOf(probed.facts.identity);
        if (oneRowPerFile && sameFile.refuses(key)) {
            added << -1;
            continue;
        }
        // Registered even when duplicates are allowed, and at once, so a file named twice in the
        // same call is caught as well.
        sameFile.addRow(key);
        // The new rows are not in m_rows yet, so the index counts both. With 3 rows listed and the
        // files A, A, B under oneRowPerFile, the result is 3, -1, 4.
        added << rowCount() + int(rows.size());
        // value() gives an empty base folder when `baseFolders` is shorter than `paths`.
        rows.push_back(sourceRowOf(probed, baseFolders.value(index), outputCell));
    }
    while (added.size() < paths.size()) added << -1;
    // Restored before the append, so listeners told of the new rows no longer find this call's
    // block on start().
    m_adding = wasAdding;
    m_rows.append(std::move(rows));
    return added;
}

SourceRow sourceRowOf(const ProbedFile& probed, const QByteArray& baseFolder, const QString& outputCell)
{
    SourceRow row;
    row.path = probed.path;
    row.caption = displayPath(probed.path);
    row.baseFolder = baseFolder;
    // Facts are set only for a file that loaded; elsewhere a row without facts is treated as
    // unreadable and gets no Output or Duration text.
    if (probed.loaded) {
        row.facts = probed.facts;
        row.cells[cellVideoSize] =
            QString::number(probed.video.Width) + QLatin1Char('x') + QString::number(probed.video.Height);
        row.cells[cellFrameRate] = FormatFrameRateText(probed.video.FrameRate);
        // A negative duration means unknown and leaves the cell empty.
        if (probed.facts.durationUs >= 0) row.cells[cellDuration] = FormatDurationText(probed.facts.durationUs);
        row.cells[cellOutput] = outputCell;
    } else {
        row.cells[cellProgress] = QStringLiteral("Error");
        row.toolTips[cellProgress] = probed.error;
    }
    return row;
}

// ---- settings per row ----

RowSettings ConvertController::currentRowSettings() const
{
    return RowSettings{m_state, m_settings.loudness};
}

void ConvertController::giveOwnSettings(const QList<int>& rows)
{
    // One copy for all the rows, so they get identical settings even if a listener changes the
    // window's while the loop runs.
    const RowSettings now = currentRowSettings();
    for (const int row : rows) setOwnSettings(row, now);
}

void ConvertController::followWindowSettings(const QList<int>& rows)
{
    for (const int row : rows) setOwnSettings(row, std::nullopt);
}

void ConvertController::setOwnSettings(int row, const std::optional<RowSettings>& own)
{
    if (!m_rows.contains(row)) return;
    m_rows.setOwnSettings(row, own);
    if (own) {
        showOwnSettings(row);
        return;
    }
    // An "Error" row keeps its Output cell as it is, but its tooltip is cleared all the same.
    const bool readable = m_rows.at(row).facts.has_value();
    if (readable) m_rows.setCell(row, cellOutput, m_state.currentOutputFormat);
    m_rows.setToolTip(row, cellOutput, QString());
}

QString ConvertController::setCut(int row, const CutRange& cut)
{
    if (!m_rows.contains(row)) return {};
    const SourceRow& source = m_rows.at(row);
    const TRational rate = source.facts ? source.facts->source.frameRate : TRational{};
    const int64_t durationUs = source.facts ? source.facts->durationUs : kNoTimeValue;
    // A whole-file range skips the check, so a cut can be removed even from a row whose rate and
    // duration are unknown. Any other range must pass before the row is changed.
    if (!cut.whole()) {
        const CheckedCut checked = checkCut(cut, rate, durationUs);
        if (!checked.cut) return checked.error;
    }
    m_rows.setCut(row, cut);
    if (source.facts) m_rows.setCell(row, cellDuration, cutDurationText(cut, rate, durationUs));
    return {};
}

void ConvertController::showOwnSettings(int row)
{
    const SourceRow& source = m_rows.at(row);
    if (!source.own) return;
    if (source.facts) m_rows.setCell(row, cellOutput, source.own->state.currentOutputFormat);
    // Compared with the window's current settings, so the text goes stale whenever those change;
    // showOwnSettingsInRows() rebuilds it then.
    QStringList lines = differencesOf(source.own->state, m_state);
    if (source.own->loudness != m_settings.loudness)
        lines << QStringLiteral("Normalize loudness: ") +
                     loudnessListItems().value(loudnessListIndex(source.own->loudness));
    const QString head = lines.isEmpty() ? QStringLiteral("Settings of its own, the same as the window's now")
                                         : QStringLiteral("Settings of its own:");
    m_rows.setToolTip(row, cellOutput, (QStringList{head} + lines).join(u'\n'));
}

void ConvertController::showOwnSettingsInRows()
{
    for (int row = 0; row < rowCount(); ++row)
        if (m_rows.at(row).own) showOwnSettings(row);
}

// ---- the run ----

std::optional<StartRefusal> checkBeforeRun(int rowCount, const QByteArray& outputFolder)
{
    // Checked before the folder, so with no rows and no folder the user is first asked for files,
    // and asksForFolder stays false.
    if (rowCount == 0) return StartRefusal{QStringLiteral("Please Add Files To Convert!")};
    if (outputFolder.isEmpty()) return StartRefusal{QStringLiteral("Please select an output folder!"), true};
    // the folder's own name: blanks at either end are part of it
    const PathKind folderKind = pathKind(outputFolder);
    if (folderKind != PathKind::Folder)
        return StartRefusal{QStringLiteral("The output folder \"") + displayPath(outputFolder) +
                                (folderKind == PathKind::File
                                     ? QStringLiteral("\"\n\ris a file, not a folder!\n\r")
                                     : QStringLiteral("\"\n\rdoes not exist or has been deleted!\n\r")) +
                                QStringLiteral("Please choose a new output folder."),
                            true};
    return std::nullopt;
}

std::optional<StartRefusal> ConvertController::start()
{
    // The refusal has an empty message, so a caller cannot rely on there being text to show. It
    // comes before the cells are cleared, unlike the refusals further down.
    if (m_adding) return StartRefusal{};
    for (int row = 0; row < rowCount(); ++row) {
        m_rows.setCell(row, cellProgress, QString());
        m_rows.setCell(row, cellFrames, QString());
    }
    if (std::optional<StartRefusal> refusal = checkBeforeRun(rowCount(), m_settings.outputFolder)) return refusal;
    // queueTimer() hands the timer out, so its interval may have been altered; each run starts at
    // 50 ms again.
    m_timer->setInterval(kQueueTickMs);
    m_run.begin();
    // Set before the first row is taken up: if that call already ended the run, a later
    // setRunning(true) would leave the controller marked as running.
    setRunning(true);
    m_run.ConvertNextItem();
    return std::nullopt;
}

void ConvertController::setRunning(bool running)
{
    // Listeners hear only real changes, so stop() on a run that has already ended sends nothing.
    if (m_running == running) return;
    m_running = running;
    emit runningChanged(running);
}

void ConvertController::stop(bool confirmedWhileConverting)
{
    m_run.stop(confirmedWhileConverting);
    setRunning(false);
}

void ConvertController::stopForExit()
{
    // Unlike stop(), this leaves m_running alone and sends no runningChanged.
    m_run.stopForExit();
    // a component no run has used yet may still be busy
    if (m_encoder) m_encoder->Stop(true);
}

JobChoices ConvertController::choicesFor(int row) const
{
    // A row that does not exist is no error: the result is then the window's settings without the
    // parts that belong to a row.
    const SourceRow* source = m_rows.contains(row) ? &m_rows.at(row) : nullptr;
    // a row with settings of its own is converted with them
    const RowSettings* own = source && source->own ? &*source->own : nullptr;
    // A row's own settings replace the lists, the format, the volume and the loudness. The output
    // folder, the handling of existing files and the keep options come from the window for every
    // row.
    const SettingsState& state = own ? own->state : m_state;
    JobChoices choices = listChoicesOf(state.lists.outputEntry, [&state](ListId id) {
        const ListModel& list = state.lists[id];
        return ListChoice{list.currentText(), list.index};
    });
    choices.outputFormat = state.currentOutputFormat;
    if (source) choices.rowOutput = source->cells[cellOutput];
    choices.simpleView = state.lists.simpleView;
    choices.volumeLevel = state.volume.level;
    // ifExists is spread over two flags: Overwrite sets this one, Skip sets skipConverted, and any
    // other value leaves both false.
    choices.overwrite = m_settings.ifExists == IfExists::Overwrite;
    choices.outputFolder = displayPath(m_settings.outputFolder);
    choices.loudness = own ? own->loudness : m_settings.loudness;
    // The folder's raw bytes, next to the display text in outputFolder, which is meant for
    // showing.
    choices.outputFolderPath = m_settings.outputFolder;
    choices.skipConverted = m_settings.ifExists == IfExists::Skip;
    choices.keepFolders = m_settings.keepFolders;
    choices.keepDates = m_settings.keepDates;
    if (source) {
        choices.baseFolder = source->baseFolder;
        choices.outputName = source->outputName;
        choices.cut = source->cut;
    }
    return choices;
}

void ConvertController::showRowProgress(int row)
{
    if (row < 0 || row >= rowCount()) return;
    const RowResult result = m_run.result(row);
    // an unknown total shows no percentage
    if (result.percent >= 0) m_rows.setCell(row, cellProgress, QString::number(result.percent) + u'%');
    m_rows.setCell(row, cellFrames, result.frames == -1 ? QStringLiteral(" ") : QString::number(result.frames));
}

void ConvertController::showRowEnded(int row)
{
    if (row < 0 || row >= rowCount()) return;
    const RowResult result = m_run.result(row);
    m_rows.setCell(row, cellProgress, statusText(result.outcome));
    // why it did not convert, or what a converted row did other than asked
    m_rows.setToolTip(row, cellProgress, result.reason.isEmpty() ? result.note : result.reason);
}

ControlsSnapshot ConvertController::snapshot() const
{
    ControlsSnapshot controls;
    controls.currentOutputFormat = m_state.currentOutputFormat;
    controls.entries = m_state.entries;
    controls.entryIndex = m_state.entryIndex;
    controls.lists = m_state.lists;
    controls.trackBar1 = m_state.volume.advanced;
    controls.trackBar2 = m_state.volume.simple;
    controls.labelVolume = m_state.volume.advancedLabel;
    controls.labelTrackBar2 = m_state.volume.simpleLabel;
    controls.volumeLevel = m_state.volume.level;
    for (int index = 0; index < rowCount(); ++index) {
        const SourceRow& row = m_rows.at(index);
        // Rows are copied by value, so the snapshot stays as it is when the list changes later.
        // The copy leaves out a row's own settings, cut and tooltips.
        controls.rows.push_back({row.caption, row.checked, row.path, row.baseFolder, row.cells});
    }
    controls.overwrite = m_settings.ifExists == IfExists::Overwrite;
    controls.skipConverted = m_settings.ifExists == IfExists::Skip;
    controls.keepFolders = m_settings.keepFolders;
    controls.keepDates = m_settings.keepDates;
    controls.filesAtOnce = m_settings.filesAtOnce;
    controls.loudness = m_settings.loudness;
    controls.outputFolder = m_settings.outputFolder;
    return controls;
}

}  // namespace convert
