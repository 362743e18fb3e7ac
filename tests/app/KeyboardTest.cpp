// The window from the keyboard: mnemonics, shortcuts and their locks, the Tab
// order, and a name for every control.
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "filelist/FileList.h"
#include "preview/PreviewPanel.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::TestApp;
using testsupport::waitFor;

namespace {

// Stands in for the desktop when F1 opens the guide. The test looks only at how many addresses
// arrived.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// Shortcuts and keyboard focus work only in the active window, so a test that presses keys has to
// start from here. The check is an EXPECT because the function returns a value.
std::unique_ptr<TestApp> activeApp()
{
    auto app = TestApp::create();
    app->show();
    app->form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(app->form));
    return app;
}

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // keys without a character (the media keys) go without one
    if (key >= Qt::Key_Back && key <= Qt::Key_MediaLast)
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key(key), QString(), modifiers);
    else
        QTest::keyClick(target, Qt::Key(key), modifiers);
    // Lets what the key set off in the event loop run before the caller looks. Playback takes
    // longer and is waited for separately.
    QCoreApplication::processEvents();
}

}  // namespace

TEST(Keyboard, MenusCarryMnemonicsOnTheirShownTexts)
{
    auto app = TestApp::create();
    TForm1* f = app->form;
    QStringList titles;
    for (const QAction* a : f->menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Options", "&View", "&Presets", "&Help"}));
    // Presets is not gone through, as it also holds saved presets whose texts are the user's.
    for (QMenu* menu : {f->MenuFile, f->MenuOptions, f->MenuView, f->MenuHelp}) {
        // A fresh set for each menu, because a key has to be unique only among the entries shown
        // together.
        QSet<QChar> keys;
        for (const QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            const qsizetype at = a->text().indexOf('&');
            // Must end the test: without a mark the position is -1, and the line below would take
            // the first letter for the mnemonic.
            ASSERT_GE(at, 0) << a->text().toStdString();
            // Mnemonics ignore case, so "&Save" and "Clo&se" would both count as "s" and clash.
            const QChar key = a->text().at(at + 1).toLower();
            EXPECT_FALSE(keys.contains(key)) << "two entries share " << a->text().toStdString();
            keys.insert(key);
        }
    }
}

TEST(Keyboard, ShortcutsRunTheirCommandsAndFollowTheirLocks)
{
    auto app = activeApp();
    TForm1* f = app->form;
    UrlRecorder desktop;
    QDesktopServices::setUrlHandler("file", &desktop, "open");

    // Ctrl+O: the file chooser
    press(f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    // F1: the guide beside the program
    press(f, Qt::Key_F1);
    EXPECT_EQ(desktop.opened.size(), 1);
    // Ctrl+Return: Go Convert (here it stops at the missing output folder)
    f->ListView1->appendRow(testsupport::videoOnly(), true);
    // The row that Delete takes away further down. The first one has to stay, since it is the clip
    // that is played.
    f->ListView1->appendRow("/second.mp4", true);
    press(f, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(app->dialogs.shownMessages[0].text, "Please select an output folder!");
    // Delete: the selected row, where the rows have the keyboard
    f->ListView1->selectRow(1);
    f->ListView1->setFocus();
    press(f->ListView1, Qt::Key_Delete);
    ASSERT_EQ(f->ListView1->rowCount(), 1);
    // Esc stops only a run: idle, the bar keeps its value
    f->ProgressBar1->setValue(40);
    press(f, Qt::Key_Escape);
    EXPECT_EQ(f->ProgressBar1->value(), 40);
    // Ctrl+P and the media keys: play, pause, play again; Space stays with the check box
    f->ListView1->selectRow(0);
    f->ListView1->setFocus();
    // The row was added checked, so one Space clears the box. Playback must not start from it.
    press(f->ListView1, Qt::Key_Space);
    EXPECT_FALSE(f->ListView1->isChecked(0));
    EXPECT_FALSE(f->PreviewPlaying);
    press(f, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return f->PreviewPlaying; }));
    // The same key pauses because a clip is playing. Both flags are awaited together, as paused
    // and playing must not hold at once.
    press(f, Qt::Key_MediaTogglePlayPause);
    EXPECT_TRUE(waitFor([&] { return f->PreviewPaused && !f->PreviewPlaying; }));
    press(f, Qt::Key_MediaPlay);
    EXPECT_TRUE(waitFor([&] { return f->PreviewPlaying; }));
    // Playback ends before the lock, so that a false PreviewPlaying afterwards shows that Ctrl+P
    // did nothing.
    f->SpeedButtonSTOPClick();

    // a run locks them all but Esc, which stops it
    f->LockCommands();
    press(f, Qt::Key_O, Qt::ControlModifier);
    press(f, Qt::Key_F1);
    press(f, Qt::Key_Return, Qt::ControlModifier);
    press(f, Qt::Key_P, Qt::ControlModifier);
    f->ListView1->setFocus();
    press(f->ListView1, Qt::Key_Delete);
    // The counts are those from before the lock: one chooser, one opened guide, one message, one
    // row. Any key that got through would raise one or remove the row.
    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    EXPECT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(app->dialogs.shownMessages.size(), 1u);
    EXPECT_FALSE(f->PreviewPlaying);
    EXPECT_EQ(f->ListView1->rowCount(), 1);
    press(f, Qt::Key_Escape);
    EXPECT_TRUE(f->ButtonConvert->isEnabled()) << "Esc stopped the run";
    EXPECT_EQ(f->ProgressBar1->value(), 0);
    press(f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(app->dialogs.fileDialogsShown, 2) << "unlocked again";

    QDesktopServices::unsetUrlHandler("file");
}

TEST(Keyboard, FailureReasonsForKeyboardAndScreenReaderUsers)
{
    auto app = activeApp();
    TForm1* f = app->form;
    FileListView* list = f->ListView1;
    // The status the row ends with, the reason given for it, and whether the pop-up should offer
    // to explain it.
    const struct {
        const char* status;
        const char* reason;
        bool failed;
    } rows[] = {
        {"Done", "", false},
        {"Fail", "No space left on the output disk", true},
        {"Error", "The file is not a media file FFmpeg can read", true},
        {"Fail-This file has no audio", "The source has no audio stream", true},
        {"Abort", "", false},
    };
    for (const auto& row : rows) {
        // The number in the name is the row's own index, because the count is read before the row
        // is added. The row at index 1 is therefore "row1.mp4", the name the message below must
        // show.
        const int at = list->appendRow(QString("/clips/row%1.mp4").arg(list->rowCount()), true);
        f->endRowWithReason(at, row.status, row.reason);
    }

    QCoreApplication::processEvents();  // the view lays out its new rows

    // the reason is the Progress cell's description as well as its tooltip
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->tableInterface(), nullptr);
    auto description = [&](int row) {
        // The accessible table counts the list's first column too, while cellProgress starts after
        // it, hence the 1.
        QAccessibleInterface* cell = face->tableInterface()->cellAt(row, 1 + cellProgress);
        // A missing cell gives a text that equals no expected reason. An empty one would pass for
        // the rows that have none.
        return cell ? cell->text(QAccessible::Description) : QString("(no cell)");
    };
    for (int row = 0; row < int(std::size(rows)); ++row) EXPECT_EQ(description(row), rows[row].reason) << row;

    // "Why Did This Fail?" from the pop-up, opened by Shift+F10 or the Menu key
    auto openPopup = [&](int row, bool menuKey) {
        list->selectRow(row);
        list->setFocus();
        if (menuKey) {
            // what the platform makes of the Menu key
            const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
            // The keyboard as the event's reason tells it from a right click. It goes to the list
            // itself, which has the focus.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list, &event);
        } else {
            press(list, Qt::Key_F10, Qt::ShiftModifier);
        }
        // Read before the menu is hidden, or it would be false every time.
        const bool open = f->PopupListView1->isVisible();
        const bool enabled = f->WhyDidThisFail1->isEnabled();
        f->PopupListView1->hide();
        return std::pair{open, enabled};
    };
    for (int row = 0; row < int(std::size(rows)); ++row) {
        for (bool menuKey : {false, true}) {
            EXPECT_EQ(openPopup(row, menuKey), std::pair(true, rows[row].failed)) << row << " " << menuKey;
        }
    }
    // The loop ended on the "Abort" row, where the command is disabled and triggering it would do
    // nothing. Opening the pop-up on row 1 enables it again.
    ASSERT_TRUE(openPopup(1, false).second);
    app->dialogs.shownMessages.clear();
    f->WhyDidThisFail1->trigger();
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(app->dialogs.shownMessages[0].text, "row1.mp4:\nNo space left on the output disk");

    // a new status drops the old reason for every reader
    list->setCell(1, cellProgress, "Done");
    EXPECT_EQ(description(1), "");
    // while a run locks the list's pop-up, neither key opens it
    f->LockCommands();
    // Row 2 has failed and opened its pop-up before, so the lock alone can be what keeps it
    // closed.
    EXPECT_EQ(openPopup(2, false).first, false);
    f->UnlockCommands();
}

TEST(Keyboard, CtrlQClosesAsTheCloseButtonDoes)
{
    auto app = activeApp();
    TForm1* f = app->form;
    // The flag is set by hand: closing depends on it, and no file has to convert for this.
    f->run().queue.state.ConversionRunning = true;
    press(f, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(f->isVisible()) << "refused while a file converts";
    f->run().queue.state.ConversionRunning = false;
    press(f, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(f->isVisible());
}

TEST(Keyboard, TabVisitsTheCommandsInReadingOrder)
{
    auto app = activeApp();
    TForm1* f = app->form;
    f->ButtonAddFile->setFocus();
    QStringList visited;
    // The expected round has 26 stops. The limit of 40 ends the loop if Tab never returns to the
    // first button, and the comparison then shows where it went.
    for (int i = 0; i < 40; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The first pass stands on the starting button itself, so only a later meeting closes the
        // round.
        if (i > 0 && focus == f->ButtonAddFile) break;
        visited << focus->objectName();
        // Sent to the widget that has the focus at the moment, so each step starts from where the
        // last one led.
        press(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, QStringList({"ButtonAddFile", "ButtonRemove", "ButtonClear", "ButtonStopConvert",
                                    "ButtonConvert", "ButtonBrowseForFolder", "ComboOutputFormat", "ListView1",
                                    "ComboVideoCodec", "ComboVideoSize", "ComboVideoBitrate", "ComboVideoFramerate",
                                    "ComboAudioCodec", "ComboAudioBitrate", "ComboAudioChannels",
                                    "ComboSamplingRate", "TrackBar1", "ButtonStopSmall", "PanelPlay",
                                    "TrackBarPosition", "SpeedButtonPLAY", "SpeedButtonPAUSE", "SpeedButtonSTOP",
                                    "SpeedButtonSETSTART", "SpeedButtonSETEND", "SpeedButtonCLEARCUT"}));

    // a focused button answers Space like a click
    f->ButtonAddFile->setFocus();
    press(f->ButtonAddFile, Qt::Key_Space);
    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
}

TEST(Keyboard, EveryControlHasAnAccessibleName)
{
    auto app = TestApp::create();
    app->show();
    auto isControl = [](QWidget* w) {
        // Starts at the parent, so a combo box counts itself while the line edit inside it does
        // not.
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QMenuBar*>(p))
                return false;  // their inner parts
        // Ruled out before the casts below, since a scroll bar is also a slider and a header is
        // also an item view.
        if (qobject_cast<QScrollBar*>(w) || qobject_cast<QHeaderView*>(w)) return false;
        return qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
               qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) ||
               qobject_cast<QProgressBar*>(w) || qobject_cast<PreviewPanel*>(w);
    };
    int controls = 0;
    for (QWidget* window : {static_cast<QWidget*>(app->form), static_cast<QWidget*>(app->form4)}) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!isControl(w)) continue;
            ++controls;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(face, nullptr);
            // A name of blanks alone counts as none. The class and object name in the failure tell
            // which control it was.
            EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
                << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    }
    // Guards the loop: if the search found few controls or none, the checks above would pass
    // without having tested anything.
    EXPECT_GE(controls, 35);
}

