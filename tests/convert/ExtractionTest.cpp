// Reading the selected list texts back as job numbers.
#include "convert/ConvertRules.h"
#include "tests/convert/ConvertTestSupport.h"

#include <gtest/gtest.h>

using namespace converttest;

namespace {

// Puts chosen texts into the form's four list boxes, runs ExtractProfileParameters on them and
// compares the job options that come out. Both tests go through extract, which sets the lists with
// showOnly, resets the options, extracts and copies the result. The selected output format has to
// be set beforehand, because the outcome depends on it: the same four texts give numbers under the
// iPod entry and leave the options untouched under a disc entry. A null text leaves its list
// empty, which differs from an entry with no text.
void showOnly(QComboBox* list, const QString& text)
{
    list->clear();
    if (!text.isNull()) {
        list->addItem(text);
        list->setCurrentIndex(0);
    }
}

struct Extracted {
    TOutputOptions options;
    bool failed = false;
};

Extracted extract(TForm1* form, const QString& size, const QString& videoBitrate, const QString& audioBitrate,
                  const QString& sampleRate)
{
    showOnly(form->ComboVideoSize, size);
    showOnly(form->ComboVideoBitrate, videoBitrate);
    showOnly(form->ComboAudioBitrate, audioBitrate);
    showOnly(form->ComboSamplingRate, sampleRate);
    Extracted result;
    // The form and its options outlive this call, so they are reset here. Otherwise a field that
    // the extraction skips would still show the previous case's number instead of -1.
    TFFEncoder::InitOutputOptions(form->JobParameters.Options);
    try {
        form->ExtractProfileParameters(0);
    } catch (const convert::JobBuildError&) {
        result.failed = true;
    }
    // Copied after a failure too, so the caller can see which fields were filled before the
    // exception.
    result.options = form->JobParameters.Options;
    return result;
}

}  // namespace

TEST(ProfileExtraction, LeadingNumbersOfTheListTexts)
{
    auto app = testsupport::TestApp::create();
    ASSERT_FALSE(app->form->terminateRequested());
    app->show();
    ASSERT_TRUE(chooseEntry(app->form, "Apple iPod Touch (*.mp4)"));

    struct Case {
        QString size, videoBitrate, audioBitrate, sampleRate;
        std::string frameSize;
        int videoBps, audioBps, sampleRateHz;
    };
    // "Kbps" multiplies by 1000 and "bps" does not: "512 Kbps" gives 512000, "7400 bps" gives
    // 7400. Doubled spaces and trailing words do no harm. "Auto" and an empty list both give a
    // video bitrate of 0, which is distinct from the untouched -1.
    const Case cases[] = {
        {"320 x 240", "512 Kbps", "128 Kbps", "44100 Hz", "320x240", 512000, 128000, 44100},
        {"176 x 144 (QCIF)", "1800 Kbps", "7400 bps", "8000  bps", "176x144", 1800000, 7400, 8000},
        {"320 x 240 ", "384  Kbps", "4750 bps", "8000  Hz", "320x240", 384000, 4750, 8000},
        {"720 x 406", "6000 Kbps", "320 Kbps", "48000 Hz", "720x406", 6000000, 320000, 48000},
        {"Original Video Size", "Auto", "64 Kbps", "22050 Hz", "", 0, 64000, 22050},
        {"Auto", QString(), "32 Kbps", "8000 Hz", "", 0, 32000, 8000},
    };
    for (const Case& c : cases) {
        const Extracted got = extract(app->form, c.size, c.videoBitrate, c.audioBitrate, c.sampleRate);
        SCOPED_TRACE(c.size.toStdString() + " | " + c.videoBitrate.toStdString());
        EXPECT_FALSE(got.failed);
        EXPECT_EQ(got.options.FrameSize, c.frameSize);
        EXPECT_EQ(got.options.VideoBitrate, c.videoBps);
        EXPECT_EQ(got.options.AudioBitrate, c.audioBps);
        EXPECT_EQ(got.options.AudioSampleRate, c.sampleRateHz);
    }

    // A text that is no number stops the extraction: later fields keep their initial values.
    const Extracted bad = extract(app->form, "320 x 240", "512 Kbps", "Auto", "44100 Hz");
    EXPECT_TRUE(bad.failed);
    EXPECT_EQ(bad.options.FrameSize, "320x240");
    EXPECT_EQ(bad.options.VideoBitrate, 512000);
    EXPECT_EQ(bad.options.AudioBitrate, -1);
    EXPECT_EQ(bad.options.AudioSampleRate, -1);
}

TEST(ProfileExtraction, DiscEntriesAndSeparatorsExtractNothing)
{
    auto app = testsupport::TestApp::create();
    ASSERT_FALSE(app->form->terminateRequested());
    app->show();
    for (const char* disc : {"Video CD (*.mpg)", "Super Video CD (*.mpg)", "DVD - DVD Mpeg2 Format (*.mpg)"}) {
        ASSERT_TRUE(chooseEntry(app->form, disc));
        const Extracted got = extract(app->form, "320 x 240", "512 Kbps", "128 Kbps", "44100 Hz");
        EXPECT_FALSE(got.failed) << disc;
        EXPECT_EQ(got.options.FrameSize, "") << disc;
        // -1 is the value left by the reset in extract, so it shows that the field was never
        // written.
        EXPECT_EQ(got.options.VideoBitrate, -1) << disc;
        EXPECT_EQ(got.options.AudioSampleRate, -1) << disc;
    }
    // a list text that is no entry (nothing selected) matches no row
    app->form->ComboOutputFormat->setCurrentIndex(-1);
    const Extracted none = extract(app->form, "320 x 240", "512 Kbps", "128 Kbps", "44100 Hz");
    EXPECT_EQ(none.options.VideoBitrate, -1);
}
