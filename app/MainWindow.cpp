// The main window: every control at its place, the wiring of each control to
// its handler, start-up, first show and close.
#include "app/MainWindow.h"

#include "app/AppIcon.h"
#include "app/DialogLayer.h"
#include "app/GlyphIcon.h"
#include "app/OptionsDialog.h"
#include "app/WindowLists.h"
#include "convert/ConvertRules.h"
#include "convert/StatusRules.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "preview/PositionSlider.h"
#include "preview/PreviewPanel.h"
#include "profiles/ProfileRules.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

namespace {

// The output folder's field is disabled (only the folder button sets it),
// yet its path is information: it keeps the palette's normal text colour,
// where a disabled field's grey is barely legible on a dark palette.
class FolderField : public QLineEdit {
public:
    // Runs once here because the first palette is in place before a change event could report it.
    explicit FolderField(QWidget* parent) : QLineEdit(parent) { followPalette(); }

protected:
    // Redoes the colours when the desktop's palette changes while the program runs, for example
    // from light to dark. setPalette itself sends a PaletteChange event to this widget, so without
    // the m_following test followPalette would call itself again through this method.
    void changeEvent(QEvent* event) override
    {
        QLineEdit::changeEvent(event);
        const bool paletteChanged =
            event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
        if (paletteChanged && !m_following) followPalette();
    }

private:
    void followPalette()
    {
        m_following = true;
        // start from what the window would give, not from our own last change
        setPalette(QPalette());
        // With the field's own palette cleared, this is the one inherited from the window or the
        // application. Reading it before the reset would give back the colours copied last time,
        // and a new theme would not reach the disabled field.
        QPalette palette = this->palette();
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::Base})
            palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
        setPalette(palette);
        m_following = false;
    }
    // True just while followPalette makes its own two setPalette calls, so that changeEvent can
    // tell them from a change made outside.
    bool m_following = false;
};

}  // namespace

namespace {

// The client area in pixels without the menu bar, whose height FormCreate adds. The coordinates in
// buildControls are fixed numbers laid out for this size, so a change here means going through
// them as well.
constexpr int kClientWidth = 760;
constexpr int kClientHeight = 513;
constexpr int kStatusBarHeight = 20;
// The three panels take 500 of the 760 pixels and the rest of the bar stays empty. The count of
// three is also written out in the loop of buildControls and in the index checks of
// statusPanelText and setStatusPanelText.
constexpr int kStatusPanelWidths[3] = {150, 300, 50};

// A pick-only list whose closed face ends a text too long for it with an
// ellipsis instead of cutting it off; the drop-down shows texts in full.
class ListBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    // Draws the box in two steps, first the frame with its arrow and then the label, so that the
    // text can be shortened in between.
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // Only the style option's copy of the text is shortened. The item keeps its full text, so
        // currentText() and the drop-down are not affected. The 4 pixels keep the text off the
        // edges of the field.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 4);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

// The output list also reports when its drop-down is about to open.
class DropDownComboBox : public ListBox {
public:
    using ListBox::ListBox;
    // Called before the drop-down opens, so the handler can still change the items that are about
    // to be shown. It may be left empty; connectHandlers sets it for the output format list.
    std::function<void()> onDropDown;
    void showPopup() override
    {
        if (onDropDown) onDropDown();
        QComboBox::showPopup();
    }
};

QIcon themedIcon(const QWidget* widget, const char* themeName, QStyle::StandardPixmap fallback)
{
    // With windowsShown() false the icon stays empty and neither the theme nor the style is asked
    // for one.
    if (!windowsShown()) return QIcon();
    return QIcon::fromTheme(QString::fromLatin1(themeName), widget->style()->standardIcon(fallback));
}

QLabel* addLabel(QWidget* parent, const QString& text, int x, int y, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // No layout sizes these labels, so the label takes its size from its text here. That has to
    // come after the bold font is set, as bold text is wider.
    label->adjustSize();
    label->move(x, y);
    return label;
}

QComboBox* addList(QWidget* parent, int x, int y, int width)
{
    auto* list = new ListBox(parent);
    list->setEditable(false);
    list->setGeometry(x, y, width, 21);
    return list;
}

QFrame* addSeparator(QWidget* parent, int x, int y, int height)
{
    auto* line = new QFrame(parent);
    line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    line->setLineWidth(1);
    line->setGeometry(x, y, 2, height);
    return line;
}

QFrame* addPanel(QWidget* parent, int shape, int shadow, int lineWidth)
{
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(shape | shadow);
    panel->setLineWidth(lineWidth);
    return panel;
}

// Replaces whatever the list held. A selection set from code does not send activated, so the
// handlers connected through pick in connectHandlers do not run for it; currentIndexChanged is
// sent all the same.
void fill(QComboBox* list, const QStringList& items, int selected)
{
    list->clear();
    list->addItems(items);
    list->setCurrentIndex(selected);
}

}  // namespace

// The order matters. buildControls takes the rows, the timer and the encoder from the controller,
// so that exists first. connectHandlers and setUpKeyboardAccess use the controls and actions
// through their pointers, so these come after buildControls. FormCreate is last because it sets
// values and fills lists whose handlers should be connected by then.
TForm1::TForm1(const AppContext& context, QWidget* parent) : QMainWindow(parent), m_context(context)
{
    m_controller = new convert::ConvertController(m_context.programFolder, this);
    buildControls();
    connectHandlers();
    setUpRun();
    setUpRunProgress();
    setUpKeyboardAccess();
    setUpPresetCommands();
    FormCreate();
}



