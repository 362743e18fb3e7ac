// The main window as start-up leaves it, the two event rules, the busy
// state, closing and leaving.
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "filelist/FileList.h"
#include "profiles/ProfileRules.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSet>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using testsupport::TestApp;

namespace {

QStringList items(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
    return texts;
}

std::unique_ptr<TestApp> createApp()
{
    auto app = TestApp::create();
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and can't stand in a
    // function that returns the app. The caller still gets the app when the engine failed to load.
    EXPECT_FALSE(app->form->terminateRequested()) << "the engine module did not load";
    return app;
}

}  // namespace

TEST(MainWindow, StartUpState)
{
    // The window is built but not shown, so the checks below see what construction alone leaves
    // behind.
    auto app = createApp();
    TForm1* f = app->form;
    ASSERT_NE(app->form4, nullptr);
    ASSERT_NE(app->about, nullptr);
    EXPECT_EQ(f->Form4, app->form4);
    EXPECT_EQ(f->FormAbout, app->about);
    EXPECT_TRUE(app->dialogs.shownMessages.empty());

    EXPECT_EQ(f->windowTitle(), "Clipvale");
    // the bundled picture is part of the program, whatever draws it
    EXPECT_TRUE(QFile::exists(":/clipvale/clipvale.svg"));
    EXPECT_FALSE(f->windowIcon().isNull());
    // client area (central part and status bar) is fixed at 760 x 513; no maximise
    EXPECT_EQ(f->centralWidget()->width() , 760);
    // The central part and the status bar share the 513 pixels, so a taller status bar has to be
    // paid for by the central part.
    EXPECT_EQ(f->centralWidget()->height() + f->statusBar()->height(), 513);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(f->minimumSize(), f->maximumSize());
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowMinimizeButtonHint);

    // captions, trailing blanks included
    const std::pair<QToolButton*, const char*> buttons[] = {
        {f->ButtonAddFile, "Add File"},       {f->ButtonRemove, "Remove File"},
        {f->ButtonClear, "Clear All "},       {f->ButtonStopConvert, "Stop Convert"},
        {f->ButtonConvert, "Go Convert "},    {f->ButtonStopSmall, "Stop"},
    };
    for (const auto& [button, caption] : buttons) {
        EXPECT_EQ(button->text(), caption);
        EXPECT_TRUE(button->font().bold()) << caption;
        EXPECT_TRUE(button->autoRaise()) << caption;
        EXPECT_FALSE(button->icon().isNull()) << caption;
    }
    const std::pair<QGroupBox*, const char*> groups[] = {
        {f->GroupBox1, " Video Settings "}, {f->GroupBox2, " Audio Settings "},
        {f->GroupBox3, " Video Settings "}, {f->GroupBox4, " Audio Settings "},
        {f->GroupBox3AspectRatio, " General Settings "},
    };
    for (const auto& [group, caption] : groups) EXPECT_EQ(group->title(), caption);
    // the simple pair lies on the advanced pair; the general group lies beyond the right edge
    EXPECT_EQ(f->GroupBox3->pos(), f->GroupBox1->pos());
    // A left edge at or past the panel's width puts the whole group outside the visible area
    // without hiding it.
    EXPECT_GE(f->GroupBox3AspectRatio->geometry().left(), f->Panel7->width());
    EXPECT_EQ(f->ComboOutputFormat->geometry(), QRect(381, 24, 330, 21));
    EXPECT_EQ(f->ProgressBar1->geometry(), QRect(13, 160, 439, 23));
    EXPECT_EQ(f->ProgressBar1->maximum(), 100);

    EXPECT_TRUE(f->EditOutputFolder->isReadOnly());
    EXPECT_FALSE(f->EditOutputFolder->isEnabled());
    EXPECT_EQ(f->TrackBar1->toolTip(), "100% is the original video volume");
    EXPECT_EQ(f->ComboLetterBox->toolTip(), "Add a letterbox to keep video aspect ratio");
    EXPECT_EQ(f->SpeedButtonPLAY->toolTip(), "Play Selected Video");
    EXPECT_EQ(f->SpeedButtonPAUSE->toolTip(), "Pause Playing");
    EXPECT_EQ(f->SpeedButtonSTOP->toolTip(), "Stop Playing");
    EXPECT_EQ(f->SpeedButtonSETSTART->toolTip(), "Set Start");
    EXPECT_EQ(f->SpeedButtonSETEND->toolTip(), "Set End");
    EXPECT_EQ(f->SpeedButtonCLEARCUT->toolTip(), "Clear Cut");
    EXPECT_EQ(f->TrackBar1->toolTipDuration(), 30000);

    // design-time lists, until the first show applies an output entry
    EXPECT_EQ(items(f->ComboVideoCodec), QStringList({"MPEG4", "XVid", "H264"}));
    EXPECT_EQ(f->ComboVideoSize->itemText(1), "128 x 96   (SQCIF)");
    EXPECT_EQ(f->ComboVideoSize->count(), 23);
    EXPECT_EQ(f->ComboVideoSize->maxVisibleItems(), 22);
    EXPECT_EQ(f->ComboVideoBitrate->currentText(), "512 Kbps");
    EXPECT_EQ(f->ComboVideoFramerate->currentText(), " Auto");
    EXPECT_EQ(items(f->ComboAudioCodec), QStringList({"MP3"}));
    EXPECT_EQ(f->ComboAudioBitrate->currentText(), "128 Kbps");
    EXPECT_EQ(items(f->ComboAudioChannels), QStringList({"Stereo", "Mono"}));
    EXPECT_EQ(f->ComboSamplingRate->currentText(), "44100 Hz");
    EXPECT_EQ(items(f->ComboAspectRatio), QStringList({"Original", "4:3 (Standard", "16:9 (Wide Screen)"}));
    EXPECT_EQ(f->ComboAspectRatio->currentIndex(), 0);
    EXPECT_EQ(items(f->ComboLetterBox), QStringList({"None", "LetterBox"}));
    EXPECT_EQ(f->ComboLetterBox->currentIndex(), 0);
    // findChildren() searches the whole object tree under the window. A list that can't be edited
    // holds one of its own entries, so code reading its text does not meet free input.
    for (QComboBox* list : f->findChildren<QComboBox*>()) EXPECT_FALSE(list->isEditable());
    // the window mirrors the profiles' starting lists
    EXPECT_EQ(f->listState().lists, profiles::startingLists().lists);

    // The slider has positions 0 to 10 and stands in the middle. The labels checked in this file
    // fit (10 - position) * 20: position 5 gives 100%, 7 gives 60% and 0 gives 200%. The level is
    // not proportional to the label: 255 at 100% but 600 at 200%.
    EXPECT_EQ(f->TrackBar1->value(), 5);
    EXPECT_EQ(f->TrackBar2->value(), 5);
    EXPECT_EQ(f->LabelVolume->text(), "100%");
    EXPECT_EQ(f->LabelTrackBar2->text(), "100%");
    EXPECT_EQ(f->JobParameters.VolumeLevel, 255);
    EXPECT_FALSE(f->TimerConvertAgain->isActive());
    EXPECT_EQ(f->TimerConvertAgain->interval(), 50);

    EXPECT_EQ(f->statusPanelText(0), "Ready");
    EXPECT_EQ(f->statusPanelText(1), "");
    EXPECT_EQ(f->StatusPanels[0]->width(), 150);
    EXPECT_EQ(f->StatusPanels[1]->width(), 300);
    EXPECT_EQ(f->StatusPanels[2]->width(), 50);

    // menus in order as shown (mnemonic marks left out), separators as ""
    auto shown = [](QString text) { return text.remove('&'); };
    // The helper above takes its text by value, so removing the marks leaves the action's own text
    // alone. A separator becomes a null string, which compares equal to the "" in the expected
    // lists.
    auto texts = [&](const QMenu* menu) {
        QStringList t;
        for (const QAction* a : menu->actions()) t << (a->isSeparator() ? QString() : shown(a->text()));
        return t;
    };
    EXPECT_EQ(texts(f->MenuFile), QStringList({"Add Files", "", "Convert", "Open Output Folder", "",
                                                  "Copy as Command Line", "", "Exit"}));
    EXPECT_EQ(texts(f->MenuOptions), QStringList({"Set Options"}));
    EXPECT_EQ(texts(f->MenuView), QStringList({"Use Simple Video and Audio Settings View", "",
                                               "Use Advance Video and Audio Settings View"}));
    EXPECT_EQ(texts(f->MenuHelp), QStringList({"Open Help File", "", "Visit Larkmoor Website", "", "About"}));
    EXPECT_EQ(texts(f->PopupListView1),
              QStringList({"", "Check All Items", "Uncheck All Items", "", "Remove Selected Item",
                           "Clear All Items", "", "Play This Video", "Stop Playing", "", "Why Did This Fail?", "",
                           "Apply Current Settings to Selected Rows", "Follow the Window's Settings", "",
                           "Set Start", "Set End", "Clear Cut"}));
    QStringList bar;
    for (const QAction* a : f->menuBar()->actions()) bar << shown(a->text());
    // Presets is on the bar here, although its entries are not compared above because they depend
    // on the stored presets.
    EXPECT_EQ(bar, QStringList({"File", "Options", "View", "Presets", "Help"}));
}

