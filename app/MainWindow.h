// The main window. Its handlers are implemented next to the concern they
// belong to:
//   app/MainWindow.cpp       construction, layout, start-up, close
//   app/BusyState.cpp        LockCommands / UnlockCommands
//   app/HelpCommands.cpp     help, web site, About, options dialog, browse
//   app/FileCommands.cpp     adding files, the list commands
//   app/ProfileCommands.cpp  catalogue, presets, simple view, codec rule
//   app/ConvertCommands.cpp  the queue, one row's job, the engine's notices
//   app/PreviewCommands.cpp  preview playback, volume sliders
//   app/Settings.cpp, app/DesktopIntegration.cpp
// The handlers own the widgets. The settings lists, the entry, the view and
// the volume sliders are the conversion controller's (convert/ConvertController,
// the same model the batch mode drives): a handler hands it the user's pick
// and the widgets show what it holds. The rules live in the subsystem folders
// as plain values and functions (profiles/, convert/, filelist/, preview/),
// which know nothing of this window.
// Every subsystem keeps its own members in its own marked section below.
#pragma once

#include "app/AppContext.h"
#include "app/EndOfRun.h"
#include "convert/ConversionRun.h"
#include "convert/ConvertController.h"
#include "convert/JobOptions.h"
#include "convert/RunEstimate.h"
#include "convert/RunSafety.h"
#include "engine/EngineTypes.h"
#include "filelist/ListKeeper.h"
#include "profiles/ListState.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QScrollArea;
class QShowEvent;
class QSlider;
class QTimer;
class QToolButton;