TEST(Keyboard, ScreenReadersAnnounceEachListByItsLabel)
{
    auto app = TestApp::create();
    app->show();
    TForm1* f = app->form;
    // what an assistive tool reads as the control's name: the label it is labelled by
    auto labelOf = [](QWidget* control) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        // Asks only for the labelling relations. With no accessible interface the list is empty,
        // and the control reads as having no label.
        const auto relations = face ? face->relations(QAccessible::Label) : decltype(face->relations()){};
        QStringList labels;
        for (const auto& [label, relation] : relations)  // the group box around it is one as well
            if (qobject_cast<QLabel*>(label->object())) labels << label->text(QAccessible::Name);
        // Two labels on one control would give "A|B", which equals no expected text, so a doubled
        // label fails as well.
        return labels.join('|');
    };
    // The texts must match exactly, with their blanks before the colon and at the end.
    const std::pair<QWidget*, const char*> labelled[] = {
        {f->ComboOutputFormat, "Set Output Format :"},
        {f->EditOutputFolder, "Output Folder :"},
        {f->ComboVideoCodec, "Video Codec : "},
        {f->ComboVideoSize, "Video Size : "},
        {f->ComboVideoBitrate, "Video Bitrate : "},
        {f->ComboVideoFramerate, "Video Framerate : "},
        {f->ComboAudioCodec, "Audio Codec : "},
        {f->ComboAudioBitrate, "Audio Bitrate :"},
        {f->ComboAudioChannels, "Audio Channels :"},
        {f->ComboSamplingRate, "Sampling Rate : "},
        {f->TrackBar1, "Volume "},
        {f->ComboBoxVideoQuality, "Video Quality : "},
        {f->ComboBoxVideoSize, "Video Size : "},
        {f->ComboBoxVideoFramerate, "Video Framerate :"},
        {f->ComboBoxAudioQuality, "Audio Quality : "},
        {f->ComboBoxAudioChannels, "Audio Channels :"},
        {f->TrackBar2, "Volume : "},
    };
    for (const auto& [control, label] : labelled) EXPECT_EQ(labelOf(control), label) << label;
    int lists = 0;
    // Goes over every combo box of the main window, so one added later without a label fails even
    // though the table does not name it.
    for (QComboBox* list : f->findChildren<QComboBox*>()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
        ASSERT_NE(face, nullptr);
        if (list == f->ComboAspectRatio || list == f->ComboLetterBox) {
            // beyond the window's edge: not there for assistive tools either
            EXPECT_TRUE(face->state().invisible) << list->objectName().toStdString();
        } else {
            ++lists;
            EXPECT_FALSE(labelOf(list).isEmpty()) << list->objectName().toStdString();
        }
    }
    // The table names fourteen combo boxes: nine for the main settings and five of the ComboBox
    // kind. Fewer here would mean that the search missed some.
    EXPECT_GE(lists, 14);
}

#include "KeyboardTest.moc"