TEST(MainWindow, PlayerAndConvertGlyphsKeepTheirContrastOnLightAndDarkPalettes)
{
    // a desktop without an icon theme: the glyphs are drawn
    const QStringList themePaths = QIcon::themeSearchPaths();
    // Theme name and search paths are global to QIcon. They are emptied just while the windows are
    // built and put back right after, so later tests find them as they were.
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QString());
    auto app = createApp();
    QIcon::setThemeSearchPaths(themePaths);
    QIcon::setThemeName(theme);
    TForm1* f = app->form;
    const QPalette original = qApp->palette();

    // the most the glyph's opaque pixels stand apart from the button's face
    auto contrast = [](const QIcon& icon, const QColor& face) {
        // A fixed 32-bit format with alpha makes the pixels readable the same way whatever format
        // the pixmap had.
        const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Pixels with an alpha of 200 or less are skipped: at the soft edges of a glyph
                // the colour says little about what is seen. The rest is compared as grey values
                // from 0 to 255.
                if (pixel.alpha() > 200) best = std::max(best, std::abs(qGray(pixel.rgb()) - qGray(face.rgb())));
            }
        return best;
    };
    // The limit of 150 separates right from wrong ink. On the light face, grey 239, black ink
    // differs by 239; on the dark face, grey 42, the light ink of 238 differs by 196. Black ink
    // left on the dark face would reach only 42, and light ink left on the light face 1.
    const struct {
        const char* name;
        QColor face, ink;
    } palettes[] = {{"light", QColor(0xef, 0xef, 0xef), Qt::black},
                    {"dark", QColor(0x2a, 0x2a, 0x2a), QColor(0xee, 0xee, 0xee)}};
    for (const auto& look : palettes) {
        // The constructor derives a full palette from the button colour; the four roles set after
        // it pin the face and ink that the contrast is measured with.
        QPalette palette(look.face);
        palette.setColor(QPalette::Button, look.face);
        palette.setColor(QPalette::Window, look.face);
        palette.setColor(QPalette::ButtonText, look.ink);
        palette.setColor(QPalette::WindowText, look.ink);
        qApp->setPalette(palette);
        // The icons are fetched anew for each palette, so a button that kept the glyph drawn for
        // the previous one fails here.
        for (QToolButton* button : {f->SpeedButtonPLAY, f->SpeedButtonPAUSE, f->SpeedButtonSTOP, f->SpeedButtonSETSTART,
                                    f->SpeedButtonSETEND, f->SpeedButtonCLEARCUT, f->ButtonConvert})
            EXPECT_GT(contrast(button->icon(), look.face), 150)
                << look.name << " " << button->objectName().toStdString();
    }
    // The application palette outlives this test, so it has to go back before the next one builds
    // its window.
    qApp->setPalette(original);
}

