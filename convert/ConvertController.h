// The conversion as one model, without a window: the settings lists and
// their rules, the run's other settings, the source rows and the run. The
// batch mode drives it directly; a view shows what its signals say and
// calls it for what a user does.
//
// It follows the window's rules exactly: an entry's pick fills the lists as
// the output list's change does, a pick in a list runs that list's rule, a
// view switch and the volume sliders behave as their controls do, and a run
// starts after the same checks, refused with the same words.
//
// Threading: GUI (main) thread only, like the media components it drives;
// their notices arrive through queued signals. A listener may call back into
// the controller (the rows' own listeners: see SourceRows).
#pragma once

#include "convert/ControlsSnapshot.h"
#include "convert/ConversionRun.h"
#include "convert/RunSettings.h"
#include "convert/SettingsState.h"
#include "convert/SourceRows.h"
#include "filelist/ListCells.h"
#include "profiles/ListState.h"
#include "profiles/ProfileRules.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TFFDecoder;
class TFFEncoder;
struct ProbedFile;

namespace convert {

// Why a run did not start, in the words a user is shown.
struct StartRefusal {
    QString message;
    bool asksForFolder = false;  // a folder must be chosen first
};

// A row for a probed file (the window and the batch mode add alike): its
// facts and cells, or an "Error" row with the reason; `outputCell` is the
// chosen entry's extension.
SourceRow sourceRowOf(const ProbedFile& probed, const QByteArray& baseFolder, const QString& outputCell);

// The checks before a run over `rowCount` rows into `outputFolder` (the
// file system's bytes), with the words a user is shown; nothing: it may start.
std::optional<StartRefusal> checkBeforeRun(int rowCount, const QByteArray& outputFolder);

class ConvertController : public QObject {
    Q_OBJECT
public:
    explicit ConvertController(QString programFolder, QObject* parent = nullptr);
    ~ConvertController() override;

    // Binds the media components; false when the engine module is missing.
    // The lists start as the window's do at its first show.
    bool loadEngine();

    // ---- the settings lists ----
    // the controls' settings as one value
    const SettingsState& state() const { return m_state; }
    const ListState& lists() const { return m_state.lists; }
    const QStringList& entries() const { return m_state.entries; }
    int entryIndex() const { return m_state.entryIndex; }
    // the chosen entry's container, e.g. "MP4"
    const QString& currentOutputFormat() const { return m_state.currentOutputFormat; }
    // A pick of an output entry; a separator row goes back to the last entry.
    void chooseEntry(int index);
    // A pick in a settings list, with the rule that list's change runs.
    void pick(ListId list, int index);
    // A selection made from code (a restored setting, a script): no rule runs.
    void select(ListId list, int index);
    void selectEntry(int index);
    // The lists' items and picks replaced as a whole (the entry and the view
    // stay), or changed by a rule run from outside.
    void setLists(const ListState& lists);
    void applyRule(const std::function<void(ListState&)>& rule);
    // The view menu's items: the shown view's slider goes to the middle.
    void setSimpleView(bool simple);
    // What a copied stream leaves without a say (those lists and the volume);
    // a running conversion locks more (see profiles/ExternalLists).
    profiles::CopyLocks copyLocks() const;
    const VolumeSliders& volume() const { return m_state.volume; }
    void setAdvancedVolume(int position);
    void setSimpleVolume(int position);
    // Applies a preset as a user would click it; the caller has checked that
    // it applies as a whole (presetProblems).
    void applyPreset(const PresetChoice& preset);

    // ---- the other settings ----
    const RunSettings& settings() const { return m_settings; }
    void setSettings(const RunSettings& settings);

