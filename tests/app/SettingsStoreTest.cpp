// The remembered choices: what start-up restores from the store file, what it
// writes back, and what survives a restart.
#include "app/MainWindow.h"
#include "app/OptionsDialog.h"
#include "profiles/Catalogue.h"
#include "profiles/ListState.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using testsupport::TestApp;

namespace {

// The version line, a blank line and the section line that a readable store begins with. It ends
// in a newline, so value lines can be appended to it directly.
const char* kHeader = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Larkmoor\\Reelvane]\n";

// Points the desktop's configuration folder at a fresh folder; returns the store path.
QString freshConfigHome(const QString& name)
{
    const QString home = testsupport::freshDir(name);
    // The variable is set for the whole process and stays set until the next call, so a test calls
    // this before it creates the application whose store it wants to control.
    qputenv("XDG_CONFIG_HOME", home.toLocal8Bit());
    return home + "/Larkmoor/Reelvane.conf";
}

// Creates the missing folders and replaces any earlier contents. The function returns void because
// ASSERT_TRUE needs that; a failed open is recorded as a fatal failure but leaves only this
// function, and the calling test goes on. The file is flushed and closed when f goes out of scope,
// so it is complete before the application starts.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file, or a folder at that path, gives an empty array just as an empty file does.
// Comparing two results therefore shows that the contents are the same, not that a file exists;
// tests that care about existence ask QFileInfo as well.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// name -> data as written after '=' in the store's section
QMap<QString, QString> storedValues(const QString& path)
{
    QMap<QString, QString> values;
    // The name ends at the next quote, while the data runs to the end of the line and keeps its
    // own quotes and escapes. The line "LetterBox"=dword:00000001 gives LetterBox ->
    // dword:00000001. The version line, the section line, blank lines and lines starting with a
    // semicolon do not match and are skipped.
    static const QRegularExpression line(QStringLiteral("^\"([^\"]*)\"=(.*)$"));
    for (const QString& l : QString::fromUtf8(readFile(path)).split('\n')) {
        const auto m = line.match(l.trimmed());
        // If a name appears twice, the later line wins.
        if (m.hasMatch()) values[m.captured(1)] = m.captured(2);
    }
    return values;
}

// The six choices compared in the start-up tests. Values are given by position in braces, so the
// order of the fields must match stateOf, kDefaults and the case table.
struct ViewState {
    QString folder;
    int outputIndex;
    bool overwrite;
    int dropDownItems;
    bool simpleView;
    int letterBox;
};

// Reads the controls themselves, from both the main window (form) and the options dialog (form4),
// so a test sees what was applied and not just what was parsed.
ViewState stateOf(const TestApp& app)
{
    return {app.form->EditOutputFolder->text(),  app.form->ComboOutputFormat->currentIndex(),
            app.form4->CheckBoxOverWrite->isChecked(), app.form4->SpinEdit1->value(),
            app.form->UseSimpleView1->isChecked(), app.form->ComboLetterBox->currentIndex()};
}

// The controls when nothing is restored. The same state in the file is kDefaultsStored: 29 is
// written as hexadecimal 1d, and the advanced view (simpleView false) as 2, the simple one being
// 1.
const ViewState kDefaults{"", 0, false, 29, false, 0};
// Compared as a whole map, so a missing value and an unexpected extra one both fail. The map sorts
// by name and says nothing about the order in the file; the tests of the newer values check that
// on the raw bytes. A new stored setting needs an entry here.
const QMap<QString, QString> kDefaultsStored{
    {"Output Folder", "\"\""},          {"ComboOutputFormat", "dword:00000000"},
    {"Overwrite", "dword:00000000"},    {"DropDownItems", "dword:0000001d"},
    {"SimpleAdvanceSettings", "dword:00000002"}, {"LetterBox", "dword:00000000"},
    {"Loudness", "dword:00000000"},
    {"SkipConverted", "dword:00000000"},    {"KeepFolders", "dword:00000000"},
    {"KeepDates", "dword:00000000"},
    {"FilesAtOnce", "dword:00000000"}, {"SplitPieces", "dword:00000000"}};

// The folder as the file holds it, with a backslash before each inner quote; kFolder is the same
// folder as the text field shows it. The pair checks that quotes survive reading and writing.
const char* kFolderLine = "\"Output Folder\"=\"/srv/media/out \\\"x\\\"\"\n";
const QString kFolder = "/srv/media/out \"x\"";

