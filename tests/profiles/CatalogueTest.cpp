// The output list: its stored order, the table behind it, separator picks,
// the "Output" column and the drop-down row count.
#include "app/OptionsDialog.h"
#include "filelist/AddFiles.h"
#include "filelist/FileList.h"
#include "profiles/Catalogue.h"
#include "tests/profiles/ProfilesTestSupport.h"

#include <QSignalSpy>
#include <QSpinBox>

using namespace profilestest;

namespace {

// Holds the expected output list and compares the window's combo box and OutputFormatTable with
// it. A list text leads through FindOutputFormat to a table row, whose Number and OutFormat are
// then checked. The later tests pick entries in the window and watch what a pick changes:
// CurrentOutputFormat, the Output cells, the codec list and the drop-down's row count. Separators
// are ordinary list items with an index of their own, so a pick or a restored index can land on
// one and must be turned away.
const QString kSeparator = QString(14, ' ') + QString(41, '-');
// Cannot clash with a real entry, since the Numbers in the list start at 0.
constexpr int kSep = -1;

// The list index is what the settings store keeps, so this order is fixed.
const struct {
    // Null for a separator, whose text is compared with kSeparator instead.
    const char* text;
    // The table row's Number, which is independent of the list position: ASF stands at index 2 but
    // has Number 38.
    int number;
} kList[] = {
    {"3GP - Mobile Video Format (*.3gp)", 0},
    {"3G2 - Mobile Video Format (*.3g2)", 1},
    {"ASF - Advance Streaming Format (*.asf)", 38},
    {"AVI - Audio Video Interleave (*.avi)", 22},
    {"DVD - DVD Mpeg2 Format (*.mpg)", 47},
    {"FLV - Flash Video (*.flv)", 33},
    {"MOV - QuickTime Video (*.mov)", 26},
    {"MP4 - MPEG4 Video (*.mp4)", 27},
    {"MPEG Movie (*.mpg)", 48},
    {"RM - Real Video (*.rm)", 30},
    {"SWF - Flash Swf (*.swf)", 32},
    {"Super Video CD (*.mpg)", 35},
    {"Video CD (*.mpg)", 34},
    {"WMV - Windows Media Video (*.wmv)", 31},
    {nullptr, kSep},
    {"AAC - Advance Audio Coding (*.aac)", 37},
    {"AU - SUN Audio (*.au)", 39},
    {"M4A - Mpeg4 Audio File (*.m4a)", 40},
    {"MP2 - Mpeg Layer2 Audio (*.mp2)", 46},
    {"MP3 - Mpeg Layer3 Audio (*.mp3)", 41},
    {"OGG - Ogg Vorbis Audio (*.ogg)", 42},
    {"RA - Real Audio (*.ra)", 43},
    {"WAV - Waveform Audio (*.wav)", 44},
    {"WMA - Windows Media Audio (*.wma)", 45},
    {nullptr, kSep},
    {"Apple iPad (*.mp4)", 2},
    {"Apple iPad Mini (*.mp4)", 16},
    {"Apple iPhone (*.mp4)", 18},
    {"Apple iPhone Video For TV (*.mp4)", 21},
    {nullptr, kSep},
    {"Apple iPod (*.mp4)", 3},
    {"Apple iPod Nano (*.mp4)", 4},
    {"Apple iPod Touch (*.mp4)", 13},
    {"Apple iPod Video For TV (*.mp4)", 6},
    {"Apple TV (*.mp4)", 10},
    {nullptr, kSep},
    {"Android Video for Mobile and Tablet (*.mp4)", 73},
    {"Samsung Galaxy Series (*.mp4)", 75},
    {"Kindle Fire (*.mp4)", 76},
    {"BlackBerry MPEG-4 Video (*.mp4)", 67},
    {"MP4 Video for SmartPhone (*.mp4)", 74},
    {"PSP Video (*.mp4)", 53},
    {"PS3 Video (*.mp4)", 58},
    {"Archos AV700 (*.avi)", 64},
    {"Zune Mpeg4 Video (*.mp4)", 49},
    // appended after the written items, whose indexes stay
    {nullptr, kSep},
    {"MKV - Matroska Video (*.mkv)", 77},
    {"WebM - VP9 Video (*.webm)", 78},
    {"WebM - AV1 Video (*.webm)", 79},
    {"MP4 - H.265/HEVC Video (*.mp4)", 80},
    {"FLAC - Free Lossless Audio (*.flac)", 81},
    {"OPUS - Opus Audio (*.opus)", 82},
    {"MKV - Copy Streams, No Re-encoding (*.mkv)", 83},
    {"MP4 - Copy Streams, No Re-encoding (*.mp4)", 84},
};

}  // namespace

