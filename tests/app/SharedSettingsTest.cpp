// Settings that leave the window: presets (saved, shared, applied) and the
// batch command that reproduces the window, run by the real program.
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "app/PresetManager.h"
#include "app/WindowLists.h"
#include "app/WindowState.h"
#include "app/BatchArguments.h"
#include "app/JobFile.h"
#include "filelist/FileList.h"
#include "convert/ConvertController.h"
#include "convert/JobOptions.h"
#include "engine/FFComponents.h"
#include "profiles/Catalogue.h"
#include "profiles/ListValues.h"
#include "tests/convert/ConvertTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace converttest;

namespace {

// Drives a real main window through its widgets and checks that whatever it hands out (state dump,
// command line, preset, job file, job options) describes the same settings. Helpers open a window,
// add files and wait for the add to finish, and run lines through bash, so that the built program
// can act on a window's output in a process of its own. Dumps are compared as whole texts, and a
// difference in one setting they hold fails the test. The tests that write presets share one
// folder with that program and empty it first. Answers to dialogs are queued before the call that
// asks for them.
const QString kMp4 = QStringLiteral("MP4 - MPEG4 Video (*.mp4)");
const QString kMp3 = QStringLiteral("MP3 - Mpeg Layer3 Audio (*.mp3)");
const QString kAvi = QStringLiteral("AVI - Audio Video Interleave (*.avi)");

// The caller owns the app and with it the window. A call used as a temporary keeps its window just
// to the end of that expression, which is enough to read a list's items out of it.
std::unique_ptr<testsupport::TestApp> shownApp()
{
    auto app = testsupport::TestApp::create();
    app->show();
    return app;
}

// Adding files goes on after the call returns, so this waits until the controller reports no add
// in progress. Without the wait a test could read a window whose rows are still missing.
void addSources(testsupport::TestApp& app, const QList<QByteArray>& paths)
{
    app.form->AddChosenSourceFiles(paths);
    testsupport::waitFor([&] { return !app.form->controller().addInProgress(); });
    // Delivers events that are still queued when the add ends, so the widgets are up to date
    // before the caller touches them.
    QCoreApplication::processEvents();
}

// A copy of the short clip under a name of raw bytes.
QByteArray clipNamed(const QString& folder, const QByteArray& name)
{
    // The path is joined as bytes, not as a QString: a name holding 0xFF is not valid UTF-8 and
    // would not survive the trip through QString and back.
    const std::string path = QFile::encodeName(folder).toStdString() + "/" + name.toStdString();
    // This overload throws when the copy fails, so a test does not go on with a missing clip. An
    // earlier file of the same name is replaced.
    std::filesystem::copy_file(QFile::encodeName(shortClip()).toStdString(), path,
                               std::filesystem::copy_options::overwrite_existing);
    return QByteArray::fromStdString(path);
}

// The indented layout matters, because the text is compared byte for byte with what the program
// prints for --dump. Qt writes object keys in sorted order, so the order in which settings were
// gathered does not show.
QByteArray dumpText(TForm1& form) { return QJsonDocument(windowDump(form)).toJson(QJsonDocument::Indented); }

// The exit code stays -1 unless the process ended normally, so a failed start, a timeout or a
// crash of the process matches neither 0 nor 2, the codes the tests expect.
struct ShellRun {
    int exitCode = -1;
    QByteArray out, err;
};

// Runs one line as a user would paste it into a terminal. The line must be valid UTF-8, since it
// passes through a QString; copied commands meet this because bashWord spells other bytes as
// escapes such as \xFF inside $'...', a form that bash reads and a plain POSIX shell need not.
ShellRun bash(const QByteArray& line)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the rest of the environment, but not a Qt platform chosen for the test
    // process.
    env.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(env);
    process.start("bash", {"-c", QString::fromUtf8(line)});
    ShellRun run;
    // Waits up to five minutes, as some lines convert media. The call also returns false when bash
    // could not be started; either way the result keeps -1 and empty output, and the QProcess
    // destructor kills a process that is still running.
    if (!process.waitForFinished(300000)) return run;
    // QProcess gives a meaningful exit code only after a normal exit, hence the check of the
    // status first.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The program is expected next to the test binary. The path comes back unquoted, so callers put it
// in quotes or through bashWord before it enters a shell line.
QString program() { return QCoreApplication::applicationDirPath() + "/clipvale"; }

// Files written here are found by preset name both by the window's preset menu and by --preset in
// the separate program, which is why tests can prepare a preset for either of them.
QString presetsDir() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Larkmoor/presets"; }

}  // namespace