// Raw writes the contents exactly as given, Nothing leaves the path empty, Folder puts a directory
// at the store's own path, and Unwritable puts a plain file where the store's parent folder should
// be, so that folder cannot be made.
enum class Place { File, Raw, Nothing, Folder, Unwritable };  // File: the section header comes first

struct StoreCase {
    const char* name;
    Place place;
    QByteArray contents;                            // the file as found at start-up
    ViewState expected;                             // the controls after start-up
    std::optional<QMap<QString, QString>> written;  // the file afterwards; nullopt: untouched
};

}  // namespace

// Each case prepares the store path, starts the application, and checks the controls and the file
// before the window is first shown. It then shows the window and saves once. The table also pins
// down the reading order: a value that is missing or of the wrong type ends the reading, so the
// ones before it stay, the ones after it keep their defaults, and the whole set is written back.
TEST(SettingsStore, StartUpRestoresAndWritesBackAsTheStoreDictates)
{
    // All six values differ from the defaults, so one that was not restored shows up. The
    // drop-down count is hexadecimal 28, which is 40. The trailing hand-written line is invisible
    // to storedValues, but the byte comparison covers it.
    const QByteArray allSix = QByteArray(kFolderLine) +
                              "\"ComboOutputFormat\"=dword:00000005\n"
                              "\"Overwrite\"=dword:00000001\n"
                              "\"DropDownItems\"=dword:00000028\n"
                              "\"SimpleAdvanceSettings\"=dword:00000001\n"
                              "\"LetterBox\"=dword:00000001\n"
                              "; kept by hand\n";
    // Works on a copy, so allSix stays whole for the next case. If from is not found, the contents
    // come back unchanged and the case would run on the full set, so it must match the text above
    // exactly. It includes the value's name because data such as dword:00000001 occurs more than
    // once.
    auto with = [&](const char* from, const char* to) {
        QByteArray b = allSix;
        return b.replace(from, to);
    };
    // What is written back when reading stops at Overwrite: the folder and entry 5 were already
    // read, everything else is stored with its default.
    const QMap<QString, QString> folderAndEntryKept = [&] {
        auto m = kDefaultsStored;
        m["Output Folder"] = "\"/srv/media/out \\\"x\\\"\"";
        m["ComboOutputFormat"] = "dword:00000005";
        return m;
    }();

    // A number out of range does not end the reading as a missing value does: a count of 100
    // becomes 47 in the control, -1 leaves 29, and in both cases LetterBox after it is still
    // restored and the file is left as it was. The garbage case passes its length of 20
    // explicitly, because the bytes include zeros that would otherwise cut it short.
    const StoreCase cases[] = {
        {"first run", Place::Nothing, {}, kDefaults, kDefaultsStored},
        {"empty file", Place::Raw, "", kDefaults, kDefaultsStored},
        {"all six restored, nothing written", Place::File, allSix, {kFolder, 5, true, 40, true, 1}, std::nullopt},
        {"drop-down count 100 clamps to 47", Place::File,
         with("\"DropDownItems\"=dword:00000028", "\"DropDownItems\"=dword:00000064"),
         {kFolder, 5, true, 47, true, 1}, std::nullopt},
        {"drop-down count -1 is ignored", Place::File,
         with("\"DropDownItems\"=dword:00000028", "\"DropDownItems\"=dword:ffffffff"),
         {kFolder, 5, true, 29, true, 1}, std::nullopt},
        {"view 3 keeps the advanced view", Place::File,
         with("\"SimpleAdvanceSettings\"=dword:00000001", "\"SimpleAdvanceSettings\"=dword:00000003"),
         {kFolder, 5, true, 40, false, 1}, std::nullopt},
        {"deleted Overwrite: earlier values stay, all six written back", Place::File,
         with("\"Overwrite\"=dword:00000001\n", ""), {kFolder, 5, false, 29, false, 0}, folderAndEntryKept},
        {"output entry stored as text fails at its read", Place::File,
         with("\"ComboOutputFormat\"=dword:00000005", "\"ComboOutputFormat\"=\"5\""),
         {kFolder, 0, false, 29, false, 0},
         [&] { auto m = kDefaultsStored; m["Output Folder"] = folderAndEntryKept["Output Folder"]; return m; }()},
        {"folder stored as an integer restores nothing", Place::File,
         with(kFolderLine, "\"Output Folder\"=dword:00000007\n"), kDefaults, kDefaultsStored},
        {"garbage file", Place::Raw, QByteArray("\x89PNG\r\n\x1a\n\0\0\xff\xfe garbage", 20), kDefaults,
         kDefaultsStored},
        {"a folder where the file belongs", Place::Folder, {}, kDefaults, std::nullopt},
        {"folder cannot be created", Place::Unwritable, {}, kDefaults, std::nullopt},
    };

    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same folder name serves every case, so this relies on freshDir handing back an empty
        // folder each time.
        const QString path = freshConfigHome("store");
        switch (c.place) {
        case Place::File: writeFile(path, QByteArray(kHeader) + c.contents); break;
        case Place::Raw: writeFile(path, c.contents); break;
        case Place::Nothing: break;
        case Place::Folder: QDir().mkpath(path); break;
        // The parent folder's path is written as a file, which blocks creating the folder later.
        case Place::Unwritable: writeFile(QFileInfo(path).absolutePath(), "a file, not a folder"); break;
        }
        // Empty for Nothing, Folder and Unwritable, where no store file can be read.
        const QByteArray before = readFile(path);

        // With true the application uses the store, and both the reading and any writing back
        // happen within this call; false is the batch mode. The store is therefore checked before
        // show().
        auto app = TestApp::create(true);
        const ViewState s = stateOf(*app);
        EXPECT_EQ(s.folder, c.expected.folder);
        EXPECT_EQ(s.outputIndex, c.expected.outputIndex);
        EXPECT_EQ(s.overwrite, c.expected.overwrite);
        EXPECT_EQ(s.dropDownItems, c.expected.dropDownItems);
        EXPECT_EQ(s.simpleView, c.expected.simpleView);
        // The two view menu items exclude each other: exactly one is checked, whatever was stored.
        EXPECT_NE(app->form->UseSimpleView1->isChecked(), app->form->UseAdvanceView2->isChecked());
        EXPECT_EQ(s.letterBox, c.expected.letterBox);

        if (c.written) {
            EXPECT_EQ(storedValues(path), *c.written);
        } else {
            EXPECT_EQ(readFile(path), before) << "the store must not be rewritten";
        }
        // The byte comparison cannot tell a folder from a missing file, so this checks that the
        // folder was not replaced.
        if (c.place == Place::Folder) {
            EXPECT_TRUE(QFileInfo(path).isDir());
        }

        // the first show applies the restored entry and view
        app->show();
        EXPECT_EQ(app->form->ComboOutputFormat->currentIndex(), c.expected.outputIndex);
        EXPECT_FALSE(app->form->CurrentOutputFormat.isEmpty());
        // isVisible() is true only once the window itself is shown, so the group boxes can be
        // tested only after show(). GroupBox3 belongs to the simple view, GroupBox1 to the
        // advanced one.
        EXPECT_EQ(app->form->GroupBox3->isVisible(), c.expected.simpleView);
        EXPECT_EQ(app->form->GroupBox1->isVisible(), !c.expected.simpleView);

        // the next save writes the view that shows (a stored 3 becomes 2)
        app->form4->SaveSettings();
        // With the path blocked there is nothing to read back; the save must simply leave no
        // regular file behind.
        if (c.place == Place::Folder || c.place == Place::Unwritable) {
            EXPECT_FALSE(QFileInfo(path).isFile());
        } else {
            EXPECT_EQ(storedValues(path).value("SimpleAdvanceSettings"),
                      c.expected.simpleView ? "dword:00000001" : "dword:00000002");
        }
    }
}