// Walks the combo box and kList side by side and collects the Number of each real entry. Equal
// counts and no repeated Number together show that list and table cover each other.
TEST(Catalogue, ListOrderSeparatorsAndTable)
{
    auto app = startApp();
    QComboBox* list = app->form->ComboOutputFormat;
    // Has to stop the test on a mismatch, because the loop uses the combo box's indexes to read
    // kList and a longer list would run past its end.
    ASSERT_EQ(list->count(), int(std::size(kList)));
    QList<int> numbers;
    for (int i = 0; i < list->count(); ++i) {
        const QString text = list->itemText(i);
        if (kList[i].number == kSep) {
            EXPECT_EQ(text, kSeparator) << i;
            EXPECT_EQ(FindOutputFormat(text), nullptr);
            continue;
        }
        EXPECT_EQ(text, kList[i].text) << i;
        const TheAVCodec* row = FindOutputFormat(text);
        // Stops here on a failed lookup, as the row is dereferenced next.
        ASSERT_NE(row, nullptr) << i;
        EXPECT_EQ(row->Number, kList[i].number) << text.toStdString();
        // the short name is the extension in capitals for every entry
        EXPECT_EQ(row->OutFormat, OutputExtensionFromListText(text)) << text.toStdString();
        numbers << row->Number;
    }
    // every table row is offered exactly once; the table is in Number order
    EXPECT_EQ(numbers.size(), int(OutputFormatTable.size()));
    // The comparison is strict, so it also rules out two table rows with the same Number.
    for (size_t i = 1; i < OutputFormatTable.size(); ++i)
        EXPECT_LT(OutputFormatTable[i - 1].Number, OutputFormatTable[i].Number);
    // adjacent_find sees only equal neighbours, and the numbers are still in list order up to
    // here.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    // lookup is by the whole text, case included
    EXPECT_EQ(FindOutputFormat("mp4 - MPEG4 Video (*.mp4)"), nullptr);
    EXPECT_EQ(FindOutputFormat("MP4 - MPEG4 Video (*.mp4) "), nullptr);
}

TEST(Catalogue, SeparatorPickRevertsWithoutSideEffects)
{
    auto app = startApp();
    TForm1* f = app->form;
    f->ListView1->appendRow("/media/a.avi", true);
    pickText(f->ComboOutputFormat, "MP4 - MPEG4 Video (*.mp4)");
    const int mp4Index = f->ComboOutputFormat->currentIndex();
    EXPECT_EQ(f->CurrentOutputFormat, "MP4");
    EXPECT_EQ(f->ListView1->cell(0, cellOutput), "MP4");
    // A text that no pick would write, so any rewrite of the column by a separator pick shows up.
    f->ListView1->setCell(0, cellOutput, "KEPT");
    f->ComboVideoBitrate->setCurrentIndex(3);
    const QStringList codecs = items(f->ComboVideoCodec);

    // Separator positions in kList: fourteen formats fill 0 to 13, so the first is 14, and nine
    // audio entries put the next at 24.
    for (int separator : {14, 24, 29, 35}) {
        // Made anew for each separator so that its count starts at zero. The one activation
        // allowed is the pick itself; QComboBox does not emit activated when code sets the index.
        QSignalSpy activations(f->ComboOutputFormat, &QComboBox::activated);
        pick(f->ComboOutputFormat, separator);
        EXPECT_EQ(f->ComboOutputFormat->currentIndex(), mp4Index) << separator;
        EXPECT_EQ(activations.count(), 1) << "the revert must not look like a second pick";
        EXPECT_EQ(f->CurrentOutputFormat, "MP4");
        EXPECT_EQ(f->ListView1->cell(0, cellOutput), "KEPT");
        EXPECT_EQ(f->ComboVideoBitrate->currentIndex(), 3);
        EXPECT_EQ(items(f->ComboVideoCodec), codecs);
    }
}

