// Placeholder construction: every control exists, nothing is laid out yet.
#include "app/MainWindow.h"

#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "preview/PreviewPanel.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

TForm1::TForm1(const AppContext& context, QWidget* parent) : QMainWindow(parent), m_context(context)
{
    buildControls();
    connectHandlers();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::buildControls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    Panel1 = new QFrame(central);
    ButtonAddFile = new QToolButton(Panel1);
    ButtonRemove = new QToolButton(Panel1);
    ButtonClear = new QToolButton(Panel1);
    ButtonStopConvert = new QToolButton(Panel1);
    ButtonConvert = new QToolButton(Panel1);
    Panel2 = new QFrame(central);
    EditOutputFolder = new QLineEdit(Panel2);
    ButtonBrowseForFolder = new QToolButton(Panel2);
    ComboOutputFormat = new QComboBox(Panel2);
    Panel6 = new QFrame(central);
    ListView1 = new FileListView(Panel6);
    PopupListView1 = new QMenu(this);
    CheckAllItems1 = PopupListView1->addAction("Check All Items");
    UncheckAllItems1 = PopupListView1->addAction("Uncheck All Items");
    DeleteSelectedItem1 = PopupListView1->addAction("Remove Selected Item");
    ClearAllItems1 = PopupListView1->addAction("Clear All Items");
    PlayThisVideo1 = PopupListView1->addAction("Play This Video");
    StopPlaying1 = PopupListView1->addAction("Stop Playing");
    Panel7 = new QFrame(central);
    GroupBox1 = new QGroupBox(Panel7);
    ComboVideoCodec = new QComboBox(GroupBox1);
    ComboVideoSize = new QComboBox(GroupBox1);
    ComboVideoBitrate = new QComboBox(GroupBox1);
    ComboVideoFramerate = new QComboBox(GroupBox1);
    GroupBox2 = new QGroupBox(Panel7);
    ComboAudioCodec = new QComboBox(GroupBox2);
    ComboAudioBitrate = new QComboBox(GroupBox2);
    ComboAudioChannels = new QComboBox(GroupBox2);
    ComboSamplingRate = new QComboBox(GroupBox2);
    TrackBar1 = new QSlider(Qt::Vertical, GroupBox2);
    TrackBar1->setRange(0, 10);
    TrackBar1->setInvertedAppearance(true);
    LabelVolume = new QLabel("100%", GroupBox2);
    GroupBox3 = new QGroupBox(Panel7);
    ComboBoxVideoQuality = new QComboBox(GroupBox3);
    ComboBoxVideoSize = new QComboBox(GroupBox3);
    ComboBoxVideoFramerate = new QComboBox(GroupBox3);
    GroupBox4 = new QGroupBox(Panel7);
    ComboBoxAudioQuality = new QComboBox(GroupBox4);
    ComboBoxAudioChannels = new QComboBox(GroupBox4);
    TrackBar2 = new QSlider(Qt::Horizontal, GroupBox4);
    TrackBar2->setRange(0, 10);
    TrackBar2->setValue(5);
    LabelTrackBar2 = new QLabel("100%", GroupBox4);
    GroupBox3AspectRatio = new QGroupBox(Panel7);
    ComboLetterBox = new QComboBox(GroupBox3AspectRatio);
    ComboAspectRatio = new QComboBox(GroupBox3AspectRatio);
    ProgressBar1 = new QProgressBar(Panel7);
    ButtonStopSmall = new QToolButton(Panel7);
    Panel8 = new QFrame(Panel7);
    PanelPlay = new PreviewPanel(Panel8);
    SpeedButtonPLAY = new QToolButton(Panel7);
    SpeedButtonPAUSE = new QToolButton(Panel7);
    SpeedButtonSTOP = new QToolButton(Panel7);
    for (auto& panel : StatusPanels) panel = new QLabel(this);
    MenuFile = menuBar()->addMenu("File");
    AddFiles1 = MenuFile->addAction("Add Files");
    Convert1 = MenuFile->addAction("Convert");
    Exit1 = MenuFile->addAction("Exit");
    MenuOptions = menuBar()->addMenu("Options");
    SetGeneralOptions1 = MenuOptions->addAction("Set Options");
    MenuView = menuBar()->addMenu("View");
    UseSimpleView1 = MenuView->addAction("Use Simple Video and Audio Settings View");
    UseAdvanceView2 = MenuView->addAction("Use Advance Video and Audio Settings View");
    UseSimpleView1->setCheckable(true);
    UseAdvanceView2->setCheckable(true);
    UseAdvanceView2->setChecked(true);
    MenuHelp = menuBar()->addMenu("Help");
    OpenHelpFile1 = MenuHelp->addAction("Open Help File");
    VisitOurWebsite1 = MenuHelp->addAction("Visit Larkmoor Website");
    About1 = MenuHelp->addAction("About");
    TimerConvertAgain = new QTimer(this);
    FFVCL = new TFFEncoder(this);
    FFDecoder = new TFFDecoder(this);
    Player1 = new TFFPlayer(this);
}

void TForm1::connectHandlers() {}
void TForm1::FormCreate() {}
void TForm1::FormShow() {}
bool TForm1::FormCloseQuery() { return !ConversionRunning; }
void TForm1::FormClose() {}
void TForm1::Exit1Click() {}
QString TForm1::statusPanelText(int index) const { return StatusPanels[index]->text(); }
void TForm1::setStatusPanelText(int index, const QString& text) { StatusPanels[index]->setText(text); }
void TForm1::showEvent(QShowEvent* event) { QMainWindow::showEvent(event); }
void TForm1::closeEvent(QCloseEvent* event) { QMainWindow::closeEvent(event); }
bool TForm1::eventFilter(QObject* watched, QEvent* event) { return QMainWindow::eventFilter(watched, event); }
void ApplyModernFont(QWidget*) {}