TEST(MainWindow, FirstShowPicksTheStoredView)
{
    auto app = createApp();
    app->show();
    // advanced view by default
    EXPECT_TRUE(app->form->GroupBox1->isVisible());
    // isVisible() is true only when the parents are visible too, so these checks need the window
    // shown first.
    EXPECT_TRUE(app->form->GroupBox2->isVisible());
    EXPECT_FALSE(app->form->GroupBox3->isVisible());
    EXPECT_FALSE(app->form->GroupBox4->isVisible());
    // Showing the window has also applied an output entry, which is where the current format comes
    // from.
    EXPECT_FALSE(app->form->CurrentOutputFormat.isEmpty());
}

// A list's change handler runs on a user's pick only; a slider's on every
// change of position, also from code, but not when set to where it stands.
TEST(MainWindow, ListsReactToPicksSlidersToEveryMove)
{
    auto app = createApp();
    TForm1* f = app->form;
    app->show();
    const int avi = f->ComboOutputFormat->findText("AVI - Audio Video Interleave (*.avi)");
    ASSERT_GE(avi, 0);
    f->ComboOutputFormat->setCurrentIndex(avi);
    // Selecting from code does not run the handler, so it is called by hand to load the lists that
    // belong to AVI.
    f->ComboOutputFormatChange();
    // Kept as the baseline: the audio list must still equal it after the video codec is changed
    // from code, and must differ once the user picks one.
    const QStringList presetAudio = items(f->ComboAudioCodec);
    ASSERT_EQ(f->ComboVideoCodec->currentText(), "MPEG4");

    // selected from code: the codec rule does not run
    f->ComboVideoCodec->setCurrentIndex(f->ComboVideoCodec->findText("H264"));
    EXPECT_EQ(items(f->ComboAudioCodec), presetAudio);

    // picked by the user (keyboard on the closed list): it runs
    f->ComboVideoCodec->setCurrentIndex(0);
    // A key on the closed list moves from index 0 to 1 and makes QComboBox emit activated(), which
    // setCurrentIndex() does not do.
    QTest::keyClick(f->ComboVideoCodec, Qt::Key_Down);
    EXPECT_EQ(f->ComboVideoCodec->currentIndex(), 1);
    EXPECT_EQ(items(f->ComboAudioCodec), QStringList({"mp3", "mp2", "ac3"}));

    // slider moved from code: handler runs
    f->TrackBar1->setValue(0);
    EXPECT_EQ(f->LabelVolume->text(), "200%");
    EXPECT_EQ(f->JobParameters.VolumeLevel, 600);
    // set to the position it has: handler does not run
    f->LabelVolume->setText("untouched");
    // QSlider reports a value only when it changes. The marker text would be overwritten by the
    // percentage if the handler ran.
    f->TrackBar1->setValue(0);
    EXPECT_EQ(f->LabelVolume->text(), "untouched");
    // the simple slider drives the advanced one
    f->TrackBar2->setValue(3);
    // The two sliders count in opposite directions: position 3 on the simple one becomes 10 - 3 =
    // 7 on the advanced one, and both labels read 60%.
    EXPECT_EQ(f->TrackBar1->value(), 7);
    EXPECT_EQ(f->LabelVolume->text(), "60%");
    EXPECT_EQ(f->LabelTrackBar2->text(), "60%");
}