// The controller the batch mode drives holds what the window holds after
// the same steps: the first-run state, every entry in both views, then the
// last item of every list picked as a user picks it (the lists' rules
// included), the sliders, and rows added before and after the entry.
TEST(CommandLine, ControllerHoldsWhatTheWindowHoldsForEveryEntry)
{
    auto app = shownApp();
    TForm1& f = *app->form;
    convert::ConvertController controller(clipvale::engine::programFolder());
    ASSERT_TRUE(controller.loadEngine());
    // Both dumps use the same default JSON layout, so they can be compared as text and a mismatch
    // prints the two states in full.
    const auto controllerDump = [&] { return QJsonDocument(convert::dumpOf(controller.snapshot())).toJson(); };
    const auto formDump = [&] { return QJsonDocument(windowDump(f)).toJson(); };
    EXPECT_EQ(controllerDump(), formDump()) << "first-run state";
    addSources(*app, {QFile::encodeName(shortClip())});
    controller.addFiles({QFile::encodeName(shortClip())}, {}, true);
    EXPECT_EQ(controllerDump(), formDump()) << "a row added";

    // Neither side is reset between entries. Each pass starts from the picks and slider positions
    // the one before left behind, so rules that depend on earlier state are exercised too. The
    // ASSERTs stop at the first difference, since later ones could merely follow from it.
    for (int entry = 0; entry < f.ComboOutputFormat->count(); ++entry) {
        for (const bool simple : {false, true}) {
            SCOPED_TRACE(QStringLiteral("entry %1 in the %2 view").arg(entry).arg(simple ? "simple" : "advanced").toStdString());
            pickIndex(f.ComboOutputFormat, entry);
            controller.chooseEntry(entry);
            (simple ? f.UseSimpleView1 : f.UseAdvanceView2)->trigger();
            // Both sides take the entry first and the view second. Switching the view can reset
            // quality levels, so a different order on one side could leave a different state.
            controller.setSimpleView(simple);
            ASSERT_EQ(controllerDump(), formDump());
            for (const WindowList& list : windowLists()) {
                QComboBox* combo = f.*list.member;
                // A list without an id cannot be named to the controller, and an empty list has no
                // last item. The count is read when the list's turn comes, because earlier picks
                // may have changed what it offers.
                if (!list.id || combo->count() == 0) continue;
                pickIndex(combo, combo->count() - 1);
                controller.pick(*list.id, combo->count() - 1);
            }
            // The remainder keeps positions within 0 to 10, and the offset of 3 keeps the two
            // sliders apart, so mixing them up would show. Entry 9 gives 9 for the simple slider
            // and (9 + 3) % 11 = 1 for the advanced one.
            f.TrackBar2->setValue(entry % 11);
            controller.setSimpleVolume(entry % 11);
            f.TrackBar1->setValue((entry + 3) % 11);
            controller.setAdvancedVolume((entry + 3) % 11);
            ASSERT_EQ(controllerDump(), formDump()) << "after the picks";
        }
    }
    // The earlier row was there before an entry was chosen; this one arrives when entry, view,
    // picks and sliders are all set, so it checks what a new row takes from them.
    addSources(*app, {QFile::encodeName(testsupport::videoOnly())});
    controller.addFiles({QFile::encodeName(testsupport::videoOnly())}, {}, true);
    EXPECT_EQ(controllerDump(), formDump()) << "a row added after the entry";
}

// For each window state, the copied command with --dump appended prints the
// window's own dump.
TEST(CommandLine, CopiedCommandReproducesTheWindow)
{
    const QString folder = testsupport::freshDir("command line");
    // Quotes, $HOME, backquotes, the backslash, & and ; and the brackets all mean something to
    // bash. One character left unquoted would split the path, expand it or break the command.
    const QByteArray odd = clipNamed(folder, "it's a \"clip\" $HOME `x` \\ & ; (1).mp4");
    const QByteArray latin1 = clipNamed(folder, "caf\xe9 \xff.mp4");  // not UTF-8
    const QByteArray plain = clipNamed(folder, "plain.mp4");
    // The output folder travels in the command as well, so it too gets quotes, a space and a
    // dollar sign.
    const QString outFolder = testsupport::freshDir("out 'quoted' $dir");

    struct State {
        const char* name;
        std::function<void(TForm1&)> set;
    };
    // An ASSERT inside one of these functions leaves only that function. It records the failure,
    // but the loop below still goes on with the state.
    const State states[] = {
        {"MP4 defaults", [](TForm1& f) { ASSERT_TRUE(chooseEntry(&f, kMp4)); }},
        {"MP4, codec and advanced slider",
         [](TForm1& f) {
             ASSERT_TRUE(chooseEntry(&f, kMp4));
             pickText(f.ComboVideoCodec, "H264");
             pickIndex(f.ComboVideoSize, 3);
             f.TrackBar1->setValue(2);
         }},
        {"MP3, simple view, quality and simple slider",
         [](TForm1& f) {
             ASSERT_TRUE(chooseEntry(&f, kMp3));
             f.UseSimpleView1->trigger();
             pickIndex(f.ComboBoxAudioQuality, 1);
             f.TrackBar2->setValue(8);
         }},
        {"AVI, codec rule, both sliders, options",
         [&](TForm1& f) {
             // The entry comes first because the lists depend on it; the codec picks by index
             // count within the lists this entry offers.
             ASSERT_TRUE(chooseEntry(&f, kAvi));
             pickIndex(f.ComboVideoCodec, f.ComboVideoCodec->count() - 1);
             pickIndex(f.ComboAudioCodec, 1);
             f.UseSimpleView1->trigger();
             f.TrackBar2->setValue(3);
             // The advanced slider is moved while the simple view is showing, so the state has a
             // position set for the view that is not visible.
             f.TrackBar1->setValue(9);
             f.Form4->CheckBoxOverWrite->setChecked(true);
             // The target is given here as a positive number, while the command-line option is
             // written with a minus sign, as in --loudness -23.
             f.Form4->setLoudness(16);
             f.Form4->setFilesAtOnce(2);
             f.EditOutputFolder->setText(outFolder);
         }},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        // Each state gets a window of its own, so nothing set for one state can leak into the
        // command of the next.
        auto app = shownApp();
        addSources(*app, {odd, latin1, plain});
        state.set(*app->form);
        QCoreApplication::processEvents();
        const CommandLine command = commandLineFor(*app->form, QFile::encodeName(program()));
        // A refusal and a usable command exclude each other here: an empty refusal means there is
        // a command to run.
        ASSERT_TRUE(command.refusal.isEmpty()) << qPrintable(command.refusal);
        // The next step appends --dump behind the file paths. After a bare -- it would count as
        // one more file instead of an option.
        EXPECT_FALSE(command.text().contains(" -- "));
        const ShellRun run = bash(command.text() + " --dump");
        ASSERT_EQ(run.exitCode, 0) << command.text().constData() << "\n" << run.err.constData();
        EXPECT_EQ(run.out.toStdString(), dumpText(*app->form).toStdString()) << command.text().constData();
    }
}

