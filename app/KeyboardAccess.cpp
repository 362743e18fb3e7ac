// The window from the keyboard and for screen readers: menu mnemonics, the
// desktop's usual shortcuts, a Tab order through the command and player
// buttons, and a name for every control.
#include "app/MainWindow.h"

#include "app/OptionsDialog.h"
#include "app/WindowLists.h"
#include "filelist/FileList.h"
#include "preview/PositionSlider.h"
#include "preview/PreviewPanel.h"

#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <functional>
#include <iterator>
#include <utility>

void TForm1::setUpKeyboardAccess()
{
    // Mnemonics only: the shown texts stay as they are.
    const std::pair<QMenu*, const char*> menus[] = {
        {MenuFile, "&File"}, {MenuOptions, "&Options"}, {MenuView, "&View"}, {MenuHelp, "&Help"}};
    for (const auto& [menu, title] : menus) menu->setTitle(QString::fromLatin1(title));
    const std::pair<QAction*, const char*> items[] = {
        {AddFiles1, "&Add Files"},
        {Convert1, "&Convert"},
        {OpenOutputFolder1, "&Open Output Folder"},
        {Exit1, "E&xit"},
        {SetGeneralOptions1, "&Set Options"},
        {UseSimpleView1, "Use &Simple Video and Audio Settings View"},
        {UseAdvanceView2, "Use &Advance Video and Audio Settings View"},
        {OpenHelpFile1, "Open &Help File"},
        {VisitOurWebsite1, "&Visit Larkmoor Website"},
        {About1, "&About"},
        // the list's pop-up
        {CheckAllItems1, "&Check All Items"},
        {UncheckAllItems1, "&Uncheck All Items"},
        {DeleteSelectedItem1, "&Remove Selected Item"},
        {ClearAllItems1, "C&lear All Items"},
        {PlayThisVideo1, "&Play This Video"},
        {StopPlaying1, "&Stop Playing"},
        {WhyDidThisFail1, "&Why Did This Fail?"},
        {ApplySettingsToRows1, "&Apply Current Settings to Selected Rows"},
        {FollowWindowSettings1, "&Follow the Window's Settings"},
        {SetCutStart1, "Set S&tart"},
        {SetCutEnd1, "Set E&nd"},
        {ClearCut1, "Cl&ear Cut"},
    };
    for (const auto& [item, text] : items) item->setText(QString::fromLatin1(text));

    AddFiles1->setShortcut(QKeySequence::Open);
    Convert1->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    OpenHelpFile1->setShortcut(QKeySequence(Qt::Key_F1));
    // Delete removes a row where the rows are, not while another control has the keyboard.
    DeleteSelectedItem1->setShortcut(QKeySequence::Delete);
    DeleteSelectedItem1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ListView1->addAction(DeleteSelectedItem1);

    StopConvertKey = new QAction(this);
    StopConvertKey->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(StopConvertKey, &QAction::triggered, this, [this] { stopCommand(); });
    // Space stays with the list's check boxes.
    PreviewPlayPauseKey = new QAction(this);
    PreviewPlayPauseKey->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::Key_MediaPlay),
                                       QKeySequence(Qt::Key_MediaTogglePlayPause)});
    connect(PreviewPlayPauseKey, &QAction::triggered, this, [this] {
        if (PreviewPlaying) SpeedButtonPAUSEClick();
        else SpeedButtonPLAYClick();
    });
    // Unlike File > "Exit": the settings are saved, and a running file refuses it.
    CloseWindowKey = new QAction(this);
    CloseWindowKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(CloseWindowKey, &QAction::triggered, this, [this] { close(); });
    addActions({StopConvertKey, PreviewPlayPauseKey, CloseWindowKey});
    // The platform turns the Menu key into a context-menu request by itself;
    // Shift+F10 is the other key users of every desktop expect.
    ListPopupKey = new QAction(this);
    ListPopupKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    ListPopupKey->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(ListPopupKey, &QAction::triggered, this, [this] { openListPopupAtCurrentRow(); });
    ListView1->addAction(ListPopupKey);
    // The picture steps and the cut's marks, where the picture or its
    // position slider has the keyboard (the slider's own arrows give way).
    const std::pair<QAction**, std::pair<Qt::Key, std::function<void()>>> previewKeys[] = {
        {&PreviewStepBackKey, {Qt::Key_Left, [this] { previewStep(false); }}},
        {&PreviewStepForwardKey, {Qt::Key_Right, [this] { previewStep(true); }}},
        {&PreviewSetStartKey, {Qt::Key_I, [this] { SpeedButtonSETSTARTClick(); }}},
        {&PreviewSetEndKey, {Qt::Key_O, [this] { SpeedButtonSETENDClick(); }}},
    };
    for (const auto& [action, binding] : previewKeys) {
        *action = new QAction(this);
        (*action)->setShortcut(QKeySequence(binding.first));
        (*action)->setShortcutContext(Qt::WidgetShortcut);
        (*action)->setAutoRepeat(true);
        connect(*action, &QAction::triggered, this, binding.second);
        PanelPlay->addAction(*action);
        TrackBarPosition->addAction(*action);
    }

    // The buttons take the keyboard by Tab only, so a click leaves it where it was.
    QToolButton* const commandButtons[] = {ButtonAddFile,       ButtonRemove,      ButtonClear,
                                           ButtonStopConvert,   ButtonConvert,     ButtonBrowseForFolder,
                                           ButtonStopSmall,     SpeedButtonPLAY,   SpeedButtonPAUSE,
                                           SpeedButtonSTOP,     SpeedButtonSETSTART, SpeedButtonSETEND,
                                           SpeedButtonCLEARCUT};
    for (QToolButton* button : commandButtons) button->setFocusPolicy(Qt::TabFocus);
    // Top to bottom, left to right; hidden views drop out of the chain by themselves.
    QWidget* const tabOrder[] = {
        ButtonAddFile,        ButtonRemove,         ButtonClear,           ButtonStopConvert,     ButtonConvert,
        ButtonBrowseForFolder, ComboOutputFormat,   ListView1,             ComboVideoCodec,       ComboVideoSize,
        ComboVideoBitrate,    ComboVideoFramerate,  ComboAudioCodec,       ComboAudioBitrate,     ComboAudioChannels,
        ComboSamplingRate,    TrackBar1,            ComboBoxVideoQuality,  ComboBoxVideoSize,     ComboBoxVideoFramerate,
        ComboBoxAudioQuality, ComboBoxAudioChannels, TrackBar2,            ButtonStopSmall,       PanelPlay,
        TrackBarPosition,     SpeedButtonPLAY,      SpeedButtonPAUSE,      SpeedButtonSTOP,       SpeedButtonSETSTART,
        SpeedButtonSETEND,    SpeedButtonCLEARCUT,
    };
    for (size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // the general group lies beyond the window's edge: no stop for the keyboard there
    ComboLetterBox->setFocusPolicy(Qt::NoFocus);
    ComboAspectRatio->setFocusPolicy(Qt::NoFocus);

    // Names for screen readers where no caption says it already.
    const std::pair<QWidget*, const char*> names[] = {
        {ButtonClear, "Clear All"},
        {ButtonConvert, "Go Convert"},
        {EditOutputFolder, "Output Folder"},
        {ButtonBrowseForFolder, "Choose Output Folder"},
        {ListView1, "Source Files"},
        {TrackBar1, "Volume"},
        {TrackBar2, "Volume"},
        {ProgressBar1, "Conversion Progress"},
        {PanelPlay, "Preview"},
        {SpeedButtonPLAY, "Play Selected Video"},
        {SpeedButtonPAUSE, "Pause Playing"},
        {SpeedButtonSTOP, "Stop Playing"},
        {TrackBarPosition, "Position"},
        {SpeedButtonSETSTART, "Set Start"},
        {SpeedButtonSETEND, "Set End"},
        {SpeedButtonCLEARCUT, "Clear Cut"},
    };
    for (const auto& [widget, name] : names) widget->setAccessibleName(QString::fromLatin1(name));
    for (const WindowList& list : windowLists())
        (this->*list.member)->setAccessibleName(QString::fromLatin1(list.accessibleName));

    updateShortcutLocks();
}

void TForm1::updateShortcutLocks()
{
    // A shortcut is locked with its command: with its button, or with the
    // main menu for the menu's own commands.
    AddFiles1->setEnabled(ButtonAddFile->isEnabled() && !MainMenuLocked);
    Convert1->setEnabled(ButtonConvert->isEnabled() && !MainMenuLocked);
    OpenOutputFolder1->setEnabled(!MainMenuLocked);
    OpenHelpFile1->setEnabled(!MainMenuLocked);
    DeleteSelectedItem1->setEnabled(ButtonRemove->isEnabled());
    PreviewPlayPauseKey->setEnabled(SpeedButtonPLAY->isEnabled());
    for (QAction* key : {PreviewStepBackKey, PreviewStepForwardKey}) key->setEnabled(TrackBarPosition->isEnabled());
    PreviewSetStartKey->setEnabled(SpeedButtonSETSTART->isEnabled());
    PreviewSetEndKey->setEnabled(SpeedButtonSETEND->isEnabled());
    // the other way round: Esc stops only what runs, a conversion or an add
    StopConvertKey->setEnabled(MainMenuLocked || m_adding);
}