// A stored entry that names none (a separator line, or past the list's end)
// would leave the window without presets and the output without a format:
// the window starts as with the first entry, and the next save stores that.
TEST(SettingsStore, OutputEntryThatNamesNoEntryStartsAsTheFirst)
{
    // A comparable picture of the window's presets: the current format, then for each list its
    // items joined by bars and the selected index after an @. Two windows match only if formats,
    // items and selections all agree.
    auto listsOf = [](const TForm1* f) {
        QStringList lists{f->CurrentOutputFormat};
        const ListState state = f->listState();
        for (const ListModel& list : state.lists) lists << list.items.join('|') + " @" + QString::number(list.index);
        return lists;
    };
    freshConfigHome("store-first-run");
    auto firstRun = TestApp::create(true);
    firstRun->show();
    // Taken as plain strings, so the reference outlives the first application, which is ended
    // before the others start.
    const QStringList expected = listsOf(firstRun->form);
    ASSERT_FALSE(firstRun->form->CurrentOutputFormat.isEmpty());
    firstRun.reset();

    const auto& numbers = OutputFormatListNumbers();
    // An entry number of -1 marks a separator line. Without one, find would give the list's size,
    // which the assertion below rejects, since the separator case would then just repeat the
    // past-the-end case.
    const int separator = int(std::find(numbers.begin(), numbers.end(), -1) - numbers.begin());
    ASSERT_LT(separator, int(numbers.size()));
    // A separator, the first index past the end, and one far past it.
    for (const int stored : {separator, int(numbers.size()), 500}) {
        SCOPED_TRACE(stored);
        const QString path = freshConfigHome("store-no-entry");
        // The index is written as eight hexadecimal digits, padded with zeros: 500 becomes
        // 000001f4. The other five older values are present, so only the entry is at fault.
        writeFile(path, QByteArray(kHeader) + kFolderLine + "\"ComboOutputFormat\"=dword:" +
                            QByteArray::number(stored, 16).rightJustified(8, '0') +
                            "\n\"Overwrite\"=dword:00000000\n\"DropDownItems\"=dword:0000001d\n"
                            "\"SimpleAdvanceSettings\"=dword:00000002\n\"LetterBox\"=dword:00000000\n");
        auto app = TestApp::create(true);
        // The index is already corrected before the first show; the presets are compared after it,
        // because the first show applies the entry.
        EXPECT_EQ(app->form->ComboOutputFormat->currentIndex(), 0);
        app->show();
        EXPECT_EQ(listsOf(app->form), expected);
        EXPECT_EQ(app->form->EditOutputFolder->text(), kFolder);
        app->form4->SaveSettings();
        EXPECT_EQ(storedValues(path).value("ComboOutputFormat"), "dword:00000000");
    }
}

