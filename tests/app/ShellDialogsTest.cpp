// Options dialog, folder browse, About box, help and web commands, and the
// pieces of the dialog layer that do not need a person at the screen.
#include "app/AboutBox.h"
#include "app/ConsoleDialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/SourceFileDialog.h"
#include "engine/FFComponents.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "app/RunNotifier.h"
#include <functional>
#include <gtest/gtest.h>

using testsupport::TestApp;

// Follows the options dialog from its initial contents through the menu command, the spin box and
// Done, checking that each spin box change reaches the output format list at once, without waiting
// for Done.
TEST(OptionsDialog, ShowsWithoutBlockingAndDrivesTheDropDownCount)
{
    auto app = TestApp::create();
    ASSERT_NE(app->form4, nullptr);
    TForm4* d = app->form4;
    app->show();
    EXPECT_EQ(d->windowTitle(), "Additional Options");
    EXPECT_EQ(d->GroupBox1->title(), " Additional Options ");
    EXPECT_EQ(d->CheckBoxOverWrite->text(), "Overwrite Existing File With The Same Name");
    EXPECT_FALSE(d->CheckBoxOverWrite->isChecked());
    EXPECT_EQ(d->Label1->text(), "Drop Down Items in Output Format List");
    EXPECT_EQ(d->SpinEdit1->minimum(), 26);
    EXPECT_EQ(d->SpinEdit1->maximum(), 47);
    EXPECT_EQ(d->SpinEdit1->value(), 29);
    EXPECT_EQ(d->Button1->text(), "Done");
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(d->minimumSize(), d->maximumSize());

    app->form->SetGeneralOptions1->trigger();
    EXPECT_TRUE(d->isVisible());
    // Visible but not modal means the command returned while the dialog was still up, so the main
    // window stays usable next to it. This is why the test needs no timer to drive the dialog,
    // unlike the About box test.
    EXPECT_FALSE(d->isModal());
    EXPECT_FALSE(QApplication::activeModalWidget());

    d->SpinEdit1->setValue(40);
    EXPECT_EQ(app->form->ComboOutputFormat->maxVisibleItems(), 40);
    // QSpinBox limits 100 to its maximum of 47 before it signals the change, so the list receives
    // 47 and never sees the raw number.
    d->SpinEdit1->setValue(100);  // clamped
    EXPECT_EQ(app->form->ComboOutputFormat->maxVisibleItems(), 47);

    d->Button1->click();
    EXPECT_FALSE(d->isVisible());
    // closing only hides: the same dialog shows again
    app->form->SetGeneralOptions1Click();
    EXPECT_TRUE(d->isVisible());
    d->Button1Click();
}

// Each browse takes its answer from folderAnswers in the test dialog layer, and a browse with no
// answer queued counts as cancelled. The test covers a cancelled browse, a confirmed one and one
// refused during a conversion.
TEST(OptionsDialog, BrowseForTheOutputFolder)
{
    auto app = TestApp::create();
    TForm1* f = app->form;
    const QString chosen = testsupport::freshDir("browse-choice");
    f->EditOutputFolder->setText("/earlier");

    // cancelled: nothing changes
    f->ButtonBrowseForFolder->click();
    EXPECT_EQ(app->dialogs.folderBrowsersShown, 1);
    // Before any folder has been confirmed, the browse starts from this text and not from the
    // "/earlier" in the edit field. Only a confirmed choice replaces it, through BrowseFolderName.
    EXPECT_EQ(app->dialogs.lastBrowseStartFolder, "Select Output Directory");
    EXPECT_EQ(f->EditOutputFolder->text(), "/earlier");

    // confirmed: the folder is taken as given, and the next browse starts there
    app->dialogs.folderAnswers.push_back(chosen);
    f->ButtonBrowseForFolderClick();
    EXPECT_EQ(f->EditOutputFolder->text(), chosen);
    EXPECT_EQ(f->BrowseFolderName, chosen);
    // No answer is queued for this third browse, so it is cancelled; it still shows that the start
    // folder is now the confirmed one.
    f->ButtonBrowseForFolderClick();
    EXPECT_EQ(app->dialogs.lastBrowseStartFolder, chosen);

    // while a file converts the browser does not open
    f->run().queue.state.ConversionRunning = true;
    app->dialogs.folderAnswers.push_back(QString("/elsewhere"));
    f->ButtonBrowseForFolderClick();
    // Still 3, from one click and two direct calls. The refused call shows no browser, so the
    // queued "/elsewhere" is not used and the edit field keeps its folder.
    EXPECT_EQ(app->dialogs.folderBrowsersShown, 3);
    EXPECT_EQ(f->EditOutputFolder->text(), chosen);
    // the folder button itself is never locked
    f->run().queue.state.ConversionRunning = false;
    f->LockCommands();
    EXPECT_TRUE(f->ButtonBrowseForFolder->isEnabled());
    f->UnlockCommands();
}

