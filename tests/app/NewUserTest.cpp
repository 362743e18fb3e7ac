// What a new user trips over, tried through the real window on the offscreen
// platform with clicks, keys and drops: the order files come in, one row per
// file, the options dialog and presets, the list's pop-up from the keyboard,
// the output folder on a dark palette, and a screen too small for the window.
#include "app/DialogLayer.h"
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/PresetManager.h"
#include "app/SourceFileDialog.h"
#include "app/Startup.h"
#include "app/WindowState.h"
#include "engine/FFComponents.h"
#include "filelist/FileList.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <unistd.h>

using testsupport::TestApp;

namespace {

std::unique_ptr<TestApp> shownApp()
{
    auto app = TestApp::create();
    app->show();
    // Clicks, drops and keyboard focus need a window that is really on the screen, so the helper
    // waits for that before handing the app over.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app->form));
    return app;
}

// A short sound under each name in `folder`, made once and copied.
QStringList soundsNamed(const QString& folder, const QStringList& names)
{
    // Static, so the encoder runs once per process and later calls copy the same file. The content
    // is a 0.2 second WAV tone whatever the name says, even for a name ending in .txt.
    static QString sound;
    if (sound.isEmpty())
        sound = testsupport::makeMedia(testsupport::scratchDir() + "/new-user-tone.wav",
                                       {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.2"});
    QStringList paths;
    for (const QString& name : names) {
        const QString path = folder + "/" + name;
        // A name may carry a subfolder, such as "disc 2/01.wav", which has to exist before the
        // copy.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::copy(sound, path);
        paths << path;
    }
    return paths;
}

void clickAddFile(TestApp& app, const QStringList& chosen)
{
    // The answer is queued before the click, because the click already opens the chooser and takes
    // it. Adding goes on after the click returns, hence the wait for the controller.
    app.dialogs.fileAnswers.push_back(chosen);
    QTest::mouseClick(app.form->ButtonAddFile, Qt::LeftButton);
    testsupport::waitFor([&] { return !app.form->controller().addInProgress(); });
}

void dropOnList(TForm1* form, const QStringList& paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    QWidget* viewport = form->ListView1->viewport();
    // A drop is preceded by a drag entering the widget, so both events are sent, and to the
    // viewport, where item views take them. sendEvent() returns after delivery, so the mime data
    // can live on the stack.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    testsupport::waitFor([&] { return !form->controller().addInProgress(); });
}

QStringList rowNames(const TForm1* form)
{
    QStringList names;
    // Folders are cut off, so files of the same name in different folders look alike here; a test
    // that has to tell them apart reads the caption.
    for (int row = 0; row < form->ListView1->rowCount(); ++row)
        names << QFileInfo(form->ListView1->caption(row)).fileName();
    return names;
}

}  // namespace

// The open dialog hands its choice back in the order of clicking, often
// backwards; folders come as their entries lie on the disk.
TEST(NewUser, FilesComeInTheNaturalOrderOfTheirNames)
{
    auto app = shownApp();
    const QString album = testsupport::freshDir("natural-album");
    // Numbers compare by value, so 2 comes before 10. Upper and lower case stay apart: "track
    // 3.wav" sorts after "Track 10.wav" because of its small t.
    const QStringList tracks = soundsNamed(album, {"Track 1.wav", "Track 2.wav", "Track 10.wav", "track 3.wav"});
    QStringList backwards = tracks;
    std::reverse(backwards.begin(), backwards.end());
    clickAddFile(*app, backwards);
    EXPECT_EQ(rowNames(app->form), QStringList({"Track 1.wav", "Track 2.wav", "Track 10.wav", "track 3.wav"}));

    QTest::mouseClick(app->form->ButtonClear, Qt::LeftButton);
    const QString dropped = testsupport::freshDir("natural-drop");
    // Subfolders follow the same rule: "disc 2" comes before "disc 10", and both before the t
    // files. That puts 01 and 10 of disc 2 first, then 01 of disc 10, then t1, t2 and t10.
    soundsNamed(dropped, {"t10.wav", "t2.wav", "t1.wav", "disc 2/01.wav", "disc 10/01.wav", "disc 2/10.wav"});
    dropOnList(app->form, {dropped});
    EXPECT_EQ(rowNames(app->form), QStringList({"01.wav", "10.wav", "01.wav", "t1.wav", "t2.wav", "t10.wav"}));
    // The names alone do not show which disc a row came from; the full caption does.
    EXPECT_TRUE(app->form->ListView1->caption(1).endsWith("disc 2/10.wav"));
}

// The open dialog lists a name that is not UTF-8 and the row keeps its bytes,
// so such a clip converts from the Add File button as from the command line.
TEST(NewUser, ANameThatIsNotUtf8IsPickedInTheOpenDialog)
{
    const QString folder = testsupport::freshDir("not-utf8-pick");
    // Paths are kept as bytes here, because the bytes ff and fe are not valid UTF-8 and would not
    // survive a trip through QString.
    const QByteArray plain = QFile::encodeName(folder) + "/clip-a.mp4";
    const QByteArray odd = QFile::encodeName(folder) + "/clip-\xff\xfe.mp4";
    ASSERT_TRUE(QFile::copy(testsupport::videoWithSound(), folder + "/clip-a.mp4"));
    ASSERT_TRUE(QFile::copy(testsupport::videoWithSound(), folder + "/made.mp4"));
    // The clip is copied under a plain name and then renamed with the C call, which takes the
    // bytes as they are, whereas QFile would encode a QString.
    ASSERT_EQ(::rename(QFile::encodeName(folder + "/made.mp4").constData(), odd.constData()), 0);
    soundsNamed(folder, {"notes.txt"});  // not offered under "All Supported Files"

    // the real dialogs, not scripted ones
    QtDialogLayer dialogs;
    RecordingOpener opener;
    // The context holds plain pointers to the dialogs and the opener. Both are declared before the
    // windows, so they are destroyed after them.
    AppContext context;
    context.programFolder = clipvale::engine::programFolder();
    context.dialogs = &dialogs;
    context.opener = &opener;
    context.useStoredSettings = false;
    AppWindows windows = createAppWindows(context);
    TForm1* f = windows.form1.get();
    // The chooser starts in the folder of the last added file, so setting it brings the dialog
    // straight to the prepared clips.
    f->LastAddedFolder = folder;
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));