// FilesAtOnce does not behave like the six older values: a missing, unknown or wrongly typed one
// counts as 0, shown as Auto, and does not cause the store to be written back.
TEST(SettingsStore, FilesAtOnceIsRestoredAndAMissOrAnOddValueMeansAuto)
{
    // The header is not included here; it is added when each file is written.
    const QByteArray six = QByteArray(kFolderLine) +
                           "\"ComboOutputFormat\"=dword:00000005\n\"Overwrite\"=dword:00000001\n"
                           "\"DropDownItems\"=dword:00000028\n\"SimpleAdvanceSettings\"=dword:00000001\n"
                           "\"LetterBox\"=dword:00000001\n";
    const struct {
        const char* line;
        int filesAtOnce;
    } cases[] = {
        {"\"FilesAtOnce\"=dword:00000003\n", 3},
        {"\"FilesAtOnce\"=dword:00000008\n", 8},
        {"", 0},                                    // a store from before the choice
        {"\"FilesAtOnce\"=dword:00000005\n", 0},  // no such choice
        {"\"FilesAtOnce\"=\"2\"\n", 0},           // not a number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const QString path = freshConfigHome("store-at-once");
        writeFile(path, QByteArray(kHeader) + six + c.line);
        const QByteArray before = readFile(path);
        auto app = TestApp::create(true);
        EXPECT_EQ(app->form4->filesAtOnce(), c.filesAtOnce);
        EXPECT_EQ(app->form4->ComboFilesAtOnce->currentText(), c.filesAtOnce ? QString::number(c.filesAtOnce) : "Auto");
        // the other six load as ever, and nothing is written back
        EXPECT_EQ(stateOf(*app).dropDownItems, 40);
        // Byte equality matters most for the empty line: a store lacking the newer value must not
        // be completed at start-up.
        EXPECT_EQ(readFile(path), before);
    }
    const QString path = freshConfigHome("store-at-once-save");
    auto app = TestApp::create(true);
    app->form4->setFilesAtOnce(4);
    app->form4->SaveSettings();
    EXPECT_EQ(storedValues(path).value("FilesAtOnce"), "dword:00000004");
    // Checked on the raw text because storedValues loses the order. The match spans two lines, so
    // SplitPieces must follow directly.
    EXPECT_TRUE(readFile(path).contains("\"FilesAtOnce\"=dword:00000004\n\"SplitPieces\"="))
        << "written after the others, before the newer choice";
}