TEST(MainWindow, VolumeSliderIsVerticalWithZeroAtTheTop)
{
    auto app = createApp();
    QSlider* s = app->form->TrackBar1;
    EXPECT_EQ(s->orientation(), Qt::Vertical);
    EXPECT_EQ(s->minimum(), 0);
    // The range of eleven positions has its middle at 5, where the thumb stands before the first
    // key below.
    EXPECT_EQ(s->maximum(), 10);
    // Qt draws a vertical slider's minimum at the bottom unless inverted
    EXPECT_TRUE(s->invertedAppearance());
    // the arrow keys move the thumb the way they point: up is toward 0
    QTest::keyClick(s, Qt::Key_Up);
    // From 5, Up has to give 4. Inverting the appearance turns only the drawing; by default Up
    // adds a step to a QSlider, which would give 6, so the keys need inverting as well.
    EXPECT_EQ(s->value(), 4);
    QTest::keyClick(s, Qt::Key_Down);
    EXPECT_EQ(s->value(), 5);
    EXPECT_EQ(app->form->TrackBar2->orientation(), Qt::Horizontal);
    // The simple slider lies flat and is not inverted, so its larger values are at the right end,
    // matching its reversed count.
    EXPECT_FALSE(app->form->TrackBar2->invertedAppearance());
}