    QStringList offered;
    bool picked = false;
    // The click on Add File further down does not return until the modal dialog closes. The steps
    // that drive the dialog are therefore queued first and run inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<SourceFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* entries = dialog->findChild<QTreeWidget*>("entries");
        ASSERT_NE(entries, nullptr);
        for (int i = 0; i < entries->topLevelItemCount(); ++i) offered << entries->topLevelItem(i)->text(0);
        // With any other number of entries the clicks below would hit the wrong items, so the
        // dialog is closed at once and the test goes on to report what was offered.
        if (entries->topLevelItemCount() != 2) {
            dialog->reject();
            return;
        }
        // the odd name with a click, the other one added to it with Ctrl+click, then Return
        QTreeWidgetItem* second = entries->topLevelItem(1);
        QTreeWidgetItem* first = entries->topLevelItem(0);
        QTest::mouseClick(entries->viewport(), Qt::LeftButton, {}, entries->visualItemRect(second).center());
        QTest::mouseClick(entries->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          entries->visualItemRect(first).center());
        // Noted before Return is pressed, while the dialog and its selection still exist.
        picked = entries->selectedItems().size() == 2;
        QTest::keyClick(entries, Qt::Key_Return);
        // If Return did not accept the selection, the dialog is closed here; otherwise the click
        // that opened it would not come back.
        if (dialog->isVisible()) dialog->reject();
    });
    QTest::mouseClick(f->ButtonAddFile, Qt::LeftButton);
    testsupport::waitFor([&] { return !f->controller().addInProgress(); });
    // Each undecodable byte is displayed as one replacement character, so ff fe shows as two. The
    // text file is not among the entries.
    EXPECT_EQ(offered, QStringList({"clip-a.mp4", QString::fromUtf8("clip-\uFFFD\uFFFD.mp4")}));
    EXPECT_TRUE(picked);
    ASSERT_EQ(f->ListView1->rowCount(), 2);
    // The odd name was clicked first but becomes the second row, because added files are sorted by
    // name. The paths are compared as bytes, so the replacement characters of the display must not
    // have leaked into them.
    EXPECT_EQ(f->ListView1->sourcePath(0), plain);
    EXPECT_EQ(f->ListView1->sourcePath(1), odd);
    for (int row = 0; row < 2; ++row) {
        // The frame size can only come from reading the clip, so it shows that the file was opened
        // under its original bytes.
        EXPECT_EQ(f->ListView1->cell(row, cellVideoSize), "320x240") << row;
        EXPECT_EQ(f->ListView1->cell(row, cellProgress), "") << row;
    }
}