    // ---- the rows ----
    SourceRows& rows() { return m_rows; }
    const SourceRows& rows() const { return m_rows; }
    int rowCount() const { return m_rows.count(); }
    const SourceRow& row(int index) const { return m_rows.at(index); }
    void setChecked(int row, bool checked) { m_rows.setChecked(row, checked); }
    // Probes the files and appends a row for each, in the order given; a
    // file the engine cannot read gets an "Error" row with the reason.
    // With `oneRowPerFile` a file already listed (by device and inode) is
    // left out. Returns each file's row, -1 for none.
    QList<int> addFiles(const QList<QByteArray>& paths, const QList<QByteArray>& baseFolders, bool oneRowPerFile);
    bool addInProgress() const { return m_adding; }
    // A view adding rows of its own: no row starts meanwhile.
    void setAddInProgress(bool adding) { m_adding = adding; }

    // ---- settings per row ----
    // The window's settings as a row would keep them.
    RowSettings currentRowSettings() const;
    // The rows get a copy of the window's settings as their own; their
    // Output cell shows their entry, its tooltip what differs.
    void giveOwnSettings(const QList<int>& rows);
    // The rows follow the window's settings again.
    void followWindowSettings(const QList<int>& rows);
    // A row's own settings as restored or read from a job; none: the window's.
    void setOwnSettings(int row, const std::optional<RowSettings>& own);
    // The part of the row's file it converts; its Duration cell shows the
    // cut's length. A cut the file cannot give: the reason, and no change.
    QString setCut(int row, const CutRange& cut);

    // ---- the run ----
    // Starts a run over the rows, or says why not.
    std::optional<StartRefusal> start();
    // Stops the run; rows converting end "Abort" when `confirmedWhileConverting`.
    void stop(bool confirmedWhileConverting);
    // The process ends: the run stops and its temporary files go.
    void stopForExit();
    ConversionRun& run() { return m_run; }
    const ConversionRun& run() const { return m_run; }
    // the queue timer is still on: the run goes on
    bool runActive() const { return m_timer->isActive(); }
    // the queue's ticks, for a view that shows or a test that gives them
    QTimer* queueTimer() const { return m_timer; }
    // every choice a job of that row depends on, as they stand now
    JobChoices choicesFor(int row) const;

    // The media components: the first row's transcoder and the prober the
    // run uses for sources whose kept facts no longer hold. Both live as
    // long as the controller; a view may use them between runs.
    TFFEncoder* encoder() const { return m_encoder; }
    TFFDecoder* decoder() const { return m_decoder; }
    // Called with each transcoder made for a row beside the first.
    void setEncoderCreatedForTesting(std::function<void(TFFEncoder*)> created)
    {
        m_encoderCreatedForTesting = std::move(created);
    }

    // What the settings and the rows hold now.
    ControlsSnapshot snapshot() const;

signals:
    // lists, their items or picks, the entry or the view changed, and with
    // them what is locked (copyLocks)
    void listsChanged();
    // a run began (the commands a run locks are locked) or ended
    void runningChanged(bool running);
    void volumeChanged();
    // the run ended by going through every row; the text a user is told
    void runCompleted(const QString& message);
    // the engine cannot be loaded at a row's turn
    void halted(const QString& message);

private:
    class Link;
    void showRowProgress(int row);
    void showRowEnded(int row);
    void setRunning(bool running);
    void showEntryInRows();
    // the Output cell of a row with settings of its own: its entry and what differs
    void showOwnSettings(int row);
    void showOwnSettingsInRows();

    QString m_programFolder;
    SettingsState m_state;
    RunSettings m_settings;
    SourceRows m_rows;
    bool m_adding = false;
    bool m_running = false;  // between a run's start and its end or stop

    TFFEncoder* m_encoder = nullptr;  // the first row's place; owned as a child
    TFFDecoder* m_decoder = nullptr;  // probes for the run; owned as a child
    std::function<void(TFFEncoder*)> m_encoderCreatedForTesting;
    QTimer* m_timer;  // the queue's ticks; owned as a child
    std::unique_ptr<Link> m_link;
    ConversionRun m_run;
};

}  // namespace convert