// Creates the controls at fixed pixel positions and connects none of them to a handler, so the
// starting values set here call no code of the window. The tables near the end, for buddies and
// object names, read the member pointers and have to stay after the controls they list.
void TForm1::buildControls()
{
    setWindowTitle(QStringLiteral("Clipvale"));
    setWindowIcon(clipvaleIcon());
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    // The size is in pixels, as the coordinates are, so that captions keep their proportion to the
    // fixed boxes. ApplyModernFont may later replace it with a size in points.
    windowFont.setPixelSize(11);
    windowFont.setStyleHint(QFont::SansSerif);
    setFont(windowFont);

    auto* central = new QWidget(this);
    central->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
    setCentralWidget(central);

    // speed buttons: flat, bold caption beside the glyph
    QFont boldFont = font();
    boldFont.setBold(true);
    // Makes one flat button; an empty caption gives a button with its icon alone. The focus policy
    // set here is replaced later, when setUpKeyboardAccess lets these buttons take the keyboard by
    // Tab.
    auto speedButton = [&](QWidget* parent, const QString& caption, int x, int y, int w, int h, const QIcon& icon) {
        auto* button = new QToolButton(parent);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(icon);
        button->setIconSize(QSize(16, 16));
        if (!caption.isEmpty()) {
            button->setText(caption);
            button->setFont(boldFont);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        } else {
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
        button->setGeometry(x, y, w, h);
        return button;
    };

    // top strip
    Panel1 = addPanel(central, QFrame::Panel, QFrame::Raised, 1);
    Panel1->setGeometry(0, 0, kClientWidth, 40);
    ButtonAddFile = speedButton(Panel1, QStringLiteral("Add File"), 2, 3, 130, 34,
                                themedIcon(this, "list-add", QStyle::SP_FileIcon));
    ButtonRemove = speedButton(Panel1, QStringLiteral("Remove File"), 135, 3, 121, 34,
                               themedIcon(this, "list-remove", QStyle::SP_DialogDiscardButton));
    ButtonClear = speedButton(Panel1, QStringLiteral("Clear All "), 258, 3, 130, 34,
                              themedIcon(this, "edit-clear", QStyle::SP_DialogResetButton));
    addSeparator(Panel1, 396, 6, 30);
    ButtonStopConvert = speedButton(Panel1, QStringLiteral("Stop Convert"), 408, 3, 130, 34,
                                    themedIcon(this, "process-stop", QStyle::SP_BrowserStop));
    addSeparator(Panel1, 549, 6, 30);
    ButtonConvert = speedButton(Panel1, QStringLiteral("Go Convert "), 561, 3, 130, 34,
                                glyphIcon("system-run", Glyph::Forward));

    // output folder and output format
    Panel2 = addPanel(central, QFrame::Panel, QFrame::Raised, 1);
    Panel2->setGeometry(0, 40, kClientWidth, 54);
    QLabel* outputFolderLabel = addLabel(Panel2, QStringLiteral("Output Folder :"), 24, 6);
    EditOutputFolder = new FolderField(Panel2);
    EditOutputFolder->setGeometry(24, 24, 244, 21);
    EditOutputFolder->setReadOnly(true);
    // A disabled field still takes text from code, so the folder can be shown while the user
    // cannot type into it. FolderField keeps that text legible.
    EditOutputFolder->setEnabled(false);
    ButtonBrowseForFolder = speedButton(Panel2, QString(), 273, 18, 40, 31,
                                        themedIcon(this, "folder-open", QStyle::SP_DirOpenIcon));
    ButtonBrowseForFolder->setIconSize(QSize(22, 22));
    addSeparator(Panel2, 345, 6, 43);
    QLabel* outputFormatLabel = addLabel(Panel2, QStringLiteral("Set Output Format :"), 381, 6);
    // The type matters beyond this line: connectHandlers casts the pointer back to
    // DropDownComboBox, without a check, to set onDropDown.
    ComboOutputFormat = new DropDownComboBox(Panel2);
    ComboOutputFormat->setGeometry(381, 24, 330, 21);
    // Styles that open a pick-only list like a menu (Fusion among them) show
    // every row and ignore the row count; opened as a list it shows that many.
    ComboOutputFormat->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    fill(ComboOutputFormat, {QStringLiteral("iPod - 320 x 240 (*.mp4)")}, 0);

    // file list
    Panel6 = addPanel(central, QFrame::StyledPanel, QFrame::Sunken, 2);
    Panel6->setGeometry(0, 94, kClientWidth, 201);
    ListView1 = new FileListView(Panel6);
    // The view is given the controller's own rows object, so both work on the same rows and the
    // controller must exist before the view does.
    ListView1->showRows(&m_controller->rows());
    auto* listLayout = new QHBoxLayout(Panel6);
    listLayout->setContentsMargins(2, 2, 2, 2);
    listLayout->addWidget(ListView1);
    // With this policy a right click becomes the signal customContextMenuRequested.
    // connectHandlers answers it and decides there whether the pop-up opens.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupListView1 = new QMenu(this);
    // By default a menu hides a separator at its top and merges neighbouring ones. Turned off, the
    // separator added next, before the first item, stays visible.
    PopupListView1->setSeparatorsCollapsible(false);
    PopupListView1->addSeparator();
    CheckAllItems1 = PopupListView1->addAction(QStringLiteral("Check All Items"));
    UncheckAllItems1 = PopupListView1->addAction(QStringLiteral("Uncheck All Items"));
    PopupListView1->addSeparator();
    DeleteSelectedItem1 = PopupListView1->addAction(QStringLiteral("Remove Selected Item"));
    ClearAllItems1 = PopupListView1->addAction(QStringLiteral("Clear All Items"));
    PopupListView1->addSeparator();
    PlayThisVideo1 = PopupListView1->addAction(glyphIcon("media-playback-start", Glyph::Play),
                                               QStringLiteral("Play This Video"));
    StopPlaying1 = PopupListView1->addAction(glyphIcon("media-playback-stop", Glyph::Stop),
                                             QStringLiteral("Stop Playing"));
    PopupListView1->addSeparator();
    WhyDidThisFail1 = PopupListView1->addAction(QStringLiteral("Why Did This Fail?"));
    PopupListView1->addSeparator();
    ApplySettingsToRows1 = PopupListView1->addAction(QStringLiteral("Apply Current Settings to Selected Rows"));
    FollowWindowSettings1 = PopupListView1->addAction(QStringLiteral("Follow the Window's Settings"));
    PopupListView1->addSeparator();
    SetCutStart1 = PopupListView1->addAction(QStringLiteral("Set Start"));
    SetCutEnd1 = PopupListView1->addAction(QStringLiteral("Set End"));
    ClearCut1 = PopupListView1->addAction(QStringLiteral("Clear Cut"));

    // settings area
    Panel7 = addPanel(central, QFrame::StyledPanel, QFrame::Sunken, 2);
    // The strips stack without gaps: 40 pixels for Panel1 and 54 for Panel2 put the list at 94,
    // and its 201 pixels end at 295, where this panel starts. It takes what is left above the
    // status bar, 513 - 20 - 295 = 198 pixels.
    Panel7->setGeometry(0, 295, kClientWidth, kClientHeight - kStatusBarHeight - 295);

    GroupBox1 = new QGroupBox(QStringLiteral(" Video Settings "), Panel7);
    GroupBox1->setGeometry(13, 16, 243, 133);
    // The top edge of each list row, 28 pixels apart and shared by the video and audio groups. A
    // label sits 4 pixels lower to line up with the text in its list: the second row has its list
    // at 46 and its label at 50.
    const int advancedRows[4] = {18, 46, 74, 102};
    QLabel* const videoLabels[4] = {
        addLabel(GroupBox1, QStringLiteral("Video Codec : "), 10, advancedRows[0] + 4),
        addLabel(GroupBox1, QStringLiteral("Video Size : "), 10, advancedRows[1] + 4),
        addLabel(GroupBox1, QStringLiteral("Video Bitrate : "), 10, advancedRows[2] + 4),
        addLabel(GroupBox1, QStringLiteral("Video Framerate : "), 10, advancedRows[3] + 4),
    };
    ComboVideoCodec = addList(GroupBox1, 116, advancedRows[0], 115);
    ComboVideoSize = addList(GroupBox1, 116, advancedRows[1], 115);
    ComboVideoSize->setMaxVisibleItems(22);
    ComboVideoBitrate = addList(GroupBox1, 116, advancedRows[2], 115);
    ComboVideoFramerate = addList(GroupBox1, 116, advancedRows[3], 115);

    GroupBox2 = new QGroupBox(QStringLiteral(" Audio Settings "), Panel7);
    GroupBox2->setGeometry(262, 16, 276, 133);
    QLabel* const audioLabels[4] = {
        addLabel(GroupBox2, QStringLiteral("Audio Codec : "), 10, advancedRows[0] + 4),
        addLabel(GroupBox2, QStringLiteral("Audio Bitrate :"), 10, advancedRows[1] + 4),
        addLabel(GroupBox2, QStringLiteral("Audio Channels :"), 10, advancedRows[2] + 4),
        addLabel(GroupBox2, QStringLiteral("Sampling Rate : "), 10, advancedRows[3] + 4),
    };
    ComboAudioCodec = addList(GroupBox2, 108, advancedRows[0], 97);
    ComboAudioBitrate = addList(GroupBox2, 108, advancedRows[1], 97);
    ComboAudioChannels = addList(GroupBox2, 108, advancedRows[2], 97);
    ComboSamplingRate = addList(GroupBox2, 108, advancedRows[3], 97);
    // vertical, position 0 at the top
    TrackBar1 = new QSlider(Qt::Vertical, GroupBox2);
    TrackBar1->setRange(0, 10);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(1);
    // A vertical slider has its minimum at the bottom by default; this puts 0 at the top. The
    // inverted controls set next go with it: without them the Up key would move the handle down.
    TrackBar1->setInvertedAppearance(true);
    TrackBar1->setInvertedControls(true);
    TrackBar1->setTickPosition(QSlider::TicksRight);
    TrackBar1->setTickInterval(1);
    TrackBar1->setValue(5);
    TrackBar1->setGeometry(216, 14, 19, 99);
    TrackBar1->setToolTip(QStringLiteral("100% is the original video volume"));
    LabelVolume = addLabel(GroupBox2, QStringLiteral("100%"), 241, 56);
    // The width is fixed because adjustSize has fitted the label to its first text, and nothing
    // would resize it when the percentage changes.
    LabelVolume->setFixedWidth(32);
    QLabel* volumeLabel = addLabel(GroupBox2, QStringLiteral("Volume "), 217, 114, true);

    GroupBox3 = new QGroupBox(QStringLiteral(" Video Settings "), Panel7);
    GroupBox3->setGeometry(13, 16, 283, 132);
    QLabel* const simpleVideoLabels[3] = {
        addLabel(GroupBox3, QStringLiteral("Video Quality : "), 14, 24 + 4),
        addLabel(GroupBox3, QStringLiteral("Video Size : "), 14, 57 + 4),
        addLabel(GroupBox3, QStringLiteral("Video Framerate :"), 14, 94 + 4),
    };
    ComboBoxVideoQuality = addList(GroupBox3, 132, 24, 138);
    ComboBoxVideoSize = addList(GroupBox3, 132, 57, 138);
    ComboBoxVideoFramerate = addList(GroupBox3, 132, 94, 138);

    GroupBox4 = new QGroupBox(QStringLiteral(" Audio Settings "), Panel7);
    GroupBox4->setGeometry(304, 16, 225, 132);
    QLabel* const simpleAudioLabels[3] = {
        addLabel(GroupBox4, QStringLiteral("Audio Quality : "), 14, 21 + 4),
        addLabel(GroupBox4, QStringLiteral("Audio Channels :"), 14, 55 + 4),
        addLabel(GroupBox4, QStringLiteral("Volume : "), 14, 89 + 2),
    };
    ComboBoxAudioQuality = addList(GroupBox4, 114, 21, 100);
    ComboBoxAudioChannels = addList(GroupBox4, 114, 55, 100);
    TrackBar2 = new QSlider(Qt::Horizontal, GroupBox4);
    // The same range and starting position as TrackBar1, so that a position means the same in the
    // simple and the advanced view.
    TrackBar2->setRange(0, 10);
    TrackBar2->setSingleStep(1);
    TrackBar2->setPageStep(1);
    TrackBar2->setValue(5);
    TrackBar2->setGeometry(67, 89, 150, 18);
    LabelTrackBar2 = addLabel(GroupBox4, QStringLiteral("100%"), 128, 113);
    LabelTrackBar2->setFixedWidth(32);
    LabelTrackBar2->setAttribute(Qt::WA_TranslucentBackground);
    // the simple pair shares its place with the advanced pair; the first show picks one
    GroupBox3->hide();
    GroupBox4->hide();

    // general settings: kept beyond the right edge, out of the user's sight
    GroupBox3AspectRatio = new QGroupBox(QStringLiteral(" General Settings "), Panel7);
    GroupBox3AspectRatio->setGeometry(kClientWidth + 20, 16, 230, 80);
    addLabel(GroupBox3AspectRatio, QStringLiteral("Letterbox : "), 10, 22);
    addLabel(GroupBox3AspectRatio, QStringLiteral("Aspect Ratio : "), 10, 50);
    ComboLetterBox = addList(GroupBox3AspectRatio, 100, 18, 120);
    ComboLetterBox->setToolTip(QStringLiteral("Add a letterbox to keep video aspect ratio"));
    ComboAspectRatio = addList(GroupBox3AspectRatio, 100, 46, 120);
    // Out of sight, so out of reach of screen readers as well: hidden, its
    // lists keep working for the job and the settings all the same.
    GroupBox3AspectRatio->hide();

    // Each label names its control: screen readers on Linux announce a list
    // by the label it is labelled by, not by a name of its own.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {outputFolderLabel, EditOutputFolder},
        {outputFormatLabel, ComboOutputFormat},
        {videoLabels[0], ComboVideoCodec},
        {videoLabels[1], ComboVideoSize},
        {videoLabels[2], ComboVideoBitrate},
        {videoLabels[3], ComboVideoFramerate},
        {audioLabels[0], ComboAudioCodec},
        {audioLabels[1], ComboAudioBitrate},
        {audioLabels[2], ComboAudioChannels},
        {audioLabels[3], ComboSamplingRate},
        {volumeLabel, TrackBar1},
        {simpleVideoLabels[0], ComboBoxVideoQuality},
        {simpleVideoLabels[1], ComboBoxVideoSize},
        {simpleVideoLabels[2], ComboBoxVideoFramerate},
        {simpleAudioLabels[0], ComboBoxAudioQuality},
        {simpleAudioLabels[1], ComboBoxAudioChannels},
        {simpleAudioLabels[2], TrackBar2},
    };
    for (const auto& [label, control] : buddies) label->setBuddy(control);

    ProgressBar1 = new QProgressBar(Panel7);
    ProgressBar1->setGeometry(13, 160, 439, 23);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ButtonStopSmall = speedButton(Panel7, QStringLiteral("Stop"), 462, 153, 70, 32,
                                  themedIcon(this, "process-stop", QStyle::SP_BrowserStop));

    // the preview: the picture, its position and time under it, then the
    // player's buttons and the cut's in one row
    Panel8 = addPanel(Panel7, QFrame::StyledPanel, QFrame::Sunken, 1);
    Panel8->setGeometry(554, 6, 192, 119);
    PanelPlay = new PreviewPanel(Panel8);
    auto* previewLayout = new QHBoxLayout(Panel8);
    previewLayout->setContentsMargins(1, 1, 1, 1);
    previewLayout->addWidget(PanelPlay);
    PanelPosition = new QWidget(Panel7);
    PanelPosition->setGeometry(552, 127, 196, 24);
    TrackBarPosition = new PositionSlider(PanelPosition);
    LabelPosition = new QLabel(PanelPosition);
    LabelPosition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* positionLayout = new QHBoxLayout(PanelPosition);
    positionLayout->setContentsMargins(0, 0, 2, 0);
    positionLayout->setSpacing(4);
    positionLayout->addWidget(TrackBarPosition, 1);
    positionLayout->addWidget(LabelPosition);
    // The slider and the time label lie outside the picture panel, in PanelPosition, so the panel
    // has to be given them. Both must exist by this point.
    PanelPlay->attachPosition(TrackBarPosition, LabelPosition);
    // The first column holds the addresses of the member pointers, so the loop can create each
    // button and store it in its member. The rows run from left to right. The cut buttons have an
    // empty theme name and differ by their glyph.
    const std::tuple<QToolButton**, const char*, Glyph, const char*> previewButtons[] = {
        {&SpeedButtonPLAY, "media-playback-start", Glyph::Play, "Play Selected Video"},
        {&SpeedButtonPAUSE, "media-playback-pause", Glyph::Pause, "Pause Playing"},
        {&SpeedButtonSTOP, "media-playback-stop", Glyph::Stop, "Stop Playing"},
        {&SpeedButtonSETSTART, "", Glyph::CutStart, "Set Start"},
        {&SpeedButtonSETEND, "", Glyph::CutEnd, "Set End"},
        {&SpeedButtonCLEARCUT, "", Glyph::ClearCut, "Clear Cut"},
    };
    // A button is 31 pixels wide and the step is 33, which leaves a gap of 2. The six buttons
    // start at 555, 588, 621, 654, 687 and 720, and the last ends at 751, inside the 760 pixels of
    // the panel.
    int previewButtonX = 555;
    for (const auto& [button, themeName, glyph, hint] : previewButtons) {
        *button = speedButton(Panel7, QString(), previewButtonX, 155, 31, 31, glyphIcon(themeName, glyph));
        (*button)->setToolTip(QString::fromLatin1(hint));
        previewButtonX += 33;
    }

    // status bar
    auto* bar = new QStatusBar(this);
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(kStatusBarHeight);
    bar->setContentsMargins(0, 0, 0, 0);
    setStatusBar(bar);
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(bar);
        StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusPanels[i]->setFixedWidth(kStatusPanelWidths[i]);
        bar->addWidget(StatusPanels[i]);
    }
    StatusPanels[0]->setText(QStringLiteral("Ready"));

    // main menu
    MenuFile = menuBar()->addMenu(QStringLiteral("File"));
    // setUpKeyboardAccess sets the texts of these actions and of the pop-up's again, with the same
    // words and a mnemonic added. It runs later, so its text is the one shown, and a new wording
    // has to go in there as well.
    AddFiles1 = MenuFile->addAction(QStringLiteral("Add Files"));
    MenuFile->addSeparator();
    Convert1 = MenuFile->addAction(QStringLiteral("Convert"));
    MenuFile->addSeparator();
    Exit1 = MenuFile->addAction(themedIcon(this, "application-exit", QStyle::SP_DialogCloseButton), QStringLiteral("Exit"));
    MenuOptions = menuBar()->addMenu(QStringLiteral("Options"));
    SetGeneralOptions1 = MenuOptions->addAction(QStringLiteral("Set Options"));
    MenuView = menuBar()->addMenu(QStringLiteral("View"));
    UseSimpleView1 = MenuView->addAction(QStringLiteral("Use Simple Video and Audio Settings View"));
    MenuView->addSeparator();
    UseAdvanceView2 = MenuView->addAction(QStringLiteral("Use Advance Video and Audio Settings View"));
    UseSimpleView1->setCheckable(true);
    UseAdvanceView2->setCheckable(true);
    // Agrees with the groups above, where the simple pair starts hidden.
    UseAdvanceView2->setChecked(true);
    MenuHelp = menuBar()->addMenu(QStringLiteral("Help"));
    OpenHelpFile1 = MenuHelp->addAction(themedIcon(this, "help-contents", QStyle::SP_DialogHelpButton),
                                        QStringLiteral("Open Help File"));
    MenuHelp->addSeparator();
    VisitOurWebsite1 = MenuHelp->addAction(themedIcon(this, "internet-web-browser", QStyle::SP_DriveNetIcon),
                                           QStringLiteral("Visit Larkmoor Website"));
    MenuHelp->addSeparator();
    About1 = MenuHelp->addAction(themedIcon(this, "help-about", QStyle::SP_MessageBoxInformation),
                                 QStringLiteral("About"));

    // non-visual components
    // the run's own, which the window shows
    TimerConvertAgain = m_controller->queueTimer();
    // The encoder, the decoder and the queue timer are the controller's objects under a second
    // name, not new ones. Player1 is created here, with the window as its parent.
    FFVCL = m_controller->encoder();
    FFDecoder = m_controller->decoder();
    Player1 = new TFFPlayer(this);

    // named like their fields, for lookups by name
    const std::pair<QObject*, const char*> named[] = {
        {Panel1, "Panel1"},
        {ButtonAddFile, "ButtonAddFile"},
        {ButtonRemove, "ButtonRemove"},
        {ButtonClear, "ButtonClear"},
        {ButtonStopConvert, "ButtonStopConvert"},
        {ButtonConvert, "ButtonConvert"},
        {Panel2, "Panel2"},
        {EditOutputFolder, "EditOutputFolder"},
        {ButtonBrowseForFolder, "ButtonBrowseForFolder"},
        {Panel6, "Panel6"},
        {ListView1, "ListView1"},
        {PopupListView1, "PopupListView1"},
        {Panel7, "Panel7"},
        {GroupBox1, "GroupBox1"},
        {GroupBox2, "GroupBox2"},
        {TrackBar1, "TrackBar1"},
        {LabelVolume, "LabelVolume"},
        {GroupBox3, "GroupBox3"},
        {GroupBox4, "GroupBox4"},
        {TrackBar2, "TrackBar2"},
        {LabelTrackBar2, "LabelTrackBar2"},
        {GroupBox3AspectRatio, "GroupBox3AspectRatio"},
        {ProgressBar1, "ProgressBar1"},
        {ButtonStopSmall, "ButtonStopSmall"},
        {Panel8, "Panel8"},
        {PanelPlay, "PanelPlay"},
        {SpeedButtonPLAY, "SpeedButtonPLAY"},
        {SpeedButtonPAUSE, "SpeedButtonPAUSE"},
        {SpeedButtonSTOP, "SpeedButtonSTOP"},
        {PanelPosition, "PanelPosition"},
        {TrackBarPosition, "TrackBarPosition"},
        {LabelPosition, "LabelPosition"},
        {SpeedButtonSETSTART, "SpeedButtonSETSTART"},
        {SpeedButtonSETEND, "SpeedButtonSETEND"},
        {SpeedButtonCLEARCUT, "SpeedButtonCLEARCUT"},
        {MenuFile, "MenuFile"},
        {MenuOptions, "MenuOptions"},
        {MenuView, "MenuView"},
        {MenuHelp, "MenuHelp"},
        {TimerConvertAgain, "TimerConvertAgain"},
        {FFVCL, "FFVCL"},
        {FFDecoder, "FFDecoder"},
        {Player1, "Player1"},
    };
    for (const auto& [object, name] : named) object->setObjectName(QString::fromLatin1(name));
    // The lists take their object names from the windowLists() table and so are not in the one
    // above. The loop goes through the member pointers, so a list added to windowLists() must have
    // been created before this line.
    for (const WindowList& list : windowLists()) (this->*list.member)->setObjectName(QString::fromLatin1(list.name));

    // single fixed border, minimise but no maximise
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