TEST(NewUser, TheSameFileIsOneRowHoweverItsPathIsSpelt)
{
    auto app = shownApp();
    const QString folder = testsupport::freshDir("same-file");
    const QString movie = soundsNamed(folder, {"movie.wav"}).first();
    ASSERT_EQ(::symlink(QFile::encodeName(movie).constData(), QFile::encodeName(folder + "/link.wav").constData()), 0);
    // One file in three spellings: its plain path, a path with a "." step and a symbolic link. The
    // first makes the row and the other two are counted as repeats.
    clickAddFile(*app, {movie, folder + "/./movie.wav", folder + "/link.wav"});
    ASSERT_EQ(app->form->ListView1->rowCount(), 1);
    EXPECT_EQ(app->form->statusPanelText(1), "2 files already in the list were not added again.");
    EXPECT_TRUE(app->form->StatusPanels[1]->toolTip().contains(folder + "/link.wav"));

    // a dropped folder brings only what is not listed yet
    const QString other = soundsNamed(folder, {"other.wav"}).first();
    // The folder now holds movie.wav, link.wav and other.wav. The first two lead to the file
    // already listed, so the count in the message is 2 again and one row is added.
    dropOnList(app->form, {folder});
    EXPECT_EQ(rowNames(app->form), QStringList({"movie.wav", "other.wav"}));
    EXPECT_EQ(app->form->statusPanelText(1), "2 files already in the list were not added again.");

    // the same name elsewhere is another file
    const QString copy = soundsNamed(testsupport::freshDir("same-file-2"), {"movie.wav"}).first();
    clickAddFile(*app, {copy});
    EXPECT_EQ(app->form->ListView1->rowCount(), 3);
}

