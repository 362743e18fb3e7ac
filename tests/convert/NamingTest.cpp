// Output names on disk: MakeOutputFileName and the run's names follow the
// one naming rule (its cases are a table in RunSafetyTest.cpp); and the frame
// size texts of the preset lists.
#include "convert/ConvertRules.h"
#include "convert/JobOptions.h"
#include "convert/OutputNaming.h"
#include "convert/RunSafety.h"
#include "profiles/ListValues.h"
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

TEST(OutputNaming, MakeOutputFileNameCountsOnlyFilesOnDisk)
{
    const QString folder = testsupport::freshDir("naming");
    touch(folder + "/clip.mp4");
    touch(folder + "/clip-1.mp4");
    QDir(folder).mkdir("movie.mp4");
    EXPECT_EQ(MakeOutputFileName(folder + "/clip.avi", ".mp4"), folder + "/clip-2.mp4");
    // a folder of that name is not a file: its name is used
    EXPECT_EQ(MakeOutputFileName(folder + "/movie.avi", ".mp4"), folder + "/movie.mp4");
    EXPECT_EQ(MakeOutputFileName(folder + "/clip", ".mp3"), folder + "/clip.mp3");
}

TEST(OutputNaming, OverwriteReplacesAFileButNeverTheSource)
{
    const QString sources = testsupport::freshDir("sources");
    const QString out = testsupport::freshDir("out");
    const QString source = sources + "/clip.mp4";
    touch(source);
    touch(out + "/clip.avi");
    const auto path = [](const QString& text) { return QFile::encodeName(text); };

    convert::RunNames names;
    names.protectSource(path(source));
    EXPECT_EQ(names.outputPathFor(path(source), path(out), ".avi", true), path(out + "/clip.avi"));
    EXPECT_EQ(names.outputPathFor(path(source), path(out), ".avi", false), path(out + "/clip-1.avi"));
    // same folder, same extension: never the source itself
    EXPECT_EQ(names.outputPathFor(path(source), path(sources), ".mp4", true), path(sources + "/clip-1.mp4"));
    // the same through a link to the source's folder
    const QString link = testsupport::scratchDir() + "/link-to-sources";
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(sources, link));
    EXPECT_EQ(names.outputPathFor(path(source), path(link), ".mp4", true), path(link + "/clip-1.mp4"));
}

TEST(VideoSizeItems, BecomeEngineSizes)
{
    auto size = [](const char* key) { return profiles::itemValue(ListId::VideoSize, key).frameSizeText(); };
    EXPECT_EQ(size("176 x 144 (QCIF)"), "176x144");
    EXPECT_EQ(size("128 x 96 (SQCIF)"), "128x96");
    EXPECT_EQ(size("320 x 240 "), "320x240");
    EXPECT_EQ(size("720 x 406"), "720x406");
    EXPECT_EQ(size("1280x720"), "1280x720");
    EXPECT_EQ(size(""), "");
}
