// What adding a file learned stands in for the job's own probe only while the
// path still names the very file that was probed, unchanged.
#include "convert/SourceFacts.h"
#include "tests/convert/ConvertTestSupport.h"

#include <QFile>
#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

using namespace converttest;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

TEST(SourceFacts, HoldOnlyWhileThePathNamesTheUnchangedFile)
{
    struct Case {
        const char* change;
        std::function<void(const QString& path)> apply;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const QString&) {}, true},
        {"a byte appended",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("x");
         },
         false},
        {"rewritten in place, same size, old modification time put back",
         [](const QString& path) {
             struct stat before {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
             // the file system's clock is coarse: let it move past the probe first
             ASSERT_TRUE(testsupport::waitFor([&] {
                 writeFile(path + ".tick", "t");
                 return convert::fileIdentityOf(QFile::encodeName(path + ".tick")).changedNs >
                        convert::fileIdentityOf(QFile::encodeName(path)).changedNs;
             }, 5000));
             ASSERT_TRUE(writeFile(path, QByteArray(16, 'b')));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         false},
        {"replaced by another file of the same size",
         [](const QString& path) {
             ASSERT_TRUE(writeFile(path + ".new", QByteArray(16, 'a')));
             ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
         },
         false},
        {"removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }, false},
    };
    const QString folder = testsupport::freshDir("source-facts");
    for (const Case& c : cases) {
        const QString path = folder + "/source.bin";
        QFile::remove(path);
        ASSERT_TRUE(writeFile(path, QByteArray(16, 'a')));
        convert::SourceFacts facts;
        facts.identity = convert::fileIdentityOf(QFile::encodeName(path));
        ASSERT_TRUE(facts.identity.known);
        c.apply(path);
        EXPECT_EQ(convert::factsStillHold(facts, QFile::encodeName(path)), c.holds) << c.change;
    }
    const QByteArray none = QFile::encodeName(folder + "/none");
    EXPECT_FALSE(convert::fileIdentityOf(none).known);
    EXPECT_FALSE(convert::factsStillHold(convert::SourceFacts{}, none));
}

// The job of a row reads the facts its add kept, and probes anew once the
// file has changed: a file with sound replaced by one without ends as "no
// audio" in a sound-only entry, where the kept facts would have started it.
TEST(SourceFacts, TheJobProbesAgainOnlyAChangedFile)
{
    auto app = testsupport::TestApp::create();
    TForm1* form = app->form;
    app->show();
    auto engine = installFakeEngine(form);
    ASSERT_TRUE(chooseEntry(form, "MP3 - Mpeg Layer3 Audio (*.mp3)"));
    const QString folder = testsupport::freshDir("source-facts-job");
    form->EditOutputFolder->setText(folder);

    const QString kept = copyOf(testsupport::videoWithSound(), folder + "/kept.mp4");
    const QString changed = copyOf(testsupport::videoWithSound(), folder + "/changed.mp4");
    form->AddChosenSourceFiles({QFile::encodeName(kept), QFile::encodeName(changed)});
    ASSERT_EQ(form->ListView1->rowCount(), 2);

    // the first row's kept facts say "no sound": the job must take them as they are
    auto facts = form->ListView1->rowData(0).value<convert::SourceFacts>();
    ASSERT_TRUE(facts.source.probed);
    ASSERT_TRUE(facts.source.hasAudio);
    facts.source.hasAudio = false;
    form->ListView1->setRowData(0, QVariant::fromValue(facts));
    // the second row's file loses its sound after it was added
    ASSERT_TRUE(QFile::remove(changed));
    ASSERT_TRUE(QFile::copy(testsupport::videoOnly(), changed));

    form->ButtonConvert->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return runEnded(form); }, 10000));
    const QString noAudio = convert::statusText(convert::RowOutcome::NoAudio);
    EXPECT_EQ(form->ListView1->cell(0, cellProgress), noAudio);
    EXPECT_EQ(form->ListView1->cell(1, cellProgress), noAudio);
    EXPECT_EQ(engine->starts, 0);
}