TEST(MainWindow, LockAndUnlockTouchExactlyTheRunSet)
{
    auto app = createApp();
    TForm1* f = app->form;
    app->show();
    // The controls are matched by object name, so renaming a widget moves it out of this set and
    // fails the comparison below.
    const QSet<QString> locked = {"ButtonAddFile", "ButtonClear", "ButtonRemove", "ButtonConvert",
                                  "ComboOutputFormat", "ComboVideoCodec", "ComboVideoSize",
                                  "ComboVideoBitrate", "ComboVideoFramerate", "ComboAudioCodec",
                                  "ComboAudioBitrate", "ComboAudioChannels", "ComboSamplingRate",
                                  "TrackBar1", "ComboAspectRatio", "ComboLetterBox", "SpeedButtonPLAY",
                                  "SpeedButtonPAUSE", "SpeedButtonSTOP", "TrackBarPosition", "SpeedButtonSETSTART",
                                  "SpeedButtonSETEND", "SpeedButtonCLEARCUT"};
    // Gathers the tool buttons, lists and sliders under the window. Names starting with "qt_"
    // belong to widgets Qt makes for itself, which the lock does not deal with.
    QList<QWidget*> commands;
    for (QWidget* w : f->findChildren<QWidget*>())
        if (!w->objectName().startsWith("qt_") &&
            (qobject_cast<QToolButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSlider*>(w)))
            commands << w;
    // locked set + never locked (3 buttons, 5 lists, 1 slider, and the options
    // dialog's "Files converted at once:", "Normalize loudness:", "When all
    // conversions end:" and "Split long videos into pieces:", out of reach
    // while its menu is locked)
    ASSERT_EQ(commands.size(), 23 + 13);
    // The menus are looked at through their bar entries, because disabling those is what keeps a
    // menu from opening. Presets is not among the four checked here.
    const QList<QAction*> topMenus = {f->MenuFile->menuAction(), f->MenuOptions->menuAction(),
                                      f->MenuView->menuAction(), f->MenuHelp->menuAction()};

    auto popupOpens = [f] {
        // The event goes to the viewport, where item views receive the mouse. sendEvent() has to
        // return while the menu is open, so the handler must not run the menu in a loop of its
        // own. The menu is hidden again so that the next call starts from a closed one.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), QPoint(20, 20));
        QApplication::sendEvent(f->ListView1->viewport(), &event);
        const bool open = f->PopupListView1->isVisible();
        f->PopupListView1->hide();
        return open;
    };

    // The second round shows that unlocking leaves nothing behind that would change the next lock.
    for (int round = 0; round < 2; ++round) {
        f->LockCommands();
        for (QWidget* w : commands)
            EXPECT_EQ(w->isEnabled(), !locked.contains(w->objectName())) << qPrintable(w->objectName());
        // The list itself stays enabled during a run; what is refused is its pop-up menu, checked
        // a few lines down.
        EXPECT_TRUE(f->ListView1->isEnabled());
        for (QAction* a : topMenus) EXPECT_FALSE(a->isEnabled()) << qPrintable(a->text());
        EXPECT_TRUE(f->MainMenuLocked);
        EXPECT_FALSE(popupOpens());

        f->UnlockCommands();
        for (QWidget* w : commands) EXPECT_TRUE(w->isEnabled()) << qPrintable(w->objectName());
        for (QAction* a : topMenus) EXPECT_TRUE(a->isEnabled());
        EXPECT_FALSE(f->MainMenuLocked);
        EXPECT_TRUE(popupOpens());
    }
    // unlocking what is not locked changes nothing
    f->UnlockCommands();
    for (QWidget* w : commands) EXPECT_TRUE(w->isEnabled());
}

TEST(MainWindow, CloseIsRefusedWhileAFileConverts)
{
    // Closing the last window would otherwise tell the application to quit, which would disturb
    // the tests that follow. The old setting is put back at the end.
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    auto app = createApp();
    app->show();
    // The flag alone decides, so no real conversion is needed. close() returns false when the
    // window ignores the close event, and the window then stays visible.
    app->form->run().queue.state.ConversionRunning = true;
    EXPECT_FALSE(app->form->close());
    EXPECT_TRUE(app->form->isVisible());
    app->form->run().queue.state.ConversionRunning = false;
    EXPECT_TRUE(app->form->close());
    EXPECT_FALSE(app->form->isVisible());
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}

TEST(MainWindow, ClosingSavesAndExitDoesNot)
{
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    const QString folder = testsupport::freshDir("close-saves");
    {
        // The blocks destroy one app before the next is created, so the folder can reach the
        // second app only through what the first one saved on closing.
        auto app = TestApp::create(true);
        ASSERT_NE(app->form4, nullptr);
        app->show();
        app->form->EditOutputFolder->setText(folder);
        EXPECT_TRUE(app->form->close());
    }
    {
        auto app = TestApp::create(true);
        ASSERT_NE(app->form4, nullptr);
        EXPECT_EQ(app->form->EditOutputFolder->text(), folder);
        app->show();
        // This text must not survive: if leaving through Exit saved it, the third app below would
        // start with it.
        app->form->EditOutputFolder->setText(folder + "/not-saved");

        // Exit ends the event loop at once: no close request, no save
        int closeRequests = 0;
        // Counts the close events sent to the window and returns false, so that they still reach
        // it and a close would take its normal course.
        struct CloseCounter : QObject {
            int* count;
            explicit CloseCounter(int* c) : count(c) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Close) ++*count;
                return false;
            }
        } counter(&closeRequests);
        app->form->installEventFilter(&counter);
        // Ending an event loop has no effect before it runs, so the call is queued and fires as
        // soon as exec() starts.
        QTimer::singleShot(0, app->form, [&] { app->form->Exit1Click(); });
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_EQ(closeRequests, 0);
        app->form->removeEventFilter(&counter);
    }
    auto app = TestApp::create(true);
    ASSERT_NE(app->form4, nullptr);
    // The folder from the first block is still stored, so neither Exit nor the destruction of the
    // second app wrote the later text.
    EXPECT_EQ(app->form->EditOutputFolder->text(), folder);
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}