TEST(NewUser, OptionsAreReadableAndSaySoWhenTheyDoNotApply)
{
    auto app = shownApp();
    TForm4* options = app->form4;
    app->form->SetGeneralOptions1->trigger();
    // Sizes and positions are read after the dialog is on the screen, when its layout has been
    // settled.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(options));
    // no label clipped by its list, every list inside its group and the dialog
    for (auto [label, list] : {std::pair{options->LabelEndOfRun, options->ComboEndOfRun},
                               std::pair{options->LabelFilesAtOnce, options->ComboFilesAtOnce},
                               std::pair{options->LabelLoudness, options->ComboLoudness}}) {
        SCOPED_TRACE(label->text().toStdString());
        // A width below the size hint would cut the text off. The label must also end to the left
        // of its list, or the list would cover its last letters.
        EXPECT_GE(label->width(), label->sizeHint().width());
        EXPECT_LT(label->geometry().right(), list->geometry().left());
        EXPECT_GE(list->width(), list->sizeHint().width());
        EXPECT_TRUE(list->parentWidget()->rect().contains(list->geometry()));
    }
    EXPECT_TRUE(options->rect().contains(options->GroupBoxLibrary->geometry()));
    EXPECT_TRUE(options->rect().contains(options->Button1->geometry()));

    // Skip ticked, then Overwrite: greyed, still ticked, and it says why
    QTest::mouseClick(options->CheckBoxSkipConverted, Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_TRUE(options->CheckBoxSkipConverted->isChecked());
    EXPECT_FALSE(options->CheckBoxSkipConverted->toolTip().contains("Overwrite"));
    // The point lies near the top left corner, on the box itself. The middle of a wide check box
    // can fall beyond its text, where a click does nothing.
    QTest::mouseClick(options->CheckBoxOverWrite, Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_TRUE(options->CheckBoxOverWrite->isChecked());
    EXPECT_FALSE(options->CheckBoxSkipConverted->isEnabled());
    EXPECT_TRUE(options->CheckBoxSkipConverted->isChecked());
    EXPECT_TRUE(options->CheckBoxSkipConverted->toolTip().contains(
        "Not used while \"Overwrite Existing File With The Same Name\" is on"));
    // The tick stays on the box while the option is out of use, so code that needs the setting
    // must ask skipConverted() and not the box.
    EXPECT_FALSE(options->skipConverted());
}

TEST(NewUser, PresetsApplyWholeOrNotAtAllAndTheirFilesAreNamedForPeople)
{
    auto app = shownApp();
    TForm1* f = app->form;
    const QString folder = presetsFolder(f->context());
    // Presets live on disk and may remain from another run; the folder is emptied so that the list
    // counts below start at 0.
    QDir(folder).removeRecursively();
    const QString files = testsupport::freshDir("preset-files");
    // The file object closes when the lambda ends, so the text is completely written before the
    // import reads it.
    auto writeText = [&](const QString& name, const QByteArray& text) {
        QFile file(files + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return files + "/" + name;
    };
    PresetManager manager(folder, app->dialogs, f);
    manager.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    // Old messages are cleared before the click, so the returned text belongs to this import. An
    // empty result means that no message was shown, which the test takes as success.
    auto importByClick = [&](const QString& path) {
        app->dialogs.shownMessages.clear();
        app->dialogs.pathAnswers.push_back(path);
        QTest::mouseClick(manager.ButtonImport, Qt::LeftButton);
        return app->dialogs.shownMessages.empty() ? QString() : app->dialogs.shownMessages.back().text;
    };
    EXPECT_EQ(importByClick(writeText("list.json", "[1,2,3]")),
              "The file cannot be imported: It is not a preset file: it holds a JSON list, not a preset's settings.");
    EXPECT_TRUE(importByClick(writeText("broken.json", "{\"kind\":")).contains("its text is not JSON"));

    // Captured from the running window, so its entry and list texts are ones this version knows.
    // The name holds a slash and a colon for the check of the exported file name.
    WindowPreset good = capturePreset(*f, "a/b: c");
    WindowPreset unknown = good;
    unknown.name = "from elsewhere";
    unknown.entry = "HoloDisc 9000 (*.holo)";
    QString error;
    ASSERT_TRUE(writePresetFile(files + "/unknown.json", unknown, error));
    EXPECT_EQ(importByClick(files + "/unknown.json"),
              "The file cannot be imported: this version has no output format \"HoloDisc 9000 (*.holo)\".");
    EXPECT_EQ(manager.List->count(), 0) << "nothing imported";

    ASSERT_TRUE(writePresetFile(files + "/good.json", good, error));
    EXPECT_EQ(importByClick(files + "/good.json"), QString());
    ASSERT_EQ(manager.List->count(), 1);
    app->dialogs.pathAnswers.push_back(QString());  // cancelled: only the offered name counts
    QTest::mouseClick(manager.ButtonExport, Qt::LeftButton);
    // The slash would separate folders in a path, so it becomes a dash; the colon and the blank
    // may stay.
    EXPECT_EQ(QFileInfo(app->dialogs.lastSaveStartPath).fileName(), "a-b: c.json");
    manager.close();

    // a preset this version cannot apply as a whole changes nothing, and says what is missing
    WindowPreset partial = capturePreset(*f, "partial");
    // One list gets a text that does not exist while the others stay valid, so a preset applied
    // list by list would leave visible traces before reaching the fault.
    for (auto& [name, text] : partial.lists)
        if (name == QLatin1String("ComboVideoSize")) text = QStringLiteral("9999 x 9999 (Giant)");
    // Written straight into the presets folder, so it gets round the check that the import makes
    // and the menu has to deal with it.
    ASSERT_TRUE(writePresetFile(folder + "/" + presetFileName(partial.name), partial, error));
    const QString mp3 = "MP3 - Mpeg Layer3 Audio (*.mp3)";
    f->ComboOutputFormat->setCurrentIndex(f->ComboOutputFormat->findText(mp3));
    // setCurrentIndex() does not emit activated(), so the signal is sent by hand to run the
    // handler as a user's pick would.
    emit f->ComboOutputFormat->activated(f->ComboOutputFormat->currentIndex());
    const QByteArray before = QJsonDocument(windowDump(*f)).toJson();
    // The file was added behind the window's back; filling the menu again is what makes the new
    // preset appear in it.
    f->FillPresetsMenu();
    QAction* item = nullptr;
    for (QAction* action : f->MenuPresets->actions())
        if (action->text() == "partial") item = action;
    ASSERT_NE(item, nullptr);
    app->dialogs.shownMessages.clear();
    item->trigger();
    // The whole window state is compared as JSON text, so a change in any dumped setting fails,
    // not just one in the list that was at fault.
    EXPECT_EQ(QJsonDocument(windowDump(*f)).toJson(), before) << "nothing applied";
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(app->dialogs.shownMessages[0].text,
              "The preset \"partial\" was not applied; this version has no ComboVideoSize \"9999 x 9999 (Giant)\".");
}

TEST(NewUser, ThePopUpMenuHasMnemonics)
{
    auto app = shownApp();
    TForm1* f = app->form;
    // The rows are appended directly to the list, so the files need not exist.
    for (int row = 0; row < 3; ++row) f->ListView1->appendRow(QString("/m/%1.avi").arg(row), true);
    f->ListView1->selectRow(1);
    f->ListView1->setFocus();
    // Shift+F10 is the keyboard's way to ask for a context menu, so no mouse position is involved.
    QTest::keyClick(f->ListView1, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(f->PopupListView1->isVisible());
    QTest::keyClick(f->PopupListView1, Qt::Key_U);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f->PopupListView1->isVisible());
    // U stands for "Uncheck All Items". The three rows started checked and only the middle one was
    // selected, so the command must reach beyond the selection.
    for (int row = 0; row < 3; ++row) EXPECT_FALSE(f->ListView1->isChecked(row)) << row;

    QStringList letters;
    for (const QAction* action : f->PopupListView1->actions()) {
        if (action->isSeparator()) continue;
        const qsizetype mark = action->text().indexOf(u'&');
        ASSERT_GE(mark, 0) << action->text().toStdString();
        // The letter after the mark, in lower case, because a mnemonic answers to both cases.
        letters << action->text().mid(mark + 1, 1).toLower();
    }
    letters.removeDuplicates();
    // The menu has 12 entries besides its separators. If two shared a letter, removing duplicates
    // would leave 11, and in the menu that key would move between them instead of running one.
    EXPECT_EQ(letters.size(), 12) << "one letter each";
}

// A screen reader hears every row's box, checked or not, also after Space,
// and ticks it with the cell's toggle action.
TEST(NewUser, RowsTellAssistiveToolsWhetherTheyAreChecked)
{
    auto app = shownApp();
    TForm1* f = app->form;
    f->ListView1->appendRow("/m/a.avi", true);
    f->ListView1->appendRow("/m/b.avi", false);
    QCoreApplication::processEvents();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f->ListView1);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->tableInterface(), nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), f->ListView1->accessibleName());
    // Holds what a screen reader is told about a cell. The defaulted comparison checks the three
    // parts together, and the initial values describe a cell without a box.
    struct Said {
        QString description;
        bool checkable = false;
        bool checked = false;
        bool operator==(const Said&) const = default;
    };
    auto said = [&](int row, int column = 0) {
        // A missing cell comes back as a null pointer; it is turned into a text that no real cell
        // is expected to have, so the check fails with a readable value instead of a crash.
        QAccessibleInterface* cell = list->tableInterface()->cellAt(row, column);
        return cell ? Said{cell->text(QAccessible::Description), bool(cell->state().checkable),
                           bool(cell->state().checked)}
                    : Said{"(no cell)"};
    };
    auto toggle = [&](int row) {
        QAccessibleInterface* cell = list->tableInterface()->cellAt(row, 0);
        ASSERT_NE(cell, nullptr);
        ASSERT_NE(cell->actionInterface(), nullptr);
        ASSERT_TRUE(cell->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    EXPECT_EQ(said(0), (Said{"Checked", true, true}));
    EXPECT_EQ(said(1), (Said{"Not checked", true, false}));
    // the other cells have no box
    EXPECT_EQ(said(1, 1 + cellProgress), (Said{"", false, false}));
    EXPECT_EQ(list->tableInterface()->cellAt(1, 0)->text(QAccessible::Name), "/m/b.avi");

    f->ListView1->selectRow(0);
    f->ListView1->setFocus();
    QTest::keyClick(f->ListView1, Qt::Key_Space);
    EXPECT_FALSE(f->ListView1->isChecked(0));
    // The same interface was asked before the key was pressed, so the description has to be read
    // from the row's present state, not from a stored copy.
    EXPECT_EQ(said(0), (Said{"Not checked", true, false}));

    // the toggle action ticks and clears the box
    toggle(1);
    EXPECT_TRUE(f->ListView1->isChecked(1));
    EXPECT_EQ(said(1), (Said{"Checked", true, true}));
    toggle(1);
    EXPECT_FALSE(f->ListView1->isChecked(1));
    EXPECT_EQ(said(1), (Said{"Not checked", true, false}));
    // a row added later is numbered as the view numbers it
    f->ListView1->appendRow("/m/c.avi", false);
    EXPECT_EQ(said(2), (Said{"Not checked", true, false}));
    // The interface obtained at the start is still in use, so its row count has to follow the
    // list.
    EXPECT_EQ(list->tableInterface()->rowCount(), 3);
    // and a row removed takes its cells along: the next row's cells move up
    QTest::mouseClick(f->ListView1->viewport(), Qt::LeftButton, {},
                      f->ListView1->visualItemRect(f->ListView1->topLevelItem(0)).center());
    // Row 0 has just been selected by a click. Its cells were already handed out above, so cells
    // kept by their old position would now answer for the wrong row.
    QTest::mouseClick(f->ButtonRemove, Qt::LeftButton);
    ASSERT_EQ(f->ListView1->rowCount(), 2);
    EXPECT_EQ(list->tableInterface()->cellAt(0, 0)->text(QAccessible::Name), "/m/b.avi");
    EXPECT_EQ(list->tableInterface()->cellAt(0, 0)->tableCellInterface()->rowIndex(), 0);
    // Two rows remain, so row 2, which had a cell a moment ago, must yield none.
    EXPECT_EQ(list->tableInterface()->cellAt(2, 0), nullptr);
}

TEST(NewUser, TheOutputFolderReadsWellOnADarkPalette)
{
    const QPalette original = qApp->palette();
    auto app = shownApp();
    TForm1* f = app->form;
    f->setOutputFolderPath("/home/someone/Videos/converted");
    // Relative luminance as defined for web contrast: each channel is made linear and then
    // weighted, green counting most because the eye is most sensitive to it.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The ratio runs from 1 for equal colours to 21 for black on white, and the order of the
    // arguments does not matter.
    auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    // These disabled colours give a ratio of about 2.0 (luminance 0.102 against 0.026), far below
    // the 4.5 asked for. The field passes only if it replaces the palette's own disabled text
    // colour with a clearer one.
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(90, 90, 90));
    dark.setColor(QPalette::Disabled, QPalette::Base, QColor(45, 45, 45));
    QPalette light = original;
    // Dark first, then light, on the same window: a colour chosen once for the dark palette and
    // kept would fail in the second round.
    for (const QPalette& palette : {dark, light}) {
        qApp->setPalette(palette);
        // Lets the palette change reach the field before its colours are read.
        QCoreApplication::processEvents();
        // what is drawn: the text's pixels against the field's own
        const QImage shot = f->EditOutputFolder->grab().toImage();
        // The field is disabled, so the Disabled group is the one it is painted with. The ratio is
        // computed from these palette colours; the grabbed picture only has to exist.
        const QColor text = f->EditOutputFolder->palette().color(QPalette::Disabled, QPalette::Text);
        const QColor base = f->EditOutputFolder->palette().color(QPalette::Disabled, QPalette::Base);
        EXPECT_GE(contrast(text, base), 4.5) << text.name().toStdString() << " on " << base.name().toStdString();
        EXPECT_FALSE(f->EditOutputFolder->isEnabled());
        EXPECT_FALSE(shot.isNull());
    }
    qApp->setPalette(original);
}

// Run in a child process with QT_SCALE_FACTOR set (the screen then has fewer
// logical pixels than the window needs); skipped otherwise.
TEST(NewUserChild, TheWindowFitsASmallScreen)
{
    // The parent test sets this variable. Without it, as in a normal run of the whole program, the
    // screen has its usual size and the checks would not apply.
    if (qEnvironmentVariableIsEmpty("CLIPVALE_FIT_CHILD")) GTEST_SKIP() << "run by TheWindowFitsTheScreen";
    auto app = shownApp();
    TForm1* f = app->form;
    QCoreApplication::processEvents();
    const QRect available = f->screen()->availableGeometry();
    // Guards the premise: on a screen of at least 760 by 540 logical pixels the checks below would
    // pass without proving anything.
    ASSERT_TRUE(available.width() < 760 || available.height() < 540) << "the screen is not small";
    auto text = [](const QRect& r) {
        return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    EXPECT_TRUE(available.contains(f->frameGeometry()))
        << "the whole window, frame and all, is on the screen: " << text(f->frameGeometry()) << " on "
        << text(available);
    // The scroll area exists only when the window had to shrink; at normal size the pointer stays
    // null, as the parent test checks.
    ASSERT_NE(f->m_fitScroll, nullptr);
    EXPECT_TRUE(f->statusBar()->isVisible());
    EXPECT_LE(f->statusBar()->geometry().bottom(), f->rect().bottom());
    // the Add File button answers a click through the window system
    app->dialogs.fileAnswers.push_back({});
    const QPoint at = f->ButtonAddFile->mapTo(f, f->ButtonAddFile->rect().center());
    // The click is given to the native window with a position, so Qt has to find the widget under
    // it. A button that is covered or scrolled away would miss it, unlike a click sent directly to
    // the button.
    QTest::mouseClick(f->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(app->dialogs.fileDialogsShown, 1);
    // the last control at the bottom right comes into view from the keyboard
    QWidget* corner = f->SpeedButtonSTOP;
    // The number of steps is bounded, so a control that Tab can't reach ends in a failed check
    // rather than an endless loop.
    for (int tab = 0; tab < 60 && !corner->hasFocus(); ++tab) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f, Qt::Key_Tab);
    ASSERT_TRUE(corner->hasFocus());
    QWidget* viewport = f->m_fitScroll->viewport();
    // The control's rectangle in viewport coordinates; it must lie completely inside, so a partly
    // scrolled button does not pass.
    const QRect shown(corner->mapTo(viewport, QPoint(0, 0)), corner->size());
    EXPECT_TRUE(viewport->rect().contains(shown)) << "scrolled into view";
}

TEST(NewUser, TheWindowFitsTheScreen)
{
    auto app = shownApp();
    // where it fits, the fixed size stays
    EXPECT_EQ(app->form->m_fitScroll, nullptr);
    EXPECT_EQ(app->form->minimumSize(), app->form->maximumSize());
    // Qt reads the scale factor when the application starts, so each factor needs a process of its
    // own.
    for (const char* scale : {"1.5", "2"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_SCALE_FACTOR", scale);
        env.insert("CLIPVALE_FIT_CHILD", "1");
        child.setProcessEnvironment(env);
        // The child is this same test program, limited to the one test meant for it.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=NewUserChild.*"});
        ASSERT_TRUE(child.waitForStarted(60000));
        ASSERT_TRUE(child.waitForFinished(240000));
        // Both streams are collected, so a failure in the child can be read in the parent's
        // report.
        const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
        EXPECT_EQ(child.exitCode(), 0) << "scale " << scale << ":\n" << out.constData();
        // A skipped test also ends with exit code 0, but then the summary counts no passed test.
        // This line proves that the child really ran its checks.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
    }
}