// An entry and a view chosen, nothing else: the command names no pick. (A
// view switch resets the quality levels of some entries, so the view is
// chosen here as the command chooses it.)
TEST(CommandLine, EntryDefaultsNeedNoPicks)
{
    const QByteArray clip = QFile::encodeName(shortClip());
    // The names are read once from a throwaway window; the loop then opens new windows and finds
    // each entry by its text.
    const QStringList entries = listItems(shownApp()->form->ComboOutputFormat);
    for (const QString& entry : entries) {
        // Separator rows in the list are headings, not entries that can be chosen.
        if (entry.contains(kOutputFormatSeparatorMark)) continue;
        for (bool simple : {false, true}) {
            // A new window for each combination keeps a pick made by an earlier entry or view from
            // turning up as --pick in this command.
            auto app = shownApp();
            addSources(*app, {clip});
            ASSERT_TRUE(chooseEntry(app->form, entry));
            (simple ? app->form->UseSimpleView1 : app->form->UseAdvanceView2)->trigger();
            // This command is only inspected, not run, so a bare program name will do.
            const QByteArray command = commandLineFor(*app->form, "clipvale").text();
            EXPECT_FALSE(command.contains("--pick")) << command.constData();
        }
    }
}

TEST(CommandLine, PrintCommandAndRefusals)
{
    const QString clip = shortClip();
    // the batch mode prints what the window would copy for the same state
    const ShellRun printed = bash("'" + QFile::encodeName(program()) + "' --batch --format 'MP3 - Mpeg Layer3 Audio (*.mp3)'" +
                             " --view simple --volume-simple 7 --loudness -23 --if-exists skip --keep-dates '" + QFile::encodeName(clip) +
                             "' --print-command");
    ASSERT_EQ(printed.exitCode, 0) << printed.err.constData();
    // The newline is trimmed so that the appended option stays on the same shell line; otherwise
    // bash would take --print-command for a command of its own. Feeding the printed command back
    // must give the same command.
    const ShellRun again = bash(printed.out.trimmed() + " --print-command");
    EXPECT_EQ(again.out, printed.out);
    // The equality above would also hold if both runs dropped an option, so each one is looked for
    // by its text.
    for (const char* option : {"--loudness -23", "--if-exists skip", "--keep-dates"})
        EXPECT_TRUE(printed.out.contains(option)) << option << ": " << printed.out.constData();

    // nothing checked: nothing that a command could convert
    auto app = shownApp();
    addSources(*app, {QFile::encodeName(clip)});
    // The row stays in the list and only its check mark goes, which shows that unchecked rows do
    // not count as something to convert.
    app->form->ListView1->setChecked(0, false);
    EXPECT_FALSE(commandLineFor(*app->form, "clipvale").refusal.isEmpty());
    app->form->CopyAsCommandLine1Click();
    EXPECT_EQ(app->dialogs.shownMessages.size(), 1u);
}

// Batch mode keeps the folder structure below one folder: rows found below
// one added folder make a command that prints itself again; rows from two
// added folders are refused with a reason, and nothing is copied.
TEST(CommandLine, KeptFoldersFromOneAddedFolderOnly)
{
    const QString library = testsupport::freshDir("command kept folders");
    for (const char* sub : {"/rock", "/jazz", "/other"}) ASSERT_TRUE(QDir().mkpath(library + sub));
    const QByteArray base = QFile::encodeName(library);
    const QByteArray rock = clipNamed(library + "/rock", "a.mp4");
    const QByteArray jazz = clipNamed(library + "/jazz", "b.mp4");
    const QByteArray other = clipNamed(library + "/other", "c.mp4");

    auto app = shownApp();
    // The second list gives the added folder for each file: a.mp4 and b.mp4 were found below the
    // library, c.mp4 below its own subfolder. The helper for adding files passes no such folders,
    // so the add and its wait are written out here.
    app->form->AddChosenSourceFiles({rock, jazz, other}, {base, base, QFile::encodeName(library + "/other")});
    testsupport::waitFor([&] { return !app->form->controller().addInProgress(); });
    ASSERT_EQ(app->form->ListView1->rowCount(), 3);
    ASSERT_TRUE(chooseEntry(app->form, kMp3));
    app->form->Form4->CheckBoxKeepFolders->setChecked(true);

    // A known text on the clipboard reveals a copy that should not have happened: after the
    // refused click it must still be there.
    QGuiApplication::clipboard()->setText("before");
    const CommandLine refused = commandLineFor(*app->form, "clipvale");
    EXPECT_TRUE(refused.refusal.contains("several added folders")) << qPrintable(refused.refusal);
    EXPECT_TRUE(refused.arguments.isEmpty());
    app->form->CopyAsCommandLine1Click();
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    EXPECT_TRUE(app->dialogs.shownMessages.back().text.contains(refused.refusal));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

    // Row 2 is c.mp4, the one from the second added folder. Unchecked, it no longer counts, and
    // the two rows left share one folder, so the same window now gives a command.
    app->form->ListView1->setChecked(2, false);
    const CommandLine command = commandLineFor(*app->form, QFile::encodeName(program()));
    ASSERT_TRUE(command.refusal.isEmpty()) << qPrintable(command.refusal);
    EXPECT_TRUE(command.text().contains("--keep-folders " + bashWord(base))) << command.text().constData();
    const ShellRun printed = bash(command.text() + " --print-command");
    ASSERT_EQ(printed.exitCode, 0) << printed.err.constData();
    EXPECT_EQ(printed.out.trimmed(), command.text());
}