// Connects each control to its method. It is meant to run once, after buildControls: a second call
// would connect everything again, and one click would then run its handler twice.
void TForm1::connectHandlers()
{
    // The inner lambda drops the checked flag that the signal carries, so methods without
    // parameters fit. It captures the handler by value because the helper's parameter is gone long
    // before the first click.
    auto click = [this](QToolButton* button, void (TForm1::*handler)()) {
        connect(button, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    auto trigger = [this](QAction* action, void (TForm1::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    };
    // a list's change handler runs on a user's pick only, never on a change from code
    auto pick = [this](QComboBox* list, void (TForm1::*handler)()) {
        // activated is also sent when the user picks the item that was already selected, so the
        // handlers must cope with a pick that changes nothing.
        connect(list, &QComboBox::activated, this, [this, handler] { (this->*handler)(); });
    };

    click(ButtonAddFile, &TForm1::ButtonAddFileClick);
    click(ButtonRemove, &TForm1::DeleteSelectedItem1Click);
    click(ButtonClear, &TForm1::ClearAllItems1Click);
    // Both stop buttons and the Esc shortcut from setUpKeyboardAccess end in stopCommand, so
    // stopping behaves the same from all three.
    click(ButtonStopConvert, &TForm1::stopCommand);
    click(ButtonConvert, &TForm1::ButtonConvertClick);
    click(ButtonStopSmall, &TForm1::stopCommand);
    click(ButtonBrowseForFolder, &TForm1::ButtonBrowseForFolderClick);
    click(SpeedButtonPLAY, &TForm1::SpeedButtonPLAYClick);
    click(SpeedButtonPAUSE, &TForm1::SpeedButtonPAUSEClick);
    click(SpeedButtonSTOP, &TForm1::SpeedButtonSTOPClick);
    click(SpeedButtonSETSTART, &TForm1::SpeedButtonSETSTARTClick);
    click(SpeedButtonSETEND, &TForm1::SpeedButtonSETENDClick);
    click(SpeedButtonCLEARCUT, &TForm1::SpeedButtonCLEARCUTClick);
    connect(PanelPlay, &PreviewPanel::seekRequested, this, &TForm1::previewSeek);
    connect(PanelPlay, &PreviewPanel::cutStartMarked, this, &TForm1::previewCutStartMarked);
    connect(PanelPlay, &PreviewPanel::cutEndMarked, this, &TForm1::previewCutEndMarked);
    connect(PanelPlay, &PreviewPanel::cutCleared, this, &TForm1::previewCutCleared);

    // every selection, from code or a user, is the controller's; a user's
    // pick then runs the list's rule there
    for (const WindowList& list : windowLists()) {
        // A selection goes to the controller under the list's id; the list without an id is the
        // output entry and goes to selectEntry. While m_showingControllerState is set the change
        // is skipped, because it came from the controller and would only be sent back. Qt sends
        // currentIndexChanged before activated, so on a user's pick the controller knows the new
        // selection before the list's own handler runs.
        connect(this->*list.member, &QComboBox::currentIndexChanged, this, [this, id = list.id](int index) {
            if (m_showingControllerState) return;
            if (id) m_controller->select(*id, index);
            else m_controller->selectEntry(index);
        });
    }
    // The way back: when the controller changes lists or the volume by itself, these signals make
    // the window show the new state.
    connect(m_controller, &convert::ConvertController::listsChanged, this, &TForm1::showLists);
    connect(m_controller, &convert::ConvertController::volumeChanged, this, &TForm1::showVolume);

    pick(ComboOutputFormat, &TForm1::ComboOutputFormatChange);
    // DropDownComboBox has no signal for this, so a plain callback is set. The cast holds because
    // buildControls creates this list as that class.
    static_cast<DropDownComboBox*>(ComboOutputFormat)->onDropDown = [this] { ComboOutputFormatDropDown(); };
    pick(ComboVideoCodec, &TForm1::ComboVideoCodecChange);
    pick(ComboAudioCodec, &TForm1::applyCopyLocks);
    pick(ComboBoxVideoQuality, &TForm1::ComboBoxVideoQualityChange);
    pick(ComboBoxAudioQuality, &TForm1::ComboBoxAudioQualityChange);
    pick(ComboBoxVideoSize, &TForm1::ComboBoxVideoSizeChange);
    pick(ComboBoxVideoFramerate, &TForm1::ComboBoxVideoFramerateChange);
    pick(ComboBoxAudioChannels, &TForm1::ComboBoxAudioChannelsChange);

    // a slider's change handler runs on every change of position, also from code
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });

    trigger(AddFiles1, &TForm1::AddFiles1Click);
    trigger(Convert1, &TForm1::Convert1Click);
    trigger(Exit1, &TForm1::Exit1Click);
    trigger(SetGeneralOptions1, &TForm1::SetGeneralOptions1Click);
    trigger(UseSimpleView1, &TForm1::UseSimpleView1Click);
    trigger(UseAdvanceView2, &TForm1::UseAdvanceView2Click);
    trigger(OpenHelpFile1, &TForm1::OpenHelpFile1Click);
    trigger(VisitOurWebsite1, &TForm1::VisitOurWebsite1Click);
    trigger(About1, &TForm1::About1Click);
    trigger(CheckAllItems1, &TForm1::CheckAllItems1Click);
    trigger(UncheckAllItems1, &TForm1::UncheckAllItems1Click);
    trigger(DeleteSelectedItem1, &TForm1::DeleteSelectedItem1Click);
    trigger(ClearAllItems1, &TForm1::ClearAllItems1Click);
    trigger(PlayThisVideo1, &TForm1::PlayThisVideo1Click);
    trigger(StopPlaying1, &TForm1::StopPlaying1Click);
    trigger(WhyDidThisFail1, &TForm1::WhyDidThisFail1Click);
    trigger(ApplySettingsToRows1, &TForm1::ApplySettingsToRows1Click);
    trigger(FollowWindowSettings1, &TForm1::FollowWindowSettings1Click);
    // The pop-up's cut items run the same methods as the buttons under the preview, and so act on
    // the preview rather than on the row that was clicked.
    trigger(SetCutStart1, &TForm1::SpeedButtonSETSTARTClick);
    trigger(SetCutEnd1, &TForm1::SpeedButtonSETENDClick);
    trigger(ClearCut1, &TForm1::SpeedButtonCLEARCUTClick);
    followPreviewRow();
    connect(PopupListView1, &QMenu::aboutToShow, this, [this] {
        // The states are worked out anew each time the menu opens, so nothing has to update these
        // items when the selection, a status or the run changes in between.
        WhyDidThisFail1->setEnabled(convert::statusIsFailure(ListView1->cell(ListView1->selectedRow(), cellProgress)));
        // a row's settings are those of its turn: they hold still during a run
        const QList<int> selected = ListView1->selectedRows();
        const bool canChange = !selected.isEmpty() && !run().converting();
        ApplySettingsToRows1->setEnabled(canChange);
        // One selected row with settings of its own is enough: with three rows selected and one of
        // them changed, the item is enabled.
        FollowWindowSettings1->setEnabled(
            canChange && std::any_of(selected.begin(), selected.end(),
                                     [this](int row) { return m_controller->row(row).own.has_value(); }));
        // the marks are set at the preview's picture, on the row it shows
        const bool cuttable = m_previewRow >= 0 && !run().converting();
        SetCutStart1->setEnabled(cuttable);
        SetCutEnd1->setEnabled(cuttable);
        // The test of the preview row inside cuttable comes first, and && stops there, so the
        // controller is not asked for row -1 when nothing is previewed. A row without a cut has
        // nothing to clear.
        ClearCut1->setEnabled(cuttable && !m_controller->row(m_previewRow).cut.whole());
    });

    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // For a scroll area the position is given in the viewport's coordinates. Mapped from the
        // list itself, the menu would be off by the frame and the header.
        if (PopupAutoOpen) PopupListView1->popup(ListView1->viewport()->mapToGlobal(pos));
    });
    connect(ListView1, &FileListView::sourcePathsDropped, this, &TForm1::AddDroppedSourcePaths);

    // the components already deliver these on the GUI thread
    connect(Player1, &TFFPlayer::OnState, this, &TForm1::Player1State);
}

