// Output names: the counter, the overwrite switch and the source guard, and
// the frame size texts of the preset lists.
#include "convert/JobOptions.h"
#include "convert/OutputNaming.h"
#include "convert/ConvertRules.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write("x");
}
}  // namespace

TEST(OutputNaming, CounterIsUsedOnlyWhileThePlainNameIsTaken)
{
    struct Case {
        const char* source;
        QStringList existing;
        const char* expected;
    };
    const Case cases[] = {
        {"clip.avi", {}, "clip.mp4"},
        {"clip.avi", {"clip.mp4", "clip-1.mp4"}, "clip-2.mp4"},
        {"clip.avi", {"clip-1.mp4"}, "clip.mp4"},
        {"my.movie.avi", {}, "my.movie.mp4"},
        {"clip", {}, "clip.mp4"},
        {"clip", {"clip.mp4"}, "clip-1.mp4"},
        // a folder of that name is not a file: its name is used
        {"clip.avi", {"clip.mp4/"}, "clip.mp4"},
    };
    for (const Case& c : cases) {
        const QString folder = testsupport::freshDir("naming");
        for (const QString& name : c.existing) {
            if (name.endsWith('/')) QDir(folder).mkdir(name.chopped(1));
            else touch(folder + "/" + name);
        }
        EXPECT_EQ(MakeOutputFileName(folder + "/" + c.source, ".mp4"), folder + "/" + c.expected)
            << c.source << " with " << c.existing.join(',').toStdString();
    }
}

TEST(OutputNaming, DotsInFolderNamesAreNotExtensions)
{
    const QString folder = testsupport::freshDir("with.dot");
    EXPECT_EQ(MakeOutputFileName(folder + "/clip", ".mp3"), folder + "/clip.mp3");
}

TEST(OutputNaming, OverwriteSwitchAndTheSourceGuard)
{
    const QString sources = testsupport::freshDir("sources");
    const QString out = testsupport::freshDir("out");
    const QString source = sources + "/clip.mp4";
    touch(source);
    touch(out + "/clip.avi");

    // overwrite on: the existing name is taken as it is
    EXPECT_EQ(convert::outputPathFor(source, out, ".avi", true), out + "/clip.avi");
    // overwrite off: counter
    EXPECT_EQ(convert::outputPathFor(source, out, ".avi", false), out + "/clip-1.avi");
    // overwrite on, same folder, same extension: never the source itself
    EXPECT_EQ(convert::outputPathFor(source, sources, ".mp4", true), sources + "/clip-1.mp4");
    // the same through a link to the source's folder
    const QString link = testsupport::scratchDir() + "/link-to-sources";
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(sources, link));
    EXPECT_EQ(convert::outputPathFor(source, link, ".mp4", true), link + "/clip-1.mp4");
    // a trailing separator in the folder text is kept as typed
    EXPECT_EQ(convert::outputPathFor(source, out + "/", ".mp3", false), out + "//clip.mp3");
}

TEST(ParseFrameSize, ListTextsBecomeEngineSizes)
{
    EXPECT_EQ(convert::ParseFrameSize("176 x 144 (QCIF)"), "176x144");
    EXPECT_EQ(convert::ParseFrameSize("128 x 96 (SQCIF)"), "128x96");
    EXPECT_EQ(convert::ParseFrameSize("320 x 240 "), "320x240");
    EXPECT_EQ(convert::ParseFrameSize("720 x 406"), "720x406");
    EXPECT_EQ(convert::ParseFrameSize("1280x720"), "1280x720");
    EXPECT_EQ(convert::ParseFrameSize(""), "");
}