// The same rules as for FilesAtOnce, with two choices: 1 is Never, and 0 or anything unusable is
// Auto.
TEST(SettingsStore, SplitPiecesIsRestoredAndAMissOrAnOddValueMeansAuto)
{
    const QByteArray six = QByteArray(kFolderLine) +
                           "\"ComboOutputFormat\"=dword:00000005\n\"Overwrite\"=dword:00000001\n"
                           "\"DropDownItems\"=dword:00000028\n\"SimpleAdvanceSettings\"=dword:00000001\n"
                           "\"LetterBox\"=dword:00000001\n\"FilesAtOnce\"=dword:00000000\n";
    const struct {
        const char* line;
        bool never;
    } cases[] = {
        {"\"SplitPieces\"=dword:00000001\n", true},
        {"\"SplitPieces\"=dword:00000000\n", false},
        {"", false},                                  // a store from before the choice
        {"\"SplitPieces\"=dword:00000007\n", false},  // no such choice
        {"\"SplitPieces\"=\"1\"\n", false},           // not a number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const QString path = freshConfigHome("store-split");
        writeFile(path, QByteArray(kHeader) + six + c.line);
        const QByteArray before = readFile(path);
        auto app = TestApp::create(true);
        EXPECT_EQ(app->form4->splitChoice(), c.never ? convert::SplitChoice::Never : convert::SplitChoice::Auto);
        EXPECT_EQ(app->form4->ComboSplit->currentText(), c.never ? "Never" : "Auto");
        EXPECT_EQ(stateOf(*app).dropDownItems, 40);
        EXPECT_EQ(readFile(path), before) << "loading writes nothing back";
    }
    const QString path = freshConfigHome("store-split-save");
    auto app = TestApp::create(true);
    // Index 1 is Never, and it is stored as 1.
    app->form4->ComboSplit->setCurrentIndex(1);
    app->form4->SaveSettings();
    EXPECT_EQ(storedValues(path).value("SplitPieces"), "dword:00000001");
    // Nothing may follow SplitPieces, so a setting stored after it later will need this check
    // changed.
    EXPECT_TRUE(readFile(path).endsWith("\"SplitPieces\"=dword:00000001\n")) << "written after the others";
}

// A full round trip without calling SaveSettings directly: closing the window has to do the
// saving. The inner block destroys the first application before the second one starts, so the
// values can come only from the file.
TEST(SettingsStore, ClosingSavesAndTheNextStartRestores)
{
    const QString path = freshConfigHome("store-restart");
    QString entryText, formatName;
    {
        auto app = TestApp::create(true);
        app->show();
        // Letters outside ASCII check that the path is written as UTF-8, which is how storedValues
        // decodes it, and read back the same way.
        app->form->EditOutputFolder->setText("/home/ü/Vidéos");
        app->form->ComboOutputFormat->setCurrentIndex(7);
        // The change handler is called explicitly after the index is set, so that the format name
        // noted below belongs to entry 7.
        app->form->ComboOutputFormatChange();
        entryText = app->form->ComboOutputFormat->currentText();
        formatName = app->form->CurrentOutputFormat;
        app->form4->CheckBoxOverWrite->setChecked(true);
        app->form4->SpinEdit1->setValue(33);
        app->form->UseSimpleView1Click();
        app->form->ComboLetterBox->setCurrentIndex(1);
        EXPECT_TRUE(app->form->close());
    }
    EXPECT_EQ(storedValues(path).value("Output Folder"), "\"/home/ü/Vidéos\"");

    auto app = TestApp::create(true);
    const ViewState s = stateOf(*app);
    EXPECT_EQ(s.folder, "/home/ü/Vidéos");
    EXPECT_EQ(s.outputIndex, 7);
    EXPECT_TRUE(s.overwrite);
    EXPECT_EQ(s.dropDownItems, 33);
    EXPECT_TRUE(s.simpleView);
    EXPECT_EQ(s.letterBox, 1);
    // The entry's text and format are compared after the first show, which applies the restored
    // entry.
    app->show();
    EXPECT_EQ(app->form->ComboOutputFormat->currentText(), entryText);
    EXPECT_EQ(app->form->CurrentOutputFormat, formatName);
    EXPECT_TRUE(app->form->GroupBox3->isVisible());
    EXPECT_FALSE(app->form->GroupBox1->isVisible());
}

