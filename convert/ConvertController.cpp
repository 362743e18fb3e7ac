#include "convert/ConvertController.h"

#include "convert/ConversionQueue.h"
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
constexpr int kSliderMiddle = 5;
constexpr int kSliderMost = 10;
}  // namespace

// What the run reads of the controller: its rows, its components and its
// queue timer.
class ConvertController::Link final : public RunRows, public RunEngine, public RunTicker {
public:
    explicit Link(ConvertController& owner) : m_owner(owner) {}

    int rowCount() const override { return m_owner.rowCount(); }
    bool isChecked(int row) const override { return m_owner.row(row).checked; }
    QByteArray sourcePath(int row) const override { return m_owner.row(row).path; }
    std::optional<SourceFacts> keptFacts(int row) const override { return m_owner.row(row).facts; }
    JobChoices choicesFor(int row) const override { return m_owner.choicesFor(row); }
    bool addInProgress() const override { return m_owner.m_adding; }

    TFFEncoder* encoder(int slot) override
    {
        if (slot == 0) return m_owner.m_encoder;
        // rows beside the first get components of their own
        auto* encoder = new TFFEncoder(&m_owner);
        encoder->LoadAVLib(m_owner.m_programFolder);
        return encoder;
    }
    bool loadProber() override { return m_owner.m_decoder->LoadAVLib(m_owner.m_programFolder); }
    bool probe(const QByteArray& path, ProbedSource& source) override
    {
        TFFDecoder& decoder = *m_owner.m_decoder;
        if (!decoder.LoadFile(path, QString())) return false;
        TVideoStreamInfo video;
        decoder.ReadVideoStreamInfo(decoder.FirstVideoStreamIndex(), video);
        source.probed = true;
        source.width = video.Width;
        source.height = video.Height;
        source.hasAudio = decoder.FirstAudioStreamIndex() != -1;
        source.frameRate = video.FrameRate;
        TFileStreamInfo file;
        if (decoder.GetFileStreamInfo(file)) source.durationUs = file.Duration;
        return true;
    }
    MediaFacts mediaFacts(const QByteArray& path) override { return readMediaFacts(*m_owner.m_decoder, path); }
    bool readsToItsEnd(const QByteArray& path, const ExpectedStreams& streams, int64_t sourceDurationUs) override
    {
        return isWholeToItsEnd(*m_owner.m_decoder, path, streams, sourceDurationUs);
    }

    void startTicking() override { m_owner.m_timer.start(); }
    void stopTicking() override { m_owner.m_timer.stop(); }
    bool ticking() const override { return m_owner.m_timer.isActive(); }

private:
    ConvertController& m_owner;
};

ConvertController::ConvertController(QString programFolder, QObject* parent)
    : QObject(parent), m_programFolder(std::move(programFolder)), m_link(std::make_unique<Link>(*this))
{
    m_timer.setInterval(kQueueTickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_run.tick(); });
    m_run.setRows(m_link.get());
    m_run.setEngine(m_link.get());
    m_run.setTicker(m_link.get());
    connect(&m_run, &ConversionRun::rowProgress, this, &ConvertController::showRowProgress);
    connect(&m_run, &ConversionRun::rowEnded, this, &ConvertController::showRowEnded);
    connect(&m_run, &ConversionRun::runEnded, this, [this] {
        const QString line = notConvertedLine(m_run.tally());
        QString text = QStringLiteral("All Conversions Completed");
        if (!line.isEmpty()) text += u'\n' + line;
        setRunning(false);
        emit runCompleted(text);
    });

    connect(&m_run, &ConversionRun::halted, this, &ConvertController::halted);

    // the sliders and lists as a window shows them before its first show
    const preview::VolumeStep step = preview::volumeStep(kSliderMiddle);
    m_volume.advancedLabel = step.label;
    m_volume.level = step.level;
    m_volume.simpleLabel = QStringLiteral("100%");
    m_entries = OutputFormatListItems();
    m_entryIndex = 0;
    m_lists = profiles::startingLists();
    m_lists.outputEntry = m_entries.value(0);
    m_lists.simpleView = false;
}

ConvertController::~ConvertController()
{
    // the run lets go of its components before they go
    m_run.setRows(nullptr);
    m_run.setEngine(nullptr);
    m_run.setTicker(nullptr);
}

bool ConvertController::loadEngine()
{
    if (!m_encoder) m_encoder = new TFFEncoder(this);
    if (!m_encoder->LoadAVLib(m_programFolder)) return false;
    if (!m_decoder) m_decoder = new TFFDecoder(this);
    // what the window's first show does
    chooseEntry(m_entryIndex);
    setSimpleView(m_lists.simpleView);
    return true;
}

// ---- the settings lists ----

void ConvertController::applyRule(const std::function<void(ListState&)>& rule)
{
    rule(m_lists);
    emit listsChanged();
}

void ConvertController::select(ListId list, int index)
{
    if (m_lists[list].index == index) return;
    m_lists[list].select(index);
    emit listsChanged();
}