TEST(CommandLine, BashWords)
{
    // Plain words stay bare and others go into single quotes. A quote inside closes the string,
    // adds an escaped quote and reopens it, so it's becomes 'it'\''s'. An empty word becomes ''
    // because it would otherwise vanish from the arguments. Valid UTF-8 needs no escapes, but a
    // byte such as 0xFF switches the word to $'...', where a quote is written \'.
    const std::pair<QByteArray, QByteArray> table[] = {
        {"/a/plain-name_1.mp4", "/a/plain-name_1.mp4"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"x\xff'y", "$'x\\xFF\\'y'"},
    };
    for (const auto& [word, quoted] : table) EXPECT_EQ(bashWord(word), quoted) << word.constData();
}

// Exported, the folder deleted, imported and applied: the same window.
TEST(Presets, ExportDeleteImportApplyGivesTheSameDump)
{
    // Presets left by an earlier run would upset the counts of one that follow.
    QDir(presetsDir()).removeRecursively();
    auto app = shownApp();
    TForm1& form = *app->form;
    ASSERT_TRUE(chooseEntry(&form, kAvi));
    pickIndex(form.ComboVideoCodec, form.ComboVideoCodec->count() - 1);
    pickIndex(form.ComboAudioCodec, 1);
    pickIndex(form.ComboVideoBitrate, 2);
    form.UseSimpleView1->trigger();
    form.TrackBar2->setValue(7);
    form.TrackBar1->setValue(1);
    form.Form4->setLoudness(14);
    // The prompt for a name takes its answer from this queue, so the answer must be there before
    // the click. Used as a path, this name would lead out of the presets folder.
    app->dialogs.textAnswers.push_back(QStringLiteral("../My AVI / preset"));
    form.SaveCurrentSettingsAs1Click();
    const QByteArray before = dumpText(form);
    // one file, inside the folder, whatever the name holds
    EXPECT_EQ(QDir(presetsDir()).entryList(QDir::Files).size(), 1);
    const QList<QAction*> items = form.MenuPresets->actions();
    // The menu shows the name as typed, even though the file had to be called something else.
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](QAction* a) { return a->text() == "../My AVI / preset"; }));

    const QString exported = testsupport::freshDir("preset export") + "/shared.json";
    {
        // The manager lists what the folder holds when it is created, so it is made after saving
        // and is gone before the folder is deleted.
        PresetManager manager(presetsDir(), app->dialogs);
        ASSERT_EQ(manager.List->count(), 1);
        app->dialogs.pathAnswers.push_back(exported);
        manager.exportSelected();
    }
    ASSERT_TRUE(QFile::exists(exported));
    // With the folder gone, the exported file is the only place the preset can come back from.
    ASSERT_TRUE(QDir(presetsDir()).removeRecursively());

    // The second window starts without the first one's picks, so the settings compared below must
    // come from the imported preset.
    auto fresh = shownApp();
    {
        PresetManager manager(presetsDir(), fresh->dialogs);
        fresh->dialogs.pathAnswers.push_back(exported);
        manager.importFile();
        ASSERT_EQ(manager.List->count(), 1);
    }
    fresh->form->FillPresetsMenu();
    fresh->form->PresetItemClick(QStringLiteral("../My AVI / preset"));
    EXPECT_TRUE(fresh->dialogs.shownMessages.empty());
    EXPECT_EQ(dumpText(*fresh->form), before);
    EXPECT_EQ(fresh->form->Form4->loudness(), 14);

    // the batch mode applies it from the file (a value with "/" is one)
    const ShellRun run = bash("'" + QFile::encodeName(program()) + "' --batch --dump --preset '" + exported.toUtf8() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(QJsonDocument::fromJson(run.out)["ComboVideoCodec"], QJsonDocument::fromJson(before)["ComboVideoCodec"]);
}

