// The list kept on disk: its file format over awkward bytes, files that are
// not a list, the lock that makes a second instance keep nothing, and a
// normal end that removes it.
#include "app/MainWindow.h"
#include "filelist/BoundedRead.h"
#include "filelist/FileList.h"
#include "filelist/ListKeeper.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::TestApp;
using testsupport::waitFor;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

TEST(KeptList, RowsSurviveTheirFileFormat)
{
    const QList<KeptRow> rows = {
        {"/music/a\tb\nc\\d.flac", "/music", true, ""},
        {"/x/\xff\xfe odd name .avi", "", false, "Done"},
        {"/x/song.mp3", "/", true, "Fail-This file has no audio"},
    };
    EXPECT_EQ(parseKeptRows(serializeKeptRows(rows)), rows);
    EXPECT_EQ(parseKeptRows(serializeKeptRows({})), QList<KeptRow>{});
    // a list without settings of rows' own stays in the first format, which older versions read
    EXPECT_TRUE(serializeKeptRows(rows).startsWith("Clipvale list 1\n"));
    QList<KeptRow> withSettings = rows;
    withSettings[1].settings = R"({"entry":"MP4","tab\there":"new\nline"})";
    const QByteArray second = serializeKeptRows(withSettings);
    EXPECT_TRUE(second.startsWith("Clipvale list 2\n"));
    EXPECT_EQ(parseKeptRows(second), withSettings);

    const QByteArray good = serializeKeptRows(rows);
    const QByteArray notLists[] = {
        "",
        "Clipvale list 1",                        // cut before its end
        good.left(good.size() - 5),               // cut inside a row
        "Clipvale list 3\n",                      // not this format
        "Clipvale list 2\n1\t\t/a\t\n",           // the settings' field missing
        "Clipvale list 1\n1\t\t/a\t\t{}\n",         // a field too many for the first format
        "Clipvale list 1\n1\t\t/a\n",             // a field missing
        "Clipvale list 1\n2\t\t/a\t\n",           // a check state that is none
        "Clipvale list 1\n1\t\t/a\\q\t\n",        // an escape that is none
        "Clipvale list 1\n1\t\t\t\n",             // no path
        QByteArray("\x89PNG\r\n\x1a\n\0\0", 10),  // something else altogether
    };
    for (const QByteArray& bytes : notLists) EXPECT_FALSE(parseKeptRows(bytes).has_value()) << bytes.constData();
}

TEST(KeptList, ACorruptListIsSetAsideAndTheStartGoesOn)
{
    const QString path = testsupport::freshDir("kept-corrupt") + "/Larkmoor/Clipvale.list";
    writeFile(path, "Clipvale list 1\n1\tDone\t/a\\");
    auto app = TestApp::create(false, QString(), path);
    app->show();
    ASSERT_TRUE(waitFor([&] { return app->form->m_listKeeper != nullptr; }));
    EXPECT_TRUE(app->dialogs.shownMessages.empty()) << "nothing to ask about";
    EXPECT_EQ(app->form->ListView1->rowCount(), 0);
    EXPECT_EQ(readFile(path + ".bad.1"), "Clipvale list 1\n1\tDone\t/a\\");
    EXPECT_FALSE(QFileInfo::exists(path));

    // from now on the list is kept, and a normal end removes it
    app->form->ListView1->appendRow("/x/clip.avi", true);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(path); }));
    EXPECT_EQ(parseKeptRows(readFile(path)), (QList<KeptRow>{{"/x/clip.avi", "", true, ""}}));
    app->form->ListView1->setChecked(0, false);
    ASSERT_TRUE(waitFor([&] { return readFile(path).contains("\n0\t"); }));
    app->form->ListView1->clearRows();
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(path); })) << "an empty list keeps no file";
    app->form->ListView1->appendRow("/x/clip.avi", true);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(path); }));
    app->form->close();
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Each unreadable list is set aside beside the earlier ones, newest first,
// the newest five kept; what is not a regular file or too large is not read.
TEST(KeptList, UnreadableListsAreSetAsideNewestFiveKept)
{
    const QString folder = testsupport::freshDir("kept-aside");
    const QString path = folder + "/Clipvale.list";
    ListKeeper keeper(path);
    ASSERT_TRUE(keeper.acquire());
    for (int n = 1; n <= 7; ++n) {
        writeFile(path, "not a list " + QByteArray::number(n));
        EXPECT_TRUE(keeper.leftover().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(readFile(path + QStringLiteral(".bad.%1").arg(n)), "not a list " + QByteArray::number(8 - n));
    EXPECT_FALSE(QFileInfo::exists(path + ".bad.6"));

    // a link to a device and a list above the bound are set aside unread
    ASSERT_EQ(QFile::link("/dev/zero", path), true);
    EXPECT_TRUE(keeper.leftover().isEmpty());
    EXPECT_TRUE(QFileInfo(path + ".bad.1").isSymLink());
    {
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(serializeKeptRows({{"/x/a.avi", "", true, ""}}));
        ASSERT_TRUE(big.resize(kKeptListMostBytes + 1));
    }
    EXPECT_TRUE(keeper.leftover().isEmpty());
    EXPECT_EQ(QFileInfo(path + ".bad.1").size(), kKeptListMostBytes + 1);
    QFile::remove(path + ".bad.1");
}

TEST(KeptList, AListNoInstanceHoldsIsOfferedBackAndNoIsHeard)
{
    const QString path = testsupport::freshDir("kept-no") + "/Clipvale.list";
    writeFile(path, serializeKeptRows({{"/gone/clip.avi", "", true, ""}}));

    // a second instance: the first holds the list, so it is neither asked nor keeps one
    {
        ListKeeper first(path);
        ASSERT_TRUE(first.acquire());
        auto beside = TestApp::create(false, QString(), path);
        beside->show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(beside->dialogs.shownMessages.empty());
        EXPECT_EQ(beside->form->m_listKeeper, nullptr);
        beside->form->ListView1->appendRow("/x/other.avi", true);
        beside->form->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(QFileInfo::exists(path)) << "the first instance's list is left alone";
    }

    auto app = TestApp::create(false, QString(), path);
    app->dialogs.messageAnswers.push_back(mbNo);
    app->show();
    ASSERT_TRUE(waitFor([&] { return app->form->m_listKeeper != nullptr; }));
    ASSERT_EQ(app->dialogs.shownMessages.size(), 1u);
    EXPECT_EQ(app->dialogs.shownMessages[0].text,
              "The list from your last session was not closed normally. Restore it?");
    EXPECT_EQ(app->dialogs.shownMessages[0].defaultButton, mbYes);
    EXPECT_EQ(app->form->ListView1->rowCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(path)) << "a list not taken back is gone";
}