class FileListView;
class PositionSlider;
class PreviewPanel;
class TFFDecoder;
class TFFEncoder;
class TFFPlayer;
class TForm4;
class TFormAbout;
class SleepInhibitor;
class RunNotifier;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(const AppContext& context, QWidget* parent = nullptr);
    ~TForm1() override;

    const AppContext& context() const { return m_context; }
    DialogLayer& dialogs() const { return *m_context.dialogs; }
    // FormCreate asked the application to end (engine missing).
    bool terminateRequested() const { return m_terminateRequested; }

    // ---- controls (app/MainWindow.cpp creates them) ----
    QFrame* Panel1 = nullptr;
    QToolButton* ButtonAddFile = nullptr;
    QToolButton* ButtonRemove = nullptr;
    QToolButton* ButtonClear = nullptr;
    QToolButton* ButtonStopConvert = nullptr;
    QToolButton* ButtonConvert = nullptr;

    QFrame* Panel2 = nullptr;
    QLineEdit* EditOutputFolder = nullptr;
    QToolButton* ButtonBrowseForFolder = nullptr;
    QComboBox* ComboOutputFormat = nullptr;

    QFrame* Panel6 = nullptr;
    FileListView* ListView1 = nullptr;
    QMenu* PopupListView1 = nullptr;
    QAction* CheckAllItems1 = nullptr;
    QAction* UncheckAllItems1 = nullptr;
    QAction* DeleteSelectedItem1 = nullptr;
    QAction* ClearAllItems1 = nullptr;
    QAction* PlayThisVideo1 = nullptr;
    QAction* StopPlaying1 = nullptr;
    bool PopupAutoOpen = true;  // the pop-up opens on a right click

    QFrame* Panel7 = nullptr;
    QGroupBox* GroupBox1 = nullptr;  // advanced video
    QComboBox* ComboVideoCodec = nullptr;
    QComboBox* ComboVideoSize = nullptr;
    QComboBox* ComboVideoBitrate = nullptr;
    QComboBox* ComboVideoFramerate = nullptr;
    QGroupBox* GroupBox2 = nullptr;  // advanced audio
    QComboBox* ComboAudioCodec = nullptr;
    QComboBox* ComboAudioBitrate = nullptr;
    QComboBox* ComboAudioChannels = nullptr;
    QComboBox* ComboSamplingRate = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* LabelVolume = nullptr;
    QGroupBox* GroupBox3 = nullptr;  // simple video
    QComboBox* ComboBoxVideoQuality = nullptr;
    QComboBox* ComboBoxVideoSize = nullptr;
    QComboBox* ComboBoxVideoFramerate = nullptr;
    QGroupBox* GroupBox4 = nullptr;  // simple audio
    QComboBox* ComboBoxAudioQuality = nullptr;
    QComboBox* ComboBoxAudioChannels = nullptr;
    QSlider* TrackBar2 = nullptr;
    QLabel* LabelTrackBar2 = nullptr;
    QGroupBox* GroupBox3AspectRatio = nullptr;  // general, beyond the right edge
    QComboBox* ComboLetterBox = nullptr;
    QComboBox* ComboAspectRatio = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QToolButton* ButtonStopSmall = nullptr;
    QFrame* Panel8 = nullptr;
    PreviewPanel* PanelPlay = nullptr;
    QWidget* PanelPosition = nullptr;  // the slider and the time under the picture
    PositionSlider* TrackBarPosition = nullptr;
    QLabel* LabelPosition = nullptr;
    QToolButton* SpeedButtonPLAY = nullptr;
    QToolButton* SpeedButtonPAUSE = nullptr;
    QToolButton* SpeedButtonSTOP = nullptr;
    QToolButton* SpeedButtonSETSTART = nullptr;
    QToolButton* SpeedButtonSETEND = nullptr;
    QToolButton* SpeedButtonCLEARCUT = nullptr;

    // status bar: three panels (150, 300, 50)
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
    QString statusPanelText(int index) const;
    void setStatusPanelText(int index, const QString& text);

    // main menu
    QMenu* MenuFile = nullptr;
    QMenu* MenuOptions = nullptr;
    QMenu* MenuView = nullptr;
    QMenu* MenuHelp = nullptr;
    QAction* AddFiles1 = nullptr;
    QAction* Convert1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* SetGeneralOptions1 = nullptr;
    QAction* UseSimpleView1 = nullptr;
    QAction* UseAdvanceView2 = nullptr;
    QAction* OpenHelpFile1 = nullptr;
    QAction* VisitOurWebsite1 = nullptr;
    QAction* About1 = nullptr;

    // non-visual components
    QTimer* TimerConvertAgain = nullptr;
    TFFEncoder* FFVCL = nullptr;
    TFFDecoder* FFDecoder = nullptr;
    TFFPlayer* Player1 = nullptr;

    // the other two windows, created after this one
    TForm4* Form4 = nullptr;
    TFormAbout* FormAbout = nullptr;

    // ---- public fields ----
    QString CurrentOutputFormat;
    // The controller's conversion run; the window shows what it reports.
    // Its state machine's fields (KountAgain, ListviewItem, ...) are queue.state's.
    convert::ConversionRun& run() { return m_controller->run(); }
    const convert::ConversionRun& run() const { return m_controller->run(); }

    // ---- app: start-up, close (app/MainWindow.cpp) ----
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void Exit1Click();

    // ---- app: busy state (app/BusyState.cpp) ----
    void LockCommands();
    void UnlockCommands();
    void SetMainMenuLocked(bool locked);
    bool MainMenuLocked = false;

    // ---- app: options, help, About (app/HelpCommands.cpp) ----
    void SetGeneralOptions1Click();
    void ButtonBrowseForFolderClick();
    void OpenHelpFile1Click();
    void VisitOurWebsite1Click();
    void About1Click();
    QString BrowseFolderName = QStringLiteral("Select Output Directory");  // preselected folder
    // Hands target to the desktop; when it has no program for it, the user
    // is told so, with where the target is.
    enum class Target { WebSite, SupportMail, Folder };
    void openOnDesktop(Target kind, const QString& target);

    // ---- filelist: list commands (app/FileCommands.cpp) ----
    void DeleteSelectedItem1Click();
    void ClearAllItems1Click();
    void CheckAllItems1Click();
    void UncheckAllItems1Click();
    // the reason of the selected row's failure, in a message box
    void WhyDidThisFail1Click();
    QAction* WhyDidThisFail1 = nullptr;
    // settings per row: the selected rows keep a copy of the settings, or
    // follow the window's again
    void ApplySettingsToRows1Click();
    void FollowWindowSettings1Click();
    QAction* ApplySettingsToRows1 = nullptr;
    QAction* FollowWindowSettings1 = nullptr;
    // Shift+F10 and the Menu key open the list's pop-up at the current row
    void openListPopupAtCurrentRow();

    // ---- filelist: adding files (app/FileCommands.cpp) ----
    void ButtonAddFileClick();
    void AddFiles1Click();
    void BMDThread1Start();
    // The add procedure's loop over chosen files (also used by drops).
    void AddChosenFiles(const QStringList& files);
    // The same with the paths' bytes: each row keeps exactly what it was given,
    // and the folder it was found below (baseFolders[i]; none when missing).
    // A file already in the list gets no second row (a note in the status
    // bar says so). Returns each file's row, -1 for none.
    QList<int> AddChosenSourceFiles(const QList<QByteArray>& files, const QList<QByteArray>& baseFolders = {});
    bool m_oneRowPerFile = true;  // false: every file given is a row (the batch mode's list)
    bool m_adding = false;         // an add's loop is going on
    bool m_addingStopped = false;  // Stop or Esc asked it to end
    // the Stop buttons and Esc: end an add going on, else stop the run
    void stopCommand();
    bool BMDThread1Running = false;
    // the file chooser opens here
    QString fileChooserFolder() const;
    QString LastAddedFolder;  // folder of the file added last

    // ---- profiles: the lists as a plain model (app/ProfileCommands.cpp) ----
    // The controller holds the lists, the entry, the view and the volume
    // sliders' values and runs their rules; the widgets show what it holds
    // and hand it what the user picks.
    convert::ConvertController& controller() const { return *m_controller; }
    QComboBox* listWidget(ListId id) const;
    ListState listState() const;
    void mirrorListState(const ListState& state);
    // the controller's lists, entry and view into the widgets
    void showLists();
    // the simple or the advanced view's lists, and the view menu's marks
    // (the view is the controller's once the window has shown; before, the
    // menu's mark is what the first show applies)
    void showView(bool simple);
    // the controller's slider positions, labels and volume into the widgets
    void showVolume();
    // Disables what has no say over a copied stream, enables the rest again.
    void applyCopyLocks();
    // reads the lists, runs the rule on them, mirrors the result back
    void applyListRule(const std::function<void(ListState&)>& rule);

    // ---- profiles: catalogue (app/ProfileCommands.cpp) ----
    void FillOutputFormatList();
    void ApplyOutputFormatPresets();
    void ComboOutputFormatChange();
    void ComboOutputFormatDropDown();
    int LastOutputFormatIndex = 0;

    // ---- profiles: presets (app/ProfileCommands.cpp) ----
    void FillStandardLists();

    // ---- profiles: simple view and codec rule (app/ProfileCommands.cpp) ----
    void AdvanceSimpleSettings();
    void UseSimpleView1Click();
    void UseAdvanceView2Click();
    void FillQualityLists();
    void RefreshSimpleView();
    void ComboBoxVideoQualityChange();
    void ComboBoxAudioQualityChange();
    void ApplyQualityLevels();
    void ComboBoxVideoSizeChange();
    void ComboBoxVideoFramerateChange();
    void ComboBoxAudioChannelsChange();
    void ComboVideoCodecChange();

    // ---- preview: volume (app/PreviewCommands.cpp) ----
    void TrackBar1Change();
    void TrackBar2Change();

    // ---- convert (app/ConvertCommands.cpp) ----
    void ButtonConvertClick();
    void Convert1Click();
    void ButtonStopConvertClick();
    void ButtonStopSmallClick();
    void TimerConvertAgainTimer();
    void ConvertAgain();
    void FFVCLProgress(QObject* sender, const TProgressInfo& info);
    void FFVCLTerminate(QObject* sender, const TTerminateInfo& info);
    void ConvertNextItem();
    // every choice a job of that row depends on, the options dialog's as it stands
    convert::JobChoices collectJobChoices(int row);
    // The options dialog and the output folder as the run's settings, and
    // handed to the controller (whenever they change and before a run).
    convert::RunSettings runSettings() const;
    void takeRunSettings();
    // The output folder as the file system spells it: the bytes it was set
    // with (a name that is not UTF-8 survives), unless the shown text has
    // changed since.
    QByteArray outputFolderPath() const;
    void setOutputFolderPath(const QByteArray& folder);
    TJobParameters JobParameters;
    // per row of the run: the path its job wrote, empty when none
    QStringList RowOutputPaths() const;
    QList<QByteArray> RowOutputFiles() const;  // the same as the file system's bytes
    // The run's notices shown in the row's cells, the bar and the status bar.
    void showRowProgress(int row);
    void showRowEnded(int row);
    // The run went through every row: the completion box says `text`.
    void runCompleted(const QString& text);
    // A row's status word, and why in the cell's tooltip.
    void endRowWithReason(int row, const QString& status, const QString& reason);
    // The process is about to end (a signal, the session, quitting): the
    // engine stops, so its temporary file is removed. No message, no settings.
    void StopForExit();
    // The desktop session ends: a running conversion stops as "Stop" would,
    // without asking, so the window may close.
    void SessionEnding();

    // ---- preview: playback (app/PreviewCommands.cpp) ----
    void SpeedButtonPLAYClick();
    void SpeedButtonPAUSEClick();
    void SpeedButtonSTOPClick();
    void PlayThisVideo1Click();
    void StopPlaying1Click();
    void Player1State(QObject* sender, TPlayState state);
    bool PreviewPlaying = false;
    bool PreviewPaused = false;
    // the position slider's seeks, and the picture steps (Left, Right)
    void previewSeek(int64_t timeUs);
    void previewStep(bool forward);
    // "Set Start", "Set End", "Clear Cut" and the keys I and O: the panel
    // hands out the marks at the picture shown
    void SpeedButtonSETSTARTClick();
    void SpeedButtonSETENDClick();
    void SpeedButtonCLEARCUTClick();
    // The row in the preview takes its marks here; nothing keeps them yet.
    void previewCutStartMarked(int64_t timeUs);
    void previewCutEndMarked(int64_t timeUs);
    void previewCutCleared();
    // The row whose file the preview shows (its cut is what the marks set);
    // -1 none.
    int previewRow() const { return m_previewRow; }
    void setPreviewRowCut(const convert::CutRange& cut);
    void showPreviewCut();
    void followPreviewRow();
    int m_previewRow = -1;
    // the list's pop-up: the preview's cut marks for its row
    QAction* SetCutStart1 = nullptr;
    QAction* SetCutEnd1 = nullptr;
    QAction* ClearCut1 = nullptr;
    // Stops the preview before the window's child widgets are destroyed (members
    // go before the base classes): the player's threads paint into PanelPlay.
    struct PreviewShutdown {
        TForm1* form;
        ~PreviewShutdown();
    } m_previewShutdown{this};

    // ---- desktop: drops and sleep inhibition (app/DesktopIntegration.cpp) ----
    void AddDroppedPaths(const QStringList& paths);
    void AddDroppedSourcePaths(const QList<QByteArray>& paths);
    void setSleepInhibited(bool inhibited);
    SleepInhibitor* m_sleepInhibitor = nullptr;

    // ---- app: run progress and the end-of-run notice (app/RunProgress.cpp) ----
    void setUpRunProgress();
    void runProgressStarted();  // the run has locked the commands
    void onRunProgress();
    // The run is over, completed or stopped: the bar drops its text and a user
    // in another window gets a desktop notification.
    void runFinished(bool stopped);
    void OpenOutputFolder1Click();
    QAction* OpenOutputFolder1 = nullptr;
    bool m_runInProgress = false;
    RunNotifier* m_runNotifier = nullptr;

    // ---- app: the list kept on disk, the end of a run (app/LibrarySession.cpp) ----
    // First show: takes the list's lock and offers a leftover list back.
    void startListKeeping();
    void restoreKeptRows(const QList<KeptRow>& rows);
    // Then the paths given on the command line are added, after the rows
    // offered back (both stay, and both are kept).
    void addPathsAtStart();
    QList<QByteArray> m_pathsAtStart;
    QList<KeptRow> keptRows() const;
    void scheduleListWrite();
    void writeKeptList();
    // The program ends normally (close button, Ctrl+Q, File > Exit).
    void endListKeeping();
    // A run ended that the user did not stop: the chosen end-of-run action.
    // True when it counts down, in a box that carries endMessage in place
    // of the completion box.
    bool startEndOfRunAction(const QString& endMessage);
    void endOfRunExpired(EndOfRunChoice choice);
    PowerRequest* powerRequest();
    std::unique_ptr<ListKeeper> m_listKeeper;  // set while this instance keeps the list
    bool m_listWritePending = false;
    QPointer<EndOfRunCountdown> m_endOfRunCountdown;
    PowerRequest* m_powerRequest = nullptr;

    // ---- app: statuses that stay true (app/RowStatus.cpp) ----
    void setUpRowStatus();  // at the first show
    void scheduleResultCheck();
    // rows whose result was made with other settings than now lose it
    void clearOutdatedResults();
    // status, its reason and the frame count
    void clearRowStatus(int row);
    // before files are added: every status but the "Error" of a file still unreadable
    void clearStatusesForAdd();
    bool m_resultCheckPending = false;

    // ---- app: keyboard and screen readers (app/KeyboardAccess.cpp) ----
    void setUpKeyboardAccess();
    // every shortcut does nothing while its command is locked
    void updateShortcutLocks();
    QAction* StopConvertKey = nullptr;       // Esc while converting
    QAction* PreviewPlayPauseKey = nullptr;  // Ctrl+P and the media keys
    QAction* CloseWindowKey = nullptr;       // Ctrl+Q: as the close button
    QAction* ListPopupKey = nullptr;         // Shift+F10 on the list (the Menu key is the platform's)
    // while the picture or its position slider has the keyboard
    QAction* PreviewStepBackKey = nullptr;     // Left
    QAction* PreviewStepForwardKey = nullptr;  // Right
    QAction* PreviewSetStartKey = nullptr;     // I
    QAction* PreviewSetEndKey = nullptr;       // O

    // ---- app: presets and the run as a command line (app/PresetCommands.cpp) ----
    void setUpPresetCommands();
    void FillPresetsMenu();  // one item per saved preset, in name order
    void SaveCurrentSettingsAs1Click();
    void PresetItemClick(const QString& name);
    void ManagePresets1Click();
    void CopyAsCommandLine1Click();
    QMenu* MenuPresets = nullptr;
    QAction* SaveCurrentSettingsAs1 = nullptr;
    QAction* ManagePresets1 = nullptr;
    QAction* CopyAsCommandLine1 = nullptr;

    // ---- app: a screen too small for the window (app/ScreenFit.cpp) ----
    // Where the window with its frame does not fit the screen's available
    // area, its content scrolls inside the largest window that does.
    void fitToScreen();
    QScrollArea* m_fitScroll = nullptr;  // set once the content scrolls
    QSize m_fullClientSize;                    // the fixed size the window wants

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    convert::ConvertController* m_controller = nullptr;  // owned as a child
    bool m_showingControllerState = false;               // widgets being set from the controller
    QByteArray m_outputFolderBytes;  // see outputFolderPath()
    void buildControls();
    void connectHandlers();
    void setUpRun();

    AppContext m_context;
    bool m_terminateRequested = false;
    bool m_shownOnce = false;
};

// Font rule for the three windows.
void ApplyModernFont(QWidget* form);