// A preset naming what the window lacks applies nothing and names what is
// missing; a damaged file changes nothing.
TEST(Presets, PartialAndBrokenPresets)
{
    QDir(presetsDir()).removeRecursively();
    auto app = shownApp();
    TForm1& form = *app->form;
    chooseEntry(&form, kMp4);
    // Starts from a real preset and spoils it in two ways: a known list gets an item it does not
    // have, and a list is added that the window does not have. The message must name both.
    WindowPreset preset = capturePreset(form, QStringLiteral("partial"));
    for (auto& [name, text] : preset.lists)
        if (name == QLatin1String("ComboVideoSize")) text = QStringLiteral("9999 x 9999 (Giant)");
    preset.lists.append({QStringLiteral("ComboFromTheFuture"), QStringLiteral("x")});
    QString error;
    ASSERT_TRUE(writePresetFile(presetsDir() + "/" + presetFileName(preset.name), preset, error)) << qPrintable(error);
    // The preset was captured on MP4. Moving the window to MP3 makes even a partly applied preset
    // visible as a change of entry.
    chooseEntry(&form, kMp3);
    form.FillPresetsMenu();
    const QByteArray unchanged = dumpText(form);
    form.PresetItemClick(QStringLiteral("partial"));
    EXPECT_EQ(form.ComboOutputFormat->currentText(), kMp3);  // nothing applied
    EXPECT_EQ(dumpText(form), unchanged);
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    const QString told = app->dialogs.shownMessages[0].text;
    EXPECT_TRUE(told.startsWith("The preset \"partial\" was not applied; this version has no ")) << qPrintable(told);
    EXPECT_TRUE(told.contains("9999 x 9999 (Giant)") && told.contains("ComboFromTheFuture")) << qPrintable(told);

    // the batch mode refuses it as a usage error naming what is missing
    const ShellRun run = bash("'" + QFile::encodeName(program()) + "' --batch --dump --preset partial");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("9999 x 9999 (Giant)")) << run.err.constData();
    const ShellRun both = bash("'" + QFile::encodeName(program()) + "' --batch --dump --preset partial --format 0");
    EXPECT_EQ(both.exitCode, 2);

    // malformed and hostile files are refused with a reason; nothing changes
    const QByteArray broken[] = {"{not json", R"({"kind":"Clipvale preset","version":99})",
                                 R"({"kind":"Clipvale preset","version":1,"name":"b","entry":"x","view":"simple",)"
                                 R"("lists":{},"sliders":{"TrackBar1":"loud","TrackBar2":5}})"};
    // The three texts fail at different depths: one does not parse, one carries version 99, and
    // one is well formed but has a word where a slider position belongs.
    for (const QByteArray& text : broken) {
        const QString path = presetsDir() + "/" + presetFileName("broken");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closing writes out the buffered bytes, so the click reads the whole file.
        file.close();
        const QByteArray before = dumpText(form);
        // Messages pile up across the loop; clearing them makes the count of one belong to this
        // file alone.
        app->dialogs.shownMessages.clear();
        form.PresetItemClick(QStringLiteral("broken"));
        ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
        EXPECT_TRUE(app->dialogs.shownMessages[0].text.contains("cannot be used")) << qPrintable(app->dialogs.shownMessages[0].text);
        EXPECT_EQ(dumpText(form), before);
    }
}

TEST(Presets, FileNamesStayInsideTheFolder)
{
    // The names aim at different rules. "a/b" and "a%2Fb" would share a file if the slash were
    // escaped but the percent sign were not. The two long names differ only after 300 characters,
    // so cutting them off would make them equal.
    const QString names[] = {"..", "/", "../../etc/passwd", ".hidden", "a/b", "a%2Fb", QString(300, u'\u00e9'),
                             QString(300, u'\u00e9') + "x"};
    QStringList files;
    for (const QString& name : names) {
        const QString file = presetFileName(name);
        EXPECT_FALSE(file.contains(u'/')) << qPrintable(file);
        EXPECT_FALSE(file.startsWith(u'.')) << qPrintable(file);
        // The limit counts bytes, not characters: 300 times é is 600 bytes in UTF-8, more than the
        // 255 that common Linux file systems allow for a name.
        EXPECT_LE(file.toUtf8().size(), 255);
        EXPECT_FALSE(files.contains(file)) << qPrintable(file);  // distinct names, distinct files
        files << file;
    }
}

// The option reaches the engine through the job: a loud source comes out at
// the target, a silent one as it was, with its note on the report.
TEST(LoudnessOption, BatchNormalizesAndNotesSilence)
{
    const QString folder = testsupport::freshDir("loudness batch");
    const QString loud = testsupport::makeMedia(folder + "/loud.wav", {"-f", "lavfi", "-i",
        "anoisesrc=d=6:c=pink:a=0.9:r=44100,volume=8dB", "-ac", "2", "-c:a", "pcm_s16le"});
    const QString silent = testsupport::makeMedia(folder + "/silent.wav",
        {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "4", "-c:a", "pcm_s16le"});
    const QByteArray base = "'" + QFile::encodeName(program()) + "' --batch --format 'MP3 - Mpeg Layer3 Audio (*.mp3)'" +
                            " --output-folder '" + QFile::encodeName(folder) + "'";
    // -15 is not one of the targets on offer, so the run ends as a usage error, with the code 2
    // that a refused preset gives too.
    EXPECT_EQ(bash(base + " --loudness -15 '" + QFile::encodeName(loud) + "'").exitCode, 2);
    // The silent file is named first, so it is row 0 and the loud one row 1; the checks on the
    // notes rely on this order.
    const ShellRun run = bash(base + " --loudness -16 '" + QFile::encodeName(silent) + "' '" + QFile::encodeName(loud) + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.err.contains("row 0: note: The sound is silent")) << run.err.constData();
    EXPECT_FALSE(run.err.contains("row 1:")) << run.err.constData();
    // ffmpeg writes its log to standard error, so 2>&1 moves it into the output read below. The
    // verbose frame log keeps the per-frame values out of the normal log, which leaves the summary
    // to search.
    const ShellRun measured = bash("ffmpeg -hide_banner -nostats -i '" + QFile::encodeName(folder) +
                                   "/loud.mp3' -af ebur128=framelog=verbose -f null - 2>&1");
    // The last "I:" is the integrated loudness in the closing summary. For "I:  -16.1 LUFS" the
    // text after the two characters is trimmed and cut at the first space, which leaves -16.1.
    const qsizetype at = measured.out.lastIndexOf("I:");
    ASSERT_GE(at, 0) << measured.out.constData();
    EXPECT_NEAR(measured.out.mid(at + 2).trimmed().split(' ').first().toDouble(), -16.0, 1.5);
}