// The last step of the constructor: loads the conversion libraries, then sets the window's size
// and place and the contents of the lists. If the libraries do not load it stops early, and the
// window has neither its final size nor its lists.
void TForm1::FormCreate()
{
    if (m_context.platformMajorVersion >= 6) ApplyModernFont(this);

    // The file-open dialog is built by the dialog layer at each use, with the
    // add command's own options and filter, so there is nothing to prepare.

    if (!FFVCL->LoadAVLib(m_context.programFolder)) {
        dialogs().messageBox({QStringLiteral("Some files are missing. Please re-install this software"),
                              QStringLiteral("Information"), MsgIcon::Information, mbOK, mbOK});
        // A constructor cannot return a failure, so it is left in this flag. Nothing here ends the
        // program; that is up to the code that created the window.
        m_terminateRequested = true;
        return;
    }

    setWindowTitle(QStringLiteral("Clipvale"));
    // The value is in milliseconds, so a tool tip stays for 30 seconds. This reaches the widgets
    // that exist now; one created later keeps Qt's own duration.
    for (QWidget* widget : findChildren<QWidget*>()) widget->setToolTipDuration(30000);
    // The folder and the name are joined without a separator, so programFolder has to end with
    // one.
    qApp->setProperty("helpFile", m_context.programFolder + QStringLiteral("help.chm"));

    // A native menu bar lies outside the window and takes none of its height. Otherwise its height
    // is added so that the client area keeps its 513 pixels: with a bar of 22 pixels the window
    // becomes 535 high.
    const int menuHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    m_fullClientSize = QSize(kClientWidth, kClientHeight + menuHeight);
    setFixedSize(m_fullClientSize);
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    // A first fit, before the window has been shown. showEvent repeats it once the size of the
    // frame is known.
    fitToScreen();

    TrackBar1->setValue(5);
    // The slider already stands at 5 from buildControls, so setValue sends no valueChanged and the
    // handler would not run. Calling it directly brings what depends on the slider up to date.
    TrackBar1Change();
    FillOutputFormatList();
    ComboOutputFormat->setMaxVisibleItems(25);
    // the lists every view starts with, the quality levels among them
    mirrorListState(profiles::startingLists());
    TimerConvertAgain->stop();
    // This sets the length of later starts, 50 milliseconds, and does not start the timer.
    TimerConvertAgain->setInterval(50);
}