TEST(Catalogue, RestoredSeparatorIndexFallsBackToFirstEntryWithoutPresets)
{
    // The separator index has to be in place before show, because the fallback to entry 0 is
    // expected to be done when show returns.
    auto app = testsupport::TestApp::create();
    TForm1* f = app->form;
    f->ComboOutputFormat->setCurrentIndex(24);  // as if restored from the settings
    app->show();
    EXPECT_EQ(f->ComboOutputFormat->currentIndex(), 0);
    // Empty rather than 3GP: the fallback moves the index but does not count as a pick.
    EXPECT_EQ(f->CurrentOutputFormat, "");
    // the 3GP presets did not run
    EXPECT_NE(items(f->ComboVideoCodec), (QStringList{"MPEG4", "H263", "H264"}));
}

TEST(Catalogue, PickRewritesEveryRowAndSetsDropDownCount)
{
    auto app = startApp();
    TForm1* f = app->form;
    // One row is checked and one is not, since a pick rewrites the output of both. The Done status
    // is there to show that a pick, unlike adding files, leaves the progress cell alone.
    f->ListView1->appendRow("/media/a.avi", true, {"", "", "", "MP4", "Done"});
    f->ListView1->appendRow("/media/b.avi", false, {"", "", "", "MP4"});
    ASSERT_NE(f->Form4, nullptr);
    // Set before the pick, which takes the drop-down's row count from this box.
    f->Form4->SpinEdit1->setValue(26);

    pickText(f->ComboOutputFormat, "WAV - Waveform Audio (*.wav)");
    EXPECT_EQ(f->CurrentOutputFormat, "WAV");
    for (int row = 0; row < 2; ++row) EXPECT_EQ(f->ListView1->cell(row, cellOutput), "WAV") << row;
    EXPECT_EQ(f->ListView1->cell(0, cellProgress), "Done");
    EXPECT_EQ(f->ComboOutputFormat->maxVisibleItems(), 26);
    // The row count limits only what is visible at once; all 54 items, separators included, stay
    // in the list.
    EXPECT_EQ(f->ComboOutputFormat->count(), 54);

    f->Form4->SpinEdit1->setValue(40);
    // Called directly in place of opening the list. It reads the spin box afresh, so 40 replaces
    // the 26 taken by the pick.
    f->ComboOutputFormatDropDown();
    EXPECT_EQ(f->ComboOutputFormat->maxVisibleItems(), 40);

    // without the options dialog the list falls back to 25 rows
    TForm4* form4 = f->Form4;
    // The pointer is only set aside, not deleted, and goes back at the end so that the window has
    // its dialog again.
    f->Form4 = nullptr;
    f->ComboOutputFormatDropDown();
    EXPECT_EQ(f->ComboOutputFormat->maxVisibleItems(), 25);
    // Differs from the fallback, so the 25 found after the next pick must have been set by that
    // pick and not left over from the call above.
    f->ComboOutputFormat->setMaxVisibleItems(30);
    pickText(f->ComboOutputFormat, "AVI - Audio Video Interleave (*.avi)");
    EXPECT_EQ(f->ComboOutputFormat->maxVisibleItems(), 25);
    f->Form4 = form4;
}