namespace {

// What a job of the first row is handed, field by field.
std::string jobText(TForm1& form)
{
    // The description of the source is the same on each call, so a difference between two texts
    // comes from the window's choices. Row 0 must exist.
    const convert::JobBuild build = convert::buildJobOptions(form.collectJobChoices(0), {true, 320, 240, true, {}, kNoTimeValue});
    // A refused job becomes text as well, so a refusal that appears or changes its reason is
    // noticed like any other difference.
    if (!build.options) return "no job: " + build.reason.toStdString();
    const TOutputOptions& o = *build.options;
    std::string text;
    // The bar after each field keeps empty ones visible, so a value that moves to a neighbouring
    // field changes the text.
    for (const std::string& field : {o.ForceFormat, o.VideoCodec, o.VideoTag, o.FrameSize, o.FrameRate,
                                     o.FrameAspectRatio, o.AudioCodec, o.ExtOptions})
        text += field + '|';
    for (const int field : {o.VideoBitrate, o.VideoQuality, o.AudioBitrate, o.AudioSampleRate, o.AudioChannels,
                            o.AudioVolume, int(o.DisableVideo), int(o.TargetType), int(o.NormType)})
        text += std::to_string(field) + '|';
    return text;
}

// Every entry in both views, then the last item of every list picked: the
// dump, the preset, the copied command and the job at each step.
std::vector<std::string> everyEntrysSettings(const QByteArray& clip)
{
    // Walks one window through all its entries without resetting it. Two calls can be compared
    // item by item only because both take exactly the same steps in the same order.
    auto app = shownApp();
    TForm1& form = *app->form;
    addSources(*app, {clip});
    // Each step adds four texts: dump, preset, command, job. An entry has two views with two steps
    // each, so it takes 16 places. Index 21 is therefore in the second entry that is not a
    // separator, at offset 5: advanced view, after the picks, the preset.
    std::vector<std::string> seen;
    const QStringList entries = OutputFormatListItems();
    for (int entry = 0; entry < entries.size(); ++entry) {
        if (entries[entry].contains(kOutputFormatSeparatorMark)) continue;
        for (const bool simple : {false, true}) {
            pickAsUser(form.ComboOutputFormat, entry);
            (simple ? form.UseSimpleView1 : form.UseAdvanceView2)->trigger();
            // The first pass records the entry's own state and the second the state after the
            // picks. The entry list is left out of the picks, since choosing its last item would
            // switch to another entry.
            for (const bool picked : {false, true}) {
                if (picked)
                    for (const auto& [name, list] : namedLists(form))
                        if (list != form.ComboOutputFormat && list->count() > 0) pickAsUser(list, list->count() - 1);
                QCoreApplication::processEvents();
                seen.push_back(dumpText(form).toStdString());
                seen.push_back(presetToJson(capturePreset(form, "p")).toStdString());
                seen.push_back(commandLineFor(form, "clipvale").text().toStdString());
                seen.push_back(jobText(form));
            }
        }
    }
    // a preset written with the keys applies whatever the lists show
    WindowPreset preset;
    preset.entry = kAvi;
    preset.lists = {{"ComboVideoCodec", "XVID"}, {"ComboVideoSize", "320 x 240 (VGA)"}, {"ComboAudioCodec", "ac3"}};
    // The names of what could not be applied go into the recorded text instead of being checked
    // here, so the comparison between the two walks covers them too.
    const QStringList missing = applyPreset(form, preset);
    seen.push_back(missing.join(',').toStdString() + dumpText(form).toStdString() + jobText(form));
    return seen;
}

}  // namespace

// Every item of every list shown under words of its own: what leaves the
// window (dumps, presets, the command line, jobs) names items by their keys
// and so stays what it was.
TEST(DisplayTexts, RewordedItemsChangeNothingThatLeavesTheWindow)
{
    const QByteArray clip = QFile::encodeName(shortClip());
    // This walk must come before the display texts are replaced, as it provides the expected
    // values.
    const std::vector<std::string> asKeys = everyEntrysSettings(clip);

    // Shows each key backwards with its list's number in front: H264 in a list numbered 3 would
    // read <3:462H>. Code that took the shown text for the key would then write something
    // different.
    profiles::setDisplayTexts([](ListId list, const QString& key) {
        QString reversed;
        for (auto c = key.crbegin(); c != key.crend(); ++c) reversed += *c;
        return QStringLiteral("<%1:%2>").arg(int(list)).arg(reversed);
    });
    // The display texts are set for the whole process. A destructor puts them back even when an
    // ASSERT leaves the test early, so later tests do not see the reversed words.
    struct Restore {
        ~Restore() { profiles::setDisplayTexts({}); }
    } restore;
    {
        // the reworded lists do show other words than their keys
        auto app = shownApp();
        // Guards against an empty proof: if the new words did not reach the lists, the two walks
        // would agree without testing anything.
        for (const auto& [name, list] : namedLists(*app->form))
            for (int index = 0; index < list->count(); ++index)
                ASSERT_NE(list->itemText(index), itemKey(list, index)) << name.toStdString();
    }
    const std::vector<std::string> reworded = everyEntrysSettings(clip);
    // The sizes must match before the loop, which uses one index for both vectors.
    ASSERT_EQ(reworded.size(), asKeys.size());
    for (size_t i = 0; i < asKeys.size(); ++i) EXPECT_EQ(reworded[i], asKeys[i]) << "step " << i;
}

