// The main window. Its handlers are implemented next to the concern they
// belong to:
//   app/MainWindow.cpp       construction, layout, start-up, close
//   app/BusyState.cpp        LockCommands / UnlockCommands
//   app/HelpCommands.cpp     help, web site, About, options dialog, browse
//   filelist/ListCommands.cpp, filelist/AddFiles.cpp
//   profiles/*.cpp           catalogue, presets, simple view, codec rule
//   convert/*.cpp            queue, job builder, extraction, naming
//   preview/*.cpp            preview playback, volume sliders
//   app/Settings.cpp, app/SleepInhibitor.cpp
// Every subsystem keeps its own members in its own marked section below.
#pragma once

#include "app/AppContext.h"
#include "engine/EngineTypes.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QAction;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QShowEvent;
class QSlider;
class QTimer;
class QToolButton;

class FileListView;
class PreviewPanel;
class TFFDecoder;
class TFFEncoder;
class TFFPlayer;
class TForm4;
class TFormAbout;
class SleepInhibitor;

// The engine options of one job and the volume later jobs use.
struct TJobParameters {
    TOutputOptions Options;
    int VolumeLevel = 255;
};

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
    QToolButton* SpeedButtonPLAY = nullptr;
    QToolButton* SpeedButtonPAUSE = nullptr;
    QToolButton* SpeedButtonSTOP = nullptr;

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
    bool AddFileInProgress = false;
    bool ThisIsTheLastItem = false;
    bool NoMoreFilesToConvert = false;
    int ListviewItem = 0;
    int KountAgain = 0;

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

    // ---- filelist: list commands (filelist/ListCommands.cpp) ----
    void DeleteSelectedItem1Click();
    void ClearAllItems1Click();
    void CheckAllItems1Click();
    void UncheckAllItems1Click();

    // ---- filelist: adding files (filelist/AddFiles.cpp) ----
    void ButtonAddFileClick();
    void AddFiles1Click();
    void BMDThread1Start();
    // The add procedure's loop over chosen files (also used by drops).
    void AddChosenFiles(const QStringList& files);
    bool BMDThread1Running = false;

    // ---- profiles: catalogue (profiles/Catalogue.cpp) ----
    void FillOutputFormatList();
    void ApplyOutputFormatPresets();
    void ComboOutputFormatChange();
    void ComboOutputFormatDropDown();
    int LastOutputFormatIndex = 0;

    // ---- profiles: presets (profiles/Presets.cpp) ----
    void FillStandardLists();
    void Preset3GP();
    void Preset3G2();
    void PresetASF();
    void PresetAVI();
    void PresetDVD();
    void PresetFlash();
    void PresetMOV();
    void PresetMP4();
    void PresetMPEG();
    void PresetRM();
    void PresetSVCD();
    void PresetVCD();
    void PresetWMV();
    void PresetAAC();
    void PresetAU();
    void PresetM4A();
    void PresetMPEGAudio(const QString& codec);
    void PresetOGG();
    void PresetRA();
    void PresetWAV();
    void PresetWMA();
    void PresetiPad();
    void PresetiPadMini();
    void PresetiPhone();
    void PresetiPhoneTV();
    void PresetiPod();
    void PresetiPodNano();
    void PresetiPodTouch();
    void PresetiPodTV();
    void PresetAppleTV();
    void PresetAndroid();
    void PresetSamsungGalaxy();
    void PresetKindleFire();
    void PresetBlackBerry();
    void PresetSmartPhone();
    void PresetPSP();
    void PresetPS3();
    void PresetArchosAV700();
    void PresetZune();

    // ---- profiles: simple view and codec rule (profiles/SimpleView.cpp, profiles/CodecRules.cpp) ----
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

    // ---- preview: volume (preview/Volume.cpp) ----
    void TrackBar1Change();
    void TrackBar2Change();

    // ---- convert (convert/*.cpp) ----
    void ButtonConvertClick();
    void Convert1Click();
    void ButtonStopConvertClick();
    void ButtonStopSmallClick();
    void TimerConvertAgainTimer();
    void ConvertAgain();
    void FFVCLProgress(QObject* sender, const TProgressInfo& info);
    void FFVCLTerminate(QObject* sender, const TTerminateInfo& info);
    void ConvertNextItem();
    void ExtractProfileParameters(int row);
    void ExtractListParameters();
    bool ConversionRunning = false;
    bool StoppedByUser = false;
    TJobParameters JobParameters;
    int CurrentTaskIndex = -1;       // task of the row being converted
    QString CurrentOutputPath;       // output path of the row being converted
    QStringList RowOutputPaths;      // per row: the path its job wrote (batch report)

    // ---- preview: playback (preview/Preview.cpp) ----
    void SpeedButtonPLAYClick();
    void SpeedButtonPAUSEClick();
    void SpeedButtonSTOPClick();
    void PlayThisVideo1Click();
    void StopPlaying1Click();
    void Player1State(QObject* sender, TPlayState state);
    bool PreviewPlaying = false;
    bool PreviewPaused = false;
    // Stops the preview before the window's child widgets are destroyed (members
    // go before the base classes): the player's threads paint into PanelPlay.
    struct PreviewShutdown {
        TForm1* form;
        ~PreviewShutdown();
    } m_previewShutdown{this};

    // ---- desktop: drops and sleep inhibition (app/DesktopIntegration.cpp) ----
    void AddDroppedPaths(const QStringList& paths);
    void setSleepInhibited(bool inhibited);
    SleepInhibitor* m_sleepInhibitor = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void connectHandlers();

    AppContext m_context;
    bool m_terminateRequested = false;
    bool m_shownOnce = false;
};

// Parses "W x H (name)" list texts into "WxH".
QString ParseFrameSize(const QString& text);
// Output naming without overwrite: base + ext, else base-1 + ext, base-2 + ext ...
QString MakeOutputFileName(const QString& path, const QString& extension);
// Font rule for the three windows.
void ApplyModernFont(QWidget* form);