void ConvertController::selectEntry(int index)
{
    const int selected = index >= 0 && index < m_entries.size() ? index : -1;
    if (selected == m_entryIndex) return;
    m_entryIndex = selected;
    m_lists.outputEntry = m_entries.value(selected);
    emit listsChanged();
}

void ConvertController::setLists(const ListState& lists)
{
    if (m_lists.lists == lists.lists) return;
    m_lists.lists = lists.lists;
    emit listsChanged();
}

void ConvertController::chooseEntry(int index)
{
    if (index < 0 || index >= m_entries.size()) return;
    m_entryIndex = index;
    m_lists.outputEntry = m_entries[index];
    if (m_lists.outputEntry.contains(kOutputFormatSeparatorMark)) {
        m_entryIndex = m_lastEntryIndex;
        m_lists.outputEntry = m_entries.value(m_entryIndex);
        emit listsChanged();
        return;
    }
    if (const TheAVCodec* row = profiles::applyOutputFormatPresets(m_lists)) m_currentOutputFormat = row->OutFormat;
    for (int row = 0; row < rowCount(); ++row) setCell(row, cellOutput, m_currentOutputFormat);
    m_lastEntryIndex = m_entryIndex;
    profiles::refreshSimpleView(m_lists);
    emit listsChanged();
}

void ConvertController::pick(ListId list, int index)
{
    m_lists[list].select(index);
    switch (list) {
    case ListId::VideoCodec: profiles::videoCodecChanged(m_lists); break;
    case ListId::VideoQuality:
    case ListId::AudioQuality: profiles::applyQualityLevels(m_lists); break;
    case ListId::SimpleVideoSize: profiles::followCopy(m_lists, ListId::VideoSize, ListId::SimpleVideoSize); break;
    case ListId::SimpleVideoFramerate:
        profiles::followCopy(m_lists, ListId::VideoFramerate, ListId::SimpleVideoFramerate);
        break;
    case ListId::SimpleAudioChannels:
        profiles::followCopy(m_lists, ListId::AudioChannels, ListId::SimpleAudioChannels);
        break;
    default: break;  // the other lists are read by the job alone
    }
    emit listsChanged();
}

void ConvertController::setSimpleView(bool simple)
{
    m_lists.simpleView = simple;
    if (simple) setSimpleVolume(kSliderMiddle);
    else setAdvancedVolume(kSliderMiddle);
    profiles::viewSwitched(m_lists);
    emit listsChanged();
}

void ConvertController::setAdvancedVolume(int position)
{
    position = std::clamp(position, 0, kSliderMost);
    if (position == m_volume.advanced) return;
    m_volume.advanced = position;
    const preview::VolumeStep step = preview::volumeStep(position);
    m_volume.advancedLabel = step.label;
    m_volume.level = step.level;
    emit volumeChanged();
}

void ConvertController::setSimpleVolume(int position)
{
    position = std::clamp(position, 0, kSliderMost);
    if (position == m_volume.simple) return;
    m_volume.simple = position;
    setAdvancedVolume(preview::advancedPositionFor(position));
    m_volume.simpleLabel = preview::simpleVolumeLabel(position);
    emit volumeChanged();
}

void ConvertController::applyPreset(const PresetChoice& preset)
{
    const int entry = int(m_entries.indexOf(preset.entry));
    if (entry >= 0) chooseEntry(entry);
    setSimpleView(preset.simpleView);
    for (const auto& [list, key] : preset.picks) {
        const int index = m_lists[list].findText(key);
        if (index >= 0) pick(list, index);
    }
    setSimpleVolume(preset.trackBar2);
    setAdvancedVolume(preset.trackBar1);
    m_settings.loudness = preset.loudness;
}

profiles::CopyLocks ConvertController::copyLocks() const
{
    return profiles::copyLocks(m_lists);
}

// ---- the other settings ----

void ConvertController::setSettings(const RunSettings& settings)
{
    m_settings = settings;
    m_run.setFilesAtOnce(settings.filesAtOnce);
    m_run.setCodecThreads(settings.codecThreads);
    m_run.setOutputFile(settings.outputFile);
    m_run.setStaleAfterMinutes(settings.staleAfterMinutes);
    m_run.setSplit(settings.split);
    m_run.setPieceWork(settings.piecesFolder, settings.pieceIndex, settings.pieceCount, settings.joinPieces);
}

// ---- the rows ----

void ConvertController::setCell(int row, int cell, const QString& text)
{
    SourceRow& source = m_rows[size_t(row)];
    source.cells[size_t(cell)] = text;
    // a new status drops the tooltip that explained the old one
    if (cell == cellProgress) source.progressToolTip.clear();
    emit rowChanged(row);
}

void ConvertController::setChecked(int row, bool checked)
{
    if (row < 0 || row >= rowCount()) return;
    m_rows[size_t(row)].checked = checked;
    emit rowChanged(row);
}