// ---- job files ----

// Each malformed line is refused with its number and its reason; a good
// line's text reads back as the same line.
TEST(JobFile, EachMalformedLineHasItsReason)
{
    // Each text breaks one rule of a job line. 2f61 is "/a" in hexadecimal, so naming a file both
    // ways is refused even when the two agree, and 2f6 has a digit without a partner. The entry
    // has a key of its own and is refused among the picks. A volume must be a whole position, so
    // 11 and 2.5 both fail.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"{\"source\":\"/a.mp4\"", "line 1: not JSON"},
        {"[\"/a.mp4\"]", "line 1: not a JSON object"},
        {"{\"source\":\"/a.mp4\",\"colour\":\"red\"}", "unknown key \"colour\""},
        {"{\"entry\":\"MP3\"}", "give the file as \"source\" or as \"source_hex\""},
        {"{\"source\":\"/a\",\"source_hex\":\"2f61\"}", "give the file as \"source\" or as \"source_hex\""},
        {"{\"source_hex\":\"2f6\"}", "not pairs of hexadecimal digits"},
        {"{\"source\":\"/a\",\"entry\":\"x\",\"preset\":\"y\"}", "not both"},
        {"{\"source\":\"/a\",\"picks\":[\"x\"]}", "\"picks\" is not an object"},
        {"{\"source\":\"/a\",\"picks\":{\"ComboColour\":\"red\"}}", "no list named ComboColour"},
        {"{\"source\":\"/a\",\"picks\":{\"ComboOutputFormat\":\"MP3\"}}", "no list named ComboOutputFormat"},
        {"{\"source\":\"/a\",\"trim\":{\"begin\":\"1s\"}}", "\"trim\": unknown key \"begin\""},
        {"{\"source\":\"/a\",\"trim\":{\"start\":12}}", "\"trim\": start is not a text"},
        {"{\"source\":\"/a\",\"output\":\"../up.mp4\"}", "not a file name inside the output folder"},
        {"{\"source\":\"/a\",\"output\":\"..\"}", "not a file name inside the output folder"},
        {"{\"source\":\"/a\",\"loudness\":\"-20\"}", "\"loudness\" is none of"},
        {"{\"source\":\"/a\",\"volume\":11}", "not a slider position"},
        {"{\"source\":\"/a\",\"volume\":2.5}", "not a slider position"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            batch::parseJobFile(QByteArray(c.text) + "\n");
            // Reached only when the parser accepts the line; a refusal is expected as an
            // exception.
            ADD_FAILURE() << "read as a job";
        } catch (const batch::UsageError& error) {
            EXPECT_TRUE(error.message.contains(QString::fromUtf8(c.reason))) << qPrintable(error.message);
        }
    }
    // the line's number counts blank lines, as an editor does
    try {
        // The first line is good and the second blank, so the number source on the third line is
        // the one reported.
        batch::parseJobFile("{\"source\":\"/a\"}\n\n{\"source\":1}\n");
        ADD_FAILURE() << "read as a job";
    } catch (const batch::UsageError& error) {
        EXPECT_TRUE(error.message.startsWith("--job-file: line 3: ")) << qPrintable(error.message);
    }

    batch::JobLine line;
    line.source = "/music/caf\xe9.flac";  // not UTF-8: written as source_hex
    line.entry = kMp3;
    line.picks = {{"ComboAudioBitrate", "64 Kbps"}};
    line.cutStart = "12.5s";
    line.cutEnd = "300f";
    line.output = "x.mp3";
    line.loudness = 16;
    line.volume = 7;
    const QByteArray text = batch::jobLineText(line);
    EXPECT_TRUE(text.contains("\"source_hex\"")) << text.constData();
    const std::vector<batch::JobLine> read = batch::parseJobFile(text);
    ASSERT_EQ(read.size(), 1u);
    // Writing the line again and comparing texts covers everything that was written, without
    // naming each field. The source is then compared as bytes, because its name went through the
    // hexadecimal form.
    EXPECT_EQ(batch::jobLineText(read.front()), text);
    EXPECT_EQ(read.front().source, line.source);
}