void TForm1::FormShow()
{
    // Treats the selected format as if the user had just picked it. The call is needed because a
    // selection made from code does not send activated. The settings view is chosen after that.
    ComboOutputFormatChange();
    AdvanceSimpleSettings();
}

bool TForm1::FormCloseQuery()
{
    return !run().converting();
}

void TForm1::FormClose()
{
    // Comes before the test of Form4, so the kept list is closed even when there is no options
    // window whose settings could be saved.
    endListKeeping();
    if (!Form4) return;
    try {
        Form4->SaveSettings();
    } catch (...) {
        // a failed save must not keep the window open
    }
}

// Does not pass through closeEvent, so FormCloseQuery is not asked and a running conversion does
// not hold it up. The kept list is still closed, because this counts as a normal end.
void TForm1::Exit1Click()
{
    // Ends the event loop without a close request, so nothing is saved.
    endListKeeping();
    // This asks the event loop to end and returns; the program leaves the loop once control is
    // back there.
    QCoreApplication::exit(0);
}

QString TForm1::statusPanelText(int index) const
{
    // The valid indexes are 0 to 2. Outside them reading gives an empty text, and
    // setStatusPanelText does nothing.
    if (index < 0 || index >= 3) return {};
    return StatusPanels[index]->text();
}

void TForm1::setStatusPanelText(int index, const QString& text)
{
    if (index < 0 || index >= 3) return;
    StatusPanels[index]->setText(text);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. Together with the flag this lets the steps below run once, even if the program
    // hides the window and shows it again.
    if (event->spontaneous() || m_shownOnce) return;
    m_shownOnce = true;
    // the window system knows the frame now
    fitToScreen();
    FormShow();
    setUpRowStatus();
    // after the window is up, so the restore question has it as its parent
    QTimer::singleShot(0, this, [this] {
        // The order matters: the kept rows are restored first and the paths given at the start are
        // added after them. addPathsAtStart notes the statuses of the rows it finds and puts them
        // back, which works for restored rows only if they are already there.
        startListKeeping();
        addPathsAtStart();
    });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        // said, so that the close button does not seem broken
        dialogs().information(QString::fromLatin1(convert::kCloseDuringRunText));
        event->ignore();
        return;
    }
    // Reached only when no conversion is running. The list is closed and the settings are saved
    // here, before the close is accepted.
    FormClose();
    event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    return QMainWindow::eventFilter(watched, event);
}