// Unlike closing the window, Exit must not save. The folder field is changed first, so a save on
// the way out would alter the file and fail the byte comparison.
TEST(SettingsStore, ExitLeavesTheStoredSettingsAlone)
{
    const QString path = freshConfigHome("store-exit");
    writeFile(path, QByteArray(kHeader) + kFolderLine +
                        "\"ComboOutputFormat\"=dword:00000002\n\"Overwrite\"=dword:00000000\n"
                        "\"DropDownItems\"=dword:0000001d\n\"SimpleAdvanceSettings\"=dword:00000002\n"
                        "\"LetterBox\"=dword:00000000\n");
    const QByteArray before = readFile(path);
    {
        auto app = TestApp::create(true);
        app->show();
        app->form->EditOutputFolder->setText("/elsewhere");
        // from the menu inside the running loop, as the user leaves
        QTimer::singleShot(0, app->form->Exit1, &QAction::trigger);
        // The form is the timer's context, so the timer goes with it. If it does fire, the loop
        // returns 1 and the check for 0 below fails.
        QTimer::singleShot(30000, app->form, [] { QCoreApplication::exit(1); });  // a broken Exit fails, not hangs
        EXPECT_EQ(QCoreApplication::exec(), 0);
        // An accepted close request would have hidden the window, so its still being visible shows
        // that Exit ended the loop directly.
        EXPECT_TRUE(app->form->isVisible()) << "Exit must not go through the close request";
    }
    EXPECT_EQ(readFile(path), before);
    auto app = TestApp::create(true);
    EXPECT_EQ(app->form->EditOutputFolder->text(), kFolder);
}

// First, neither an explicit save nor closing may create a store. Then, with a store present, its
// folder must not reach the field and starting must leave the file alone.
TEST(SettingsStore, BatchModeNeitherReadsNorWrites)
{
    const QString path = freshConfigHome("store-batch");
    {
        auto app = TestApp::create(false);
        app->form4->SaveSettings();
        EXPECT_TRUE(app->form->close());
    }
    EXPECT_FALSE(QFileInfo::exists(path));

    writeFile(path, QByteArray(kHeader) + kFolderLine);
    auto app = TestApp::create(false);
    EXPECT_EQ(app->form->EditOutputFolder->text(), "");
    EXPECT_EQ(readFile(path), QByteArray(kHeader) + kFolderLine);
}

// "Loudness" came later: its absence is "Off" and breaks nothing; a value
// that names no choice is "Off" too.
TEST(SettingsStore, LoudnessIsRememberedAndAMissingValueMeansOff)
{
    // Unlike the lists of the same name in other tests, this one already includes the header.
    const QByteArray six = QByteArray(kHeader) + kFolderLine +
                           "\"ComboOutputFormat\"=dword:00000005\n\"Overwrite\"=dword:00000001\n"
                           "\"DropDownItems\"=dword:00000028\n\"SimpleAdvanceSettings\"=dword:00000001\n"
                           "\"LetterBox\"=dword:00000001\n";
    // The stored number is the level without its sign: hexadecimal 10 is 16, shown as -16 LUFS. 7
    // matches no level.
    const std::pair<QByteArray, QString> cases[] = {
        {"", "Off"},
        {"\"Loudness\"=dword:00000010\n", "-16 LUFS (podcasts)"},
        {"\"Loudness\"=dword:00000007\n", "Off"},
    };
    for (const auto& [line, shown] : cases) {
        const QString path = freshConfigHome("store-loudness");
        writeFile(path, six + line);
        auto app = TestApp::create(true);
        EXPECT_EQ(app->form4->ComboLoudness->currentText(), shown) << line.constData();
        EXPECT_EQ(app->form->ComboOutputFormat->currentIndex(), 5);  // the load went on past it
        EXPECT_EQ(app->form4->SpinEdit1->value(), 40);
        // Entry 3 is stored as hexadecimal 0e, which is 14, so the file holds the level and not
        // the position in the list. This runs after each case, so even a store with an unusable
        // value ends up with a good one.
        app->form4->ComboLoudness->setCurrentIndex(3);
        EXPECT_TRUE(app->form->close());
        EXPECT_EQ(storedValues(path).value("Loudness"), "dword:0000000e");
    }
}