// Rows with settings of their own, copied as a command line, become a job
// file the command reads: the batch run prints the same lines back and
// converts every row as the window does.
TEST(JobFile, TheWindowsRowsCopiedAsAJobFileConvertAlike)
{
    const QString folder = testsupport::freshDir("job file rows");
    const QList<QByteArray> clips = {clipNamed(folder, "a.mp4"), clipNamed(folder, "b b.mp4"), clipNamed(folder, "c.mp4")};
    auto app = shownApp();
    addSources(*app, clips);
    TForm1& form = *app->form;
    ASSERT_EQ(form.ListView1->rowCount(), 3);
    ASSERT_TRUE(chooseEntry(&form, kAvi));
    ASSERT_TRUE(pickIndex(form.ComboVideoSize, 2));
    // Applying stores the window's present settings with the selected row. Row 0 keeps AVI and its
    // picture size while the window moves on to other entries.
    form.ListView1->selectRow(0);
    form.ApplySettingsToRows1Click();
    ASSERT_TRUE(chooseEntry(&form, kMp3));
    form.TrackBar1->setValue(7);
    form.ListView1->selectRow(1);
    form.ApplySettingsToRows1Click();
    ASSERT_TRUE(chooseEntry(&form, kMp4));  // the third row follows the window
    form.TrackBar1->setValue(5);

    const QString windowOut = testsupport::freshDir("job file window out");
    const QString batchOut = testsupport::freshDir("job file batch out");
    // The command takes the output folder from the window at the moment of copying, so the batch
    // folder is set first. The window's own folder replaces it later, just before the window
    // converts, and the two sets of results stay apart.
    form.EditOutputFolder->setText(batchOut);
    const QString jobPath = folder + "/rows.jobs";
    // With rows that have settings of their own, the click asks where to save a job file, and this
    // queued path is the answer.
    app->dialogs.pathAnswers.push_back(jobPath);
    form.CopyAsCommandLine1Click();
    QByteArray command = QGuiApplication::clipboard()->text().toUtf8();
    // run by the program, not by this test
    const QByteArray self = bashWord(QFile::encodeName(QCoreApplication::applicationFilePath()));
    // The prefix is checked first because the replacement below cuts exactly that many bytes from
    // the front.
    ASSERT_TRUE(command.startsWith(self + ' ')) << command.constData();
    command.replace(0, self.size(), bashWord(QFile::encodeName(program())));
    EXPECT_TRUE(command.contains("--job-file " + bashWord(QFile::encodeName(jobPath)))) << command.constData();
    EXPECT_FALSE(command.contains("a.mp4")) << "the files are the job file's";
    QFile jobFile(jobPath);
    ASSERT_TRUE(jobFile.open(QIODevice::ReadOnly));
    const QByteArray lines = jobFile.readAll();
    EXPECT_EQ(lines.count('\n'), 3);

    // the batch run reads the same settings back, row by row
    const ShellRun printed = bash(command + " --print-command");
    ASSERT_EQ(printed.exitCode, 0) << printed.err.constData();
    // For a command with a job file, --print-command prints the job lines, so they can be compared
    // directly with the file the window wrote.
    EXPECT_EQ(printed.out, lines);
    const ShellRun converted = bash(command);
    ASSERT_EQ(converted.exitCode, 0) << converted.err.constData();

    form.EditOutputFolder->setText(windowOut);
    ASSERT_TRUE(runToEnd(*app));
    const QStringList windowOutputs = form.RowOutputPaths();
    ASSERT_EQ(windowOutputs.size(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(form.ListView1->cell(row, cellProgress), "Done");
        // The batch result is looked up under the name the window gave its own, so a difference in
        // naming shows up as well.
        const QString batchOutput = batchOut + "/" + QFileInfo(windowOutputs[row]).fileName();
        const QJsonObject fromWindow = testsupport::probe(windowOutputs[row]);
        const QJsonObject fromBatch = testsupport::probe(batchOutput);
        for (const char* kind : {"video", "audio"})
            for (const char* field : {"codec_name", "width", "height", "sample_rate", "channels", "bit_rate"})
                EXPECT_EQ(testsupport::probeStream(fromWindow, kind).value(field),
                          testsupport::probeStream(fromBatch, kind).value(field))
                    << kind << " " << field;
    }
    // The comparison above would also pass if all rows had used the window's settings in both
    // runs. The three endings show that each row kept its own entry.
    EXPECT_TRUE(windowOutputs[0].endsWith(".avi"));
    EXPECT_TRUE(windowOutputs[1].endsWith(".mp3"));
    EXPECT_TRUE(windowOutputs[2].endsWith(".mp4"));
}

// A job file's line that cannot apply refuses the run before anything converts.
TEST(JobFile, ALineThatCannotApplyConvertsNothing)
{
    const QString folder = testsupport::freshDir("job file refused");
    const QByteArray clip = clipNamed(folder, "a.mp4");
    QFile jobFile(folder + "/bad.jobs");
    ASSERT_TRUE(jobFile.open(QIODevice::WriteOnly));
    // The first line is valid on purpose: a run that converted line by line would leave an MP3
    // behind before it reached the bad one.
    jobFile.write("{\"source\":\"" + clip + "\",\"entry\":\"" + kMp3.toUtf8() + "\"}\n");
    jobFile.write("{\"source\":\"" + clip + "\",\"picks\":{\"ComboVideoSize\":\"3 x 3\"}}\n");
    jobFile.close();
    const QString out = testsupport::freshDir("job file refused out");
    const ShellRun run = bash(bashWord(QFile::encodeName(program())) + " --batch --output-folder " +
                              bashWord(QFile::encodeName(out)) + " --job-file " +
                              bashWord(QFile::encodeName(jobFile.fileName())));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("--job-file: line 2: \"3 x 3\" is not an item of ComboVideoSize")) << run.err.constData();
    // Hidden files are counted too, so a leftover whose name starts with a dot would not go
    // unnoticed.
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
