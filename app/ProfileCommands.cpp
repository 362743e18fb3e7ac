// The output entry, preset, simple-view and codec handlers of the window: the
// conversion controller holds the lists and runs their rules; each handler
// hands it the user's pick, and the widgets show what it holds.
#include "app/MainWindow.h"

#include "app/OptionsDialog.h"
#include "app/WindowLists.h"
#include "filelist/FileList.h"
#include "profiles/Catalogue.h"
#include "profiles/ProfileRules.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QScopedValueRollback>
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
    return m_controller->lists();
}

void TForm1::mirrorListState(const ListState& state)
{
    m_controller->setLists(state);
    // the lists may be the controller's already: the locks follow them anyway
    applyCopyLocks();
}

void TForm1::showLists()
{
    // Filling and selecting from code raises no change handler: the window
    // listens to user picks only.
    const QScopedValueRollback showing(m_showingControllerState, true);
    const ListState& state = m_controller->lists();
    for (int i = 0; i < kListCount; ++i) {
        QComboBox* combo = listWidget(ListId(i));
        const ListModel& list = state.lists[size_t(i)];
        if (listKeys(combo) != list.items) fillListKeys(combo, ListId(i), list.items);
        if (combo->currentIndex() != list.index) combo->setCurrentIndex(list.index);
    }
    if (listKeys(ComboOutputFormat) != m_controller->entries())
        fillListKeys(ComboOutputFormat, std::nullopt, m_controller->entries());
    if (ComboOutputFormat->currentIndex() != m_controller->entryIndex())
        ComboOutputFormat->setCurrentIndex(m_controller->entryIndex());
    CurrentOutputFormat = m_controller->currentOutputFormat();
    applyCopyLocks();
}

void TForm1::showView(bool simple)
{
    GroupBox3->setVisible(simple);
    GroupBox4->setVisible(simple);
    GroupBox1->setVisible(!simple);
    GroupBox2->setVisible(!simple);
    UseSimpleView1->setChecked(simple);
    UseAdvanceView2->setChecked(!simple);
}

void TForm1::showVolume()
{
    const QScopedValueRollback showing(m_showingControllerState, true);
    const convert::VolumeSliders& volume = m_controller->volume();
    TrackBar1->setValue(volume.advanced);
    TrackBar2->setValue(volume.simple);
    LabelVolume->setText(volume.advancedLabel);
    LabelTrackBar2->setText(volume.simpleLabel);
    JobParameters.VolumeLevel = volume.level;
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
    m_controller->applyRule(rule);
}

// ---- catalogue ----

void TForm1::FillOutputFormatList()
{
    m_controller->selectEntry(0);
    showLists();
    ComboOutputFormat->setMaxVisibleItems(ComboOutputFormat->count());
}

void TForm1::ApplyOutputFormatPresets()
{
    applyListRule([this](ListState& state) {
        if (const TheAVCodec* row = profiles::applyOutputFormatPresets(state)) CurrentOutputFormat = row->OutFormat;
    });
}

void TForm1::ComboOutputFormatChange()
{
    const int index = ComboOutputFormat->currentIndex();
    m_controller->chooseEntry(index);
    // a separator row: the controller went back to the last entry
    if (m_controller->entryIndex() != index) return;
    // the controller gave every row the entry's container
    CurrentOutputFormat = m_controller->currentOutputFormat();
    ComboOutputFormat->setMaxVisibleItems(dropDownCount(*this));
    LastOutputFormatIndex = index;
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
    showView(simple);
    // the shown view's slider goes to the middle
    m_controller->setSimpleView(simple);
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
void TForm1::ComboBoxVideoQualityChange() { m_controller->pick(ListId::VideoQuality, ComboBoxVideoQuality->currentIndex()); }
void TForm1::ComboBoxAudioQualityChange() { m_controller->pick(ListId::AudioQuality, ComboBoxAudioQuality->currentIndex()); }
void TForm1::ApplyQualityLevels() { applyListRule(profiles::applyQualityLevels); }

void TForm1::ComboBoxVideoSizeChange()
{
    m_controller->pick(ListId::SimpleVideoSize, ComboBoxVideoSize->currentIndex());
}

void TForm1::ComboBoxVideoFramerateChange()
{
    m_controller->pick(ListId::SimpleVideoFramerate, ComboBoxVideoFramerate->currentIndex());
}

void TForm1::ComboBoxAudioChannelsChange()
{
    m_controller->pick(ListId::SimpleAudioChannels, ComboBoxAudioChannels->currentIndex());
}

// ---- codec rule ----

void TForm1::ComboVideoCodecChange() { m_controller->pick(ListId::VideoCodec, ComboVideoCodec->currentIndex()); }
