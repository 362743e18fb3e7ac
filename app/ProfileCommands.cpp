// The output entry, preset, simple-view and codec handlers of the window: each
// reads the lists into their plain model, runs the rule and mirrors the result
// back into the widgets.
#include "app/MainWindow.h"

#include "app/OptionsDialog.h"
#include "app/WindowLists.h"
#include "filelist/FileList.h"
#include "profiles/Catalogue.h"
#include "profiles/ProfileRules.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

namespace {

constexpr int kSliderMiddle = 5;
constexpr int kFallbackDropDownCount = 25;

// The options dialog decides how many rows the open list shows.
int dropDownCount(const TForm1& form)
{
    if (!form.Form4 || !form.Form4->SpinEdit1) return kFallbackDropDownCount;
    return form.Form4->SpinEdit1->value();
}

}  // namespace

QComboBox* TForm1::listWidget(ListId id) const
{
    for (const WindowList& list : windowLists())
        if (list.id == id) return this->*list.member;
    return nullptr;
}

ListState TForm1::listState() const
{
    ListState state;
    for (int i = 0; i < kListCount; ++i) {
        const QComboBox* combo = listWidget(ListId(i));
        state.lists[size_t(i)] = {listKeys(combo), combo->currentIndex()};
    }
    state.outputEntry = currentKey(ComboOutputFormat);
    state.simpleView = GroupBox3->isVisibleTo(this);
    return state;
}

void TForm1::mirrorListState(const ListState& state)
{
    // Filling and selecting from code raises no change handler: the window
    // listens to user picks only.
    for (int i = 0; i < kListCount; ++i) {
        QComboBox* combo = listWidget(ListId(i));
        const ListModel& list = state.lists[size_t(i)];
        if (listKeys(combo) != list.items) fillListKeys(combo, ListId(i), list.items);
        if (combo->currentIndex() != list.index) combo->setCurrentIndex(list.index);
    }
    applyCopyLocks();
}

void TForm1::applyCopyLocks()
{
    // A run holds them locked; its end comes back here.
    if (MainMenuLocked) return;
    static constexpr ListId kLockable[] = {
        ListId::VideoSize,   ListId::VideoBitrate,  ListId::VideoFramerate, ListId::VideoQuality,
        ListId::SimpleVideoSize, ListId::SimpleVideoFramerate, ListId::AspectRatio, ListId::LetterBox,
        ListId::AudioBitrate, ListId::AudioChannels, ListId::SamplingRate, ListId::AudioQuality,
        ListId::SimpleAudioChannels,
    };
    const profiles::CopyLocks locks = profiles::copyLocks(listState());
    for (ListId id : kLockable)
        listWidget(id)->setEnabled(std::find(locks.lists.begin(), locks.lists.end(), id) == locks.lists.end());
    TrackBar1->setEnabled(!locks.volume);
    TrackBar2->setEnabled(!locks.volume);
}

void TForm1::applyListRule(const std::function<void(ListState&)>& rule)
{
    ListState state = listState();
    rule(state);
    mirrorListState(state);
}

// ---- catalogue ----

void TForm1::FillOutputFormatList()
{
    fillListKeys(ComboOutputFormat, std::nullopt, OutputFormatListItems());
    ComboOutputFormat->setMaxVisibleItems(ComboOutputFormat->count());
    ComboOutputFormat->setCurrentIndex(0);
}

void TForm1::ApplyOutputFormatPresets()
{
    applyListRule([this](ListState& state) {
        if (const TheAVCodec* row = profiles::applyOutputFormatPresets(state)) CurrentOutputFormat = row->OutFormat;
    });
}

void TForm1::ComboOutputFormatChange()
{
    if (currentKey(ComboOutputFormat).contains(kOutputFormatSeparatorMark)) {
        ComboOutputFormat->setCurrentIndex(LastOutputFormatIndex);
        return;
    }
    ApplyOutputFormatPresets();
    for (int row = 0; row < ListView1->rowCount(); ++row)
        ListView1->setCell(row, cellOutput, CurrentOutputFormat);
    ComboOutputFormat->setMaxVisibleItems(dropDownCount(*this));
    LastOutputFormatIndex = ComboOutputFormat->currentIndex();
    RefreshSimpleView();
}

void TForm1::ComboOutputFormatDropDown()
{
    ComboOutputFormat->setMaxVisibleItems(dropDownCount(*this));
}

// ---- presets ----

void TForm1::FillStandardLists()
{
    applyListRule(profiles::fillStandardLists);
}

// ---- simple view ----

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
    applyListRule(profiles::viewSwitched);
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

void TForm1::FillQualityLists() { applyListRule(profiles::fillQualityLists); }
void TForm1::RefreshSimpleView() { applyListRule(profiles::refreshSimpleView); }
void TForm1::ComboBoxVideoQualityChange() { ApplyQualityLevels(); }
void TForm1::ComboBoxAudioQualityChange() { ApplyQualityLevels(); }
void TForm1::ApplyQualityLevels() { applyListRule(profiles::applyQualityLevels); }

void TForm1::ComboBoxVideoSizeChange()
{
    applyListRule([](ListState& s) { profiles::followCopy(s, ListId::VideoSize, ListId::SimpleVideoSize); });
}

void TForm1::ComboBoxVideoFramerateChange()
{
    applyListRule([](ListState& s) { profiles::followCopy(s, ListId::VideoFramerate, ListId::SimpleVideoFramerate); });
}

void TForm1::ComboBoxAudioChannelsChange()
{
    applyListRule([](ListState& s) { profiles::followCopy(s, ListId::AudioChannels, ListId::SimpleAudioChannels); });
}

// ---- codec rule ----

void TForm1::ComboVideoCodecChange() { applyListRule(profiles::videoCodecChanged); }