// Gives the form the font "Segoe UI", one point larger than its present one. The form is left as
// it is when windowsShown() is false, when it has that font already or when the font is not
// installed.
void ApplyModernFont(QWidget* form)
{
    if (!windowsShown()) return;
    static const QString kModern = QStringLiteral("Segoe UI");
    QFont font = form->font();
    // Also makes a second call harmless: without this test each call would add another point to
    // the size.
    if (font.family().compare(kModern, Qt::CaseInsensitive) == 0) return;
    // Qt would quietly use another font for a missing one, and the form would then have a larger
    // size in a font that was not meant for it.
    if (!QFontDatabase::families().contains(kModern, Qt::CaseInsensitive)) return;
    // pointSizeF() is -1 for a font whose size was set in pixels. That is so for the main window,
    // which therefore takes the other branch.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() + 1);
    } else {
        // pixel-sized: one point more at the screen's resolution
        const qreal dpi = form->logicalDpiY() > 0 ? form->logicalDpiY() : 96;
        // A point is 1/72 inch. The main window's 11 pixels at 96 dpi are 11 * 72 / 96 = 8.25
        // points, so it gets 9.25. The fallback to 96 above keeps the division from meeting a
        // zero.
        font.setPointSizeF(font.pixelSize() * 72.0 / dpi + 1);
    }
    font.setFamily(kModern);
    form->setFont(font);
}