// Starts from a store holding one good newer value, one of the wrong type and one missing, checks
// that none of this disturbs the load, then saves and restarts to see all three kept.
TEST(SettingsStore, LibraryOptionsAreStoredAfterTheOthersAndMissingOnesKeepTheirDefaults)
{
    const QString path = freshConfigHome("store-library");
    const QByteArray sixAndTwo = QByteArray(kHeader) + kFolderLine +
                                 "\"ComboOutputFormat\"=dword:00000005\n"
                                 "\"Overwrite\"=dword:00000000\n"
                                 "\"DropDownItems\"=dword:00000028\n"
                                 "\"SimpleAdvanceSettings\"=dword:00000001\n"
                                 "\"LetterBox\"=dword:00000001\n"
                                 "\"SkipConverted\"=dword:00000001\n"
                                 "\"KeepFolders\"=\"yes\"\n";  // of another type: the default stays
    writeFile(path, sixAndTwo);
    {
        auto app = TestApp::create(true);
        EXPECT_EQ(app->form->EditOutputFolder->text(), kFolder);
        EXPECT_EQ(app->form4->SpinEdit1->value(), 40) << "the load went on past the new values";
        EXPECT_TRUE(app->form4->CheckBoxSkipConverted->isChecked());
        EXPECT_FALSE(app->form4->CheckBoxKeepFolders->isChecked());
        EXPECT_FALSE(app->form4->CheckBoxKeepDates->isChecked());
        // Must come before SaveSettings below, which does rewrite the file.
        EXPECT_EQ(readFile(path), sixAndTwo) << "a missing new value does not rewrite the store";
        EXPECT_EQ(app->form4->ComboEndOfRun->currentText(), "Do nothing");

        // the skip box follows the overwrite box, and only applies without it
        EXPECT_TRUE(app->form4->skipConverted());
        // skipConverted() needs the skip box ticked and the overwrite box clear. Ticking overwrite
        // only disables the skip box; its tick survives, as the stored 1 further down shows.
        app->form4->CheckBoxOverWrite->setChecked(true);
        EXPECT_FALSE(app->form4->CheckBoxSkipConverted->isEnabled());
        EXPECT_FALSE(app->form4->skipConverted());
        app->form4->CheckBoxOverWrite->setChecked(false);
        EXPECT_TRUE(app->form4->CheckBoxSkipConverted->isEnabled());

        app->form4->CheckBoxKeepFolders->setChecked(true);
        app->form4->CheckBoxKeepDates->setChecked(true);
        // Set to something other than the default, so that finding index 0 after the restart
        // proves the choice was not kept.
        app->form4->ComboEndOfRun->setCurrentIndex(2);
        app->form4->SaveSettings();
    }
    const QMap<QString, QString> stored = storedValues(path);
    EXPECT_EQ(stored.value("SkipConverted"), "dword:00000001");
    EXPECT_EQ(stored.value("KeepFolders"), "dword:00000001");
    EXPECT_EQ(stored.value("KeepDates"), "dword:00000001");
    EXPECT_FALSE(readFile(path).contains("Do nothing")) << "the end-of-run choice is never stored";
    const QByteArray text = readFile(path);
    EXPECT_LT(text.indexOf("LetterBox"), text.indexOf("SkipConverted")) << "added after the existing values";

    // The second start reads only what SaveSettings wrote, so the three boxes come back ticked,
    // including the two that began clear.
    auto again = TestApp::create(true);
    EXPECT_TRUE(again->form4->CheckBoxSkipConverted->isChecked());
    EXPECT_TRUE(again->form4->CheckBoxKeepFolders->isChecked());
    EXPECT_TRUE(again->form4->CheckBoxKeepDates->isChecked());
    EXPECT_EQ(again->form4->ComboEndOfRun->currentIndex(), 0) << "\"Do nothing\" at every start";
}