QList<int> ConvertController::addFiles(const QList<QByteArray>& paths, const QList<QByteArray>& baseFolders,
                                       bool oneRowPerFile)
{
    const bool wasAdding = m_adding;
    m_adding = true;
    QList<int> added;
    filelist::SameFileGuard sameFile;
    for (const SourceRow& row : m_rows) sameFile.addRow(filelist::fileKeyOf(fileIdentityOf(row.path)));
    ProbePool pool(paths, [folder = m_programFolder]() -> std::unique_ptr<clipvale::engine::Prober> {
        clipvale::engine::Engine* engine = clipvale::engine::loadEngineModule(folder);
        return engine ? engine->createProber() : nullptr;
    });
    const QString outputCell = OutputExtensionFromListText(m_lists.outputEntry);
    ProbedFile probed;
    for (qsizetype index = 0; index < paths.size() && pool.next(probed); ++index) {
        const std::optional<filelist::FileKey> key = filelist::fileKeyOf(probed.facts.identity);
        if (oneRowPerFile && sameFile.refuses(key)) {
            added << -1;
            continue;
        }
        sameFile.addRow(key);
        added << rowCount();
        SourceRow row;
        row.path = probed.path;
        row.caption = displayPath(probed.path);
        row.baseFolder = baseFolders.value(index);
        if (probed.loaded) {
            row.facts = probed.facts;
            row.cells[cellVideoSize] =
                QString::number(probed.video.Width) + QLatin1Char('x') + QString::number(probed.video.Height);
            row.cells[cellFrameRate] = FormatFrameRateText(probed.video.FrameRate);
            if (probed.facts.durationUs >= 0) row.cells[cellDuration] = FormatDurationText(probed.facts.durationUs);
            row.cells[cellOutput] = outputCell;
        } else {
            row.cells[cellProgress] = QStringLiteral("Error");
            row.progressToolTip = probed.error;
        }
        m_rows.push_back(std::move(row));
    }
    while (added.size() < paths.size()) added << -1;
    m_adding = wasAdding;
    emit rowsChanged();
    return added;
}

// ---- the run ----

std::optional<StartRefusal> checkBeforeRun(int rowCount, const QByteArray& outputFolder)
{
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
    if (m_adding) return StartRefusal{};
    for (int row = 0; row < rowCount(); ++row) {
        setCell(row, cellProgress, QString());
        setCell(row, cellFrames, QString());
    }
    if (std::optional<StartRefusal> refusal = checkBeforeRun(rowCount(), m_settings.outputFolder)) return refusal;
    m_timer.setInterval(kQueueTickMs);
    m_run.begin();
    setRunning(true);
    m_run.ConvertNextItem();
    return std::nullopt;
}

void ConvertController::setRunning(bool running)
{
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
    m_run.stopForExit();
    // a component no run has used yet may still be busy
    if (m_encoder) m_encoder->Stop(true);
}

JobChoices ConvertController::choicesFor(int row) const
{
    JobChoices choices = listChoicesOf(m_lists.outputEntry, [this](ListId id) {
        const ListModel& list = m_lists[id];
        return ListChoice{list.currentText(), list.index};
    });
    choices.outputFormat = m_currentOutputFormat;
    const bool known = row >= 0 && row < rowCount();
    if (known) choices.rowOutput = m_rows[size_t(row)].cells[cellOutput];
    choices.simpleView = m_lists.simpleView;
    choices.volumeLevel = m_volume.level;
    choices.overwrite = m_settings.ifExists == IfExists::Overwrite;
    choices.outputFolder = displayPath(m_settings.outputFolder);
    choices.loudness = m_settings.loudness;
    choices.outputFolderPath = m_settings.outputFolder;
    choices.skipConverted = m_settings.ifExists == IfExists::Skip;
    choices.keepFolders = m_settings.keepFolders;
    choices.keepDates = m_settings.keepDates;
    if (known) choices.baseFolder = m_rows[size_t(row)].baseFolder;
    return choices;
}

void ConvertController::showRowProgress(int row)
{
    if (row < 0 || row >= rowCount()) return;
    const RowResult result = m_run.result(row);
    // an unknown total shows no percentage
    if (result.percent >= 0) setCell(row, cellProgress, QString::number(result.percent) + u'%');
    setCell(row, cellFrames, result.frames == -1 ? QStringLiteral(" ") : QString::number(result.frames));
}

void ConvertController::showRowEnded(int row)
{
    if (row < 0 || row >= rowCount()) return;
    const RowResult result = m_run.result(row);
    setCell(row, cellProgress, statusText(result.outcome));
    // why it did not convert, or what a converted row did other than asked
    m_rows[size_t(row)].progressToolTip = result.reason.isEmpty() ? result.note : result.reason;
    emit rowChanged(row);
}

ControlsSnapshot ConvertController::snapshot() const
{
    ControlsSnapshot controls;
    controls.currentOutputFormat = m_currentOutputFormat;
    controls.entries = m_entries;
    controls.entryIndex = m_entryIndex;
    controls.lists = m_lists;
    controls.trackBar1 = m_volume.advanced;
    controls.trackBar2 = m_volume.simple;
    controls.labelVolume = m_volume.advancedLabel;
    controls.labelTrackBar2 = m_volume.simpleLabel;
    controls.volumeLevel = m_volume.level;
    for (const SourceRow& row : m_rows)
        controls.rows.push_back({row.caption, row.checked, row.path, row.baseFolder, row.cells});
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
