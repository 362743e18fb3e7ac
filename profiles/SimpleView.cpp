// The simple settings view steers the advanced lists, which are what the
// conversion reads: quality levels pick bitrates there, and a pick in a
// copied list selects the same entry in its advanced original.
#include "app/MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QSlider>

namespace {

const QStringList kQualityLevels = {"Highest", "Higher", "Normal", "Lower", "Lowest"};
constexpr int kNormal = 2;
constexpr int kSliderMiddle = 5;

bool outputTextContains(const TForm1& form, const char* word)
{
    return form.ComboOutputFormat->currentText().contains(QLatin1String(word));
}

void copyList(QComboBox* to, const QComboBox* from)
{
    QStringList items;
    for (int i = 0; i < from->count(); ++i) items << from->itemText(i);
    to->clear();
    to->addItems(items);
    to->setCurrentIndex(from->currentIndex());
}

// The copy's pick, carried to the advanced list it was copied from.
void followCopy(QComboBox* advanced, const QComboBox* copy)
{
    const int index = copy->currentIndex();
    if (index < 0) return;
    if (index < advanced->count() && advanced->itemText(index) == copy->currentText()) {
        advanced->setCurrentIndex(index);
        return;
    }
    const int byText = advanced->findText(copy->currentText());
    if (byText >= 0) advanced->setCurrentIndex(byText);
}

// Video bitrate index per quality level, by list length.
int videoBitrateIndex(int listCount, int level)
{
    static const int kFiveToSeven[] = {4, 3, 2, 1, 0};
    static const int kEight[] = {7, 6, 4, 3, 2};
    static const int kTen[] = {9, 8, 6, 5, 4};
    switch (listCount) {
    case 5: case 6: case 7: return kFiveToSeven[level];
    case 8: return kEight[level];
    case 10: return kTen[level];
    }
    return -1;
}

}  // namespace

void TForm1::AdvanceSimpleSettings()
{
    const bool simple = UseSimpleView1->isChecked();
    GroupBox3->setVisible(simple);
    GroupBox4->setVisible(simple);
    GroupBox1->setVisible(!simple);
    GroupBox2->setVisible(!simple);
    // a move to another position runs the slider's change handler
    (simple ? TrackBar2 : TrackBar1)->setValue(kSliderMiddle);
    UseSimpleView1->setChecked(simple);
    UseAdvanceView2->setChecked(!simple);
    if (outputTextContains(*this, "FLV") || outputTextContains(*this, "SWF")) {
        ComboBoxVideoQuality->setCurrentIndex(kNormal);
        ComboBoxAudioQuality->setCurrentIndex(kNormal);
    }
}

void TForm1::UseSimpleView1Click()
{
    UseAdvanceView2->setChecked(false);
    UseSimpleView1->setChecked(true);
    AdvanceSimpleSettings();
}

void TForm1::UseAdvanceView2Click()
{
    UseAdvanceView2->setChecked(true);
    UseSimpleView1->setChecked(false);
    AdvanceSimpleSettings();
}

void TForm1::FillQualityLists()
{
    for (QComboBox* combo : {ComboBoxVideoQuality, ComboBoxAudioQuality}) {
        combo->clear();
        combo->addItems(kQualityLevels);
        combo->setCurrentIndex(0);
    }
}

void TForm1::RefreshSimpleView()
{
    copyList(ComboBoxVideoSize, ComboVideoSize);
    copyList(ComboBoxVideoFramerate, ComboVideoFramerate);
    copyList(ComboBoxAudioChannels, ComboAudioChannels);

    const int channel = outputTextContains(*this, "3GP") ? 1 : 0;
    ComboBoxAudioChannels->setCurrentIndex(channel);
    ComboAudioChannels->setCurrentIndex(channel);

    if (!ComboVideoCodec->currentText().isEmpty())
        FillQualityLists();
    else
        ComboBoxVideoQuality->clear();

    const bool normalFirst = outputTextContains(*this, "Samsung") || outputTextContains(*this, "Real Video");
    ComboBoxVideoQuality->setCurrentIndex(normalFirst ? kNormal : 0);
}

void TForm1::ComboBoxVideoQualityChange() { ApplyQualityLevels(); }
void TForm1::ComboBoxAudioQualityChange() { ApplyQualityLevels(); }

void TForm1::ApplyQualityLevels()
{
    if (!GroupBox3->isVisibleTo(this)) return;

    const int count = ComboVideoBitrate->count();
    if (count == 1) {
        ComboVideoBitrate->setCurrentIndex(0);
        return;
    }

    if (ComboVideoBitrate->findText(QStringLiteral("6000 Kbps")) >= 0) {
        static const char* const kByLevel[] = {"6000 Kbps", "5000 Kbps", "2500 Kbps", "2000 Kbps", "1000 Kbps"};
        const int level = kQualityLevels.indexOf(ComboBoxVideoQuality->currentText());
        if (level >= 0) {
            const int index = ComboVideoBitrate->findText(QLatin1String(kByLevel[level]));
            if (index >= 0) ComboVideoBitrate->setCurrentIndex(index);
        }
        return;
    }

    const int videoLevel = ComboBoxVideoQuality->currentIndex();
    if (videoBitrateIndex(count, 0) >= 0) {
        if (videoLevel >= 0 && videoLevel < kQualityLevels.size())
            ComboVideoBitrate->setCurrentIndex(videoBitrateIndex(count, videoLevel));
        return;
    }

    static const int kAudioByLevel[] = {12, 9, 7, 5, 3};
    const int audioLevel = ComboBoxAudioQuality->currentIndex();
    if (audioLevel >= 0 && audioLevel < kQualityLevels.size())
        ComboAudioBitrate->setCurrentIndex(kAudioByLevel[audioLevel]);
}

void TForm1::ComboBoxVideoSizeChange() { followCopy(ComboVideoSize, ComboBoxVideoSize); }
void TForm1::ComboBoxVideoFramerateChange() { followCopy(ComboVideoFramerate, ComboBoxVideoFramerate); }
void TForm1::ComboBoxAudioChannelsChange() { followCopy(ComboAudioChannels, ComboBoxAudioChannels); }