TEST(AboutBox, ContentsAndCommands)
{
    auto app = TestApp::create();
    ASSERT_NE(app->about, nullptr);
    TFormAbout* a = app->about;
    TForm1* f = app->form;
    EXPECT_EQ(a->windowTitle(), "About");
    EXPECT_EQ(a->Label1->text(), "Clipvale");
    EXPECT_EQ(a->Label5->text(), "Version 5.3");
    EXPECT_EQ(a->Label2->text(), "Visit Larkmoor Website");
    EXPECT_EQ(a->Label3->text(), "Contact Support Department");
    EXPECT_EQ(a->SpeedButton1->text(), "OK");
    EXPECT_TRUE(a->Label2->font().underline());
    EXPECT_EQ(a->Label2->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(a->font().family(), "Verdana");
    EXPECT_TRUE(a->windowFlags() & Qt::WindowStaysOnTopHint);

    app->show();
    // the About command is modal; OK closes it, and it shows again next time
    for (int round = 0; round < 2; ++round) {
        bool wasModal = false;
        // Must be queued before the command is triggered: trigger() does not return until the
        // modal box closes, so the clicks have to run from the event loop inside it. Without this
        // callback nobody would press OK and the test would hang.
        QTimer::singleShot(0, a, [&] {
            wasModal = a->isVisible() && QApplication::activeModalWidget() == a;
            QTest::mouseClick(a->Label2, Qt::LeftButton);
            QTest::mouseClick(a->Label3, Qt::LeftButton);
            a->SpeedButton1->click();
        });
        f->About1->trigger();
        EXPECT_TRUE(wasModal);
        EXPECT_FALSE(a->isVisible());
    }
    f->VisitOurWebsite1->trigger();
    const QString site = CLIPVALE_WEBSITE;
    const QString mail = QString("mailto:") + CLIPVALE_SUPPORT_EMAIL;
    // Each of the two rounds opens the site and then the mail address, giving four entries, and
    // the Visit Our Website command adds the fifth.
    EXPECT_EQ(app->opener.opened, QStringList({site, mail, site, mail, site}));
}

// Runs five ways of opening something outside the program, first on a desktop that can open them
// and then on one that cannot. Success must stay silent; failure must show exactly one message
// that names the target, so the user can still reach it by hand.
TEST(DesktopTargets, WithoutAProgramForThemTheUserIsToldWhereTheyAre)
{
    auto app = TestApp::create();
    TForm1* f = app->form;
    const QString folder = testsupport::freshDir("open-targets");
    f->EditOutputFolder->setText(folder);
    const QString site = CLIPVALE_WEBSITE;
    // The bare address, without "mailto:", because this is the form the user reads in the message.
    // The opener itself is given the prefixed form.
    const QString mail = CLIPVALE_SUPPORT_EMAIL;
    const std::pair<std::function<void()>, QString> commands[] = {
        {[&] { f->VisitOurWebsite1->trigger(); }, "No web browser could be opened. The web site is:\n" + site},
        {[&] { app->about->Label2Click(); }, "No web browser could be opened. The web site is:\n" + site},
        {[&] { app->about->Label3Click(); }, "No mail program could be opened. Please write to:\n" + mail},
        {[&] { f->OpenOutputFolder1->trigger(); }, "No file manager could be opened. The folder is:\n" + folder},
        {[&] { emit f->m_runNotifier->openFolderRequested(folder); },
         "No file manager could be opened. The folder is:\n" + folder},
    };
    for (bool programs : {true, false}) {
        app->opener.desktopHasPrograms = programs;
        for (const auto& [command, told] : commands) {
            // Messages pile up in the shared dialog layer, so each command starts from an empty
            // list and is judged only by what it shows itself.
            app->dialogs.shownMessages.clear();
            command();
            const QStringList expected = programs ? QStringList() : QStringList{told};
            QStringList shown;
            for (const ShownMessage& m : app->dialogs.shownMessages) shown << m.text;
            EXPECT_EQ(shown, expected);
        }
    }
    // Five commands in two passes make 10: the opener records an attempt even when the desktop has
    // no program for it.
    EXPECT_EQ(app->opener.opened.size(), 10);
}

TEST(DialogLayer, OpenTargets)
{
    // a bare file name is a file in the current directory at that moment
    const QString saved = QDir::currentPath();
    // The current directory belongs to the whole process, so it is put back right after the check
    // to keep later tests from running in this folder.
    const QString dir = testsupport::freshDir("help-cwd");
    ASSERT_TRUE(QDir::setCurrent(dir));
    EXPECT_EQ(desktopTargetUrl("help.chm"), QUrl::fromLocalFile(dir + "/help.chm"));
    QDir::setCurrent(saved);
    EXPECT_EQ(desktopTargetUrl("mailto:support@example.org").scheme(), "mailto");
    EXPECT_EQ(desktopTargetUrl("mailto:support@example.org").path(), "support@example.org");
    EXPECT_EQ(desktopTargetUrl("https://example.org/x"), QUrl("https://example.org/x"));
}

// Pairs come as label|masks|, with masks split by semicolons and optional blanks. The filters keep
// one entry per pair, while the patterns form one flat list in order of first appearance without
// repeats: *.mp4 stands in both A and B but is listed once.
TEST(DialogLayer, FilterPairsBecomeQtFilters)
{
    const struct {
        const char* pairs;
        QStringList filters;
        QStringList patterns;
    } cases[] = {
        {"AVI Files (*.avi)|*.avi|", {"AVI Files (*.avi) (*.avi)"}, {"*.avi"}},
        {"All|*.avi;*.mov; *.qt|Flash|*.flv; *.swf|",
         {"All (*.avi *.mov *.qt)", "Flash (*.flv *.swf)"},
         {"*.avi", "*.mov", "*.qt", "*.flv", "*.swf"}},
        {"A|*.mp4|B|*.m4a; *.mp4|", {"A (*.mp4)", "B (*.m4a *.mp4)"}, {"*.mp4", "*.m4a"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qtNameFiltersFromPairs(c.pairs), c.filters) << c.pairs;
        EXPECT_EQ(patternsFromPairs(c.pairs), c.patterns) << c.pairs;
    }
}

TEST(ModernFont, AppliesOnlyWhereItShould)
{
    // The result depends on the fonts of the machine running the test, so both outcomes are
    // accepted: with Segoe UI the 8 points become 9, without it family and size stay as they were.
    const bool installed = QFontDatabase::families().contains("Segoe UI", Qt::CaseInsensitive);
    QWidget plain;
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    plain.setFont(font);
    ApplyModernFont(&plain);
    EXPECT_EQ(plain.font().family(), installed ? "Segoe UI" : "MS Sans Serif");
    EXPECT_EQ(plain.font().pointSize(), installed ? 9 : 8);
    // already modern: untouched (no second point added)
    QWidget modern;
    // Written in lower case on purpose: if the family were compared with regard to case, this font
    // would count as old and grow from 10 to 11 points where Segoe UI is installed.
    QFont segoe("segoe ui");
    segoe.setPointSize(10);
    modern.setFont(segoe);
    ApplyModernFont(&modern);
    EXPECT_EQ(modern.font().pointSize(), 10);
}

TEST(ModernFont, OlderPlatformKeepsTheDesignFont)
{
    // Declared first so that its dialogs and opener, which the context only points to, outlive the
    // context and windows declared after it.
    testsupport::TestApp holder;
    AppContext context;
    context.programFolder = clipvale::engine::programFolder();
    context.dialogs = &holder.dialogs;
    context.opener = &holder.opener;
    context.useStoredSettings = false;
    context.platformMajorVersion = 5;
    AppWindows windows = createAppWindows(context);
    EXPECT_EQ(windows.form1->font().family(), "MS Sans Serif");
    // A pixel size is reported only for a font set in pixels; one set in points would give -1
    // here.
    EXPECT_EQ(windows.form1->font().pixelSize(), 11);
}

TEST(DialogLayer, FileDialogMatchesPatternsRegardlessOfCase)
{
    const QString dir = testsupport::freshDir("pattern-case");
    for (const char* name : {"CLIP.AVI", "movie.avi", "notes.txt"}) {
        QFile file(dir + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QStringList offered;
    // Runs inside the open dialog: it collects the offered names and then rejects the dialog,
    // which lets openFiles return with an empty list.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<SourceFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* entries = dialog->findChild<QTreeWidget*>("entries");
        ASSERT_NE(entries, nullptr);
        for (int r = 0; r < entries->topLevelItemCount(); ++r) offered << entries->topLevelItem(r)->text(0);
        dialog->reject();
    });
    QtDialogLayer layer;
    // the dialog opens in the folder it is asked to
    EXPECT_TRUE(layer.openFiles("Open", "Text Files (*.txt)|*.txt|AVI Files (*.avi)|*.avi|", 2, dir).isEmpty());
    // Sorted so that the check does not depend on the order in which the dialog lists its entries.
    // The filter index 2 counts from 1 and picks the AVI pair, so notes.txt must be absent.
    offered.sort();
    EXPECT_EQ(offered.join(", ").toStdString(), "CLIP.AVI, movie.avi");
}

TEST(DialogLayer, MessageBoxShowsTheTextAndReportsTheButton)
{
    QtDialogLayer layer;
    const struct {
        ShownMessage message;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        // The second case presses Escape on a Yes/No question and expects mbNo, even though the
        // message names mbYes last: Escape counts as refusal.
        QMessageBox::StandardButton press;  // NoButton: Escape
        int expected;
    } cases[] = {
        {{"Stop all conversions?", "Confirmation", MsgIcon::Question, mbYes | mbNo, mbYes},
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, mbNo},
        {{"Stop all conversions?", "Confirmation", MsgIcon::Question, mbYes | mbNo, mbYes},
         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, mbNo},
        {{"All Conversions Completed", "Information", MsgIcon::Information, mbOK, mbOK},
         QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, mbOK},
    };
    for (const auto& c : cases) {
        // Queued before messageBox, which blocks until a button is pressed. The captured case is
        // still alive then, because the callback runs within that call.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), c.message.text);
            EXPECT_EQ(box->windowTitle(), c.message.caption);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->standardButtons(), c.buttons);
            if (c.press == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.press)->click();
        });
        EXPECT_EQ(layer.messageBox(c.message), c.expected) << qPrintable(c.message.text);
    }
}

TEST(ModernFont, OwnFontsSurviveAChangeOfTheWindowFont)
{
    auto app = TestApp::create();
    TForm1* f = app->form;
    QLabel* volume = nullptr;
    // The label is found by its text, including the trailing blank; it is a different label from
    // LabelVolume, which is checked at the end.
    for (QLabel* label : f->GroupBox2->findChildren<QLabel*>())
        if (label->text() == "Volume ") volume = label;
    ASSERT_NE(volume, nullptr);
    const QString design = volume->font().family();
    QFont other("DejaVu Serif");
    other.setPointSize(12);
    // Qt passes a window font down to its children but leaves alone the attributes a child has set
    // for itself, so the bold controls keep their family while LabelVolume takes the new one.
    f->setFont(other);  // as the font rule does
    for (QWidget* own : std::initializer_list<QWidget*>{volume, f->ButtonAddFile, f->ButtonStopSmall}) {
        EXPECT_EQ(own->font().family(), design) << qPrintable(own->objectName());
        EXPECT_TRUE(own->font().bold());
    }
    // controls without a font of their own follow the window
    EXPECT_EQ(f->LabelVolume->font().family(), "DejaVu Serif");
}
