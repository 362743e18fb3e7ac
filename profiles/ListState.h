// The settings lists as plain values: what each list holds and which item is
// selected. The preset, simple-view and codec rules change this model; the
// window mirrors it into its widgets and reads it back from them.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

// Every list the rules touch, advanced view first.
enum class ListId {
    VideoCodec,
    VideoSize,
    VideoBitrate,
    VideoFramerate,
    AudioCodec,
    AudioBitrate,
    AudioChannels,
    SamplingRate,
    VideoQuality,          // simple view
    SimpleVideoSize,       // simple view, a copy of VideoSize
    SimpleVideoFramerate,  // simple view, a copy of VideoFramerate
    AudioQuality,          // simple view
    SimpleAudioChannels,   // simple view, a copy of AudioChannels
    AspectRatio,
    LetterBox,
    Count
};
inline constexpr int kListCount = int(ListId::Count);

// One pick-only list. Behaves as the window's lists do: filling an empty
// list selects its first item, selecting an index it does not hold leaves
// nothing selected.
struct ListModel {
    QStringList items;
    int index = -1;

    int count() const { return int(items.size()); }
    QString currentText() const { return index >= 0 && index < count() ? items[index] : QString(); }
    int findText(const QString& text) const { return int(items.indexOf(text)); }
    void clear()
    {
        items.clear();
        index = -1;
    }
    void fill(const QStringList& newItems)
    {
        items = newItems;
        index = items.isEmpty() ? -1 : 0;
    }
    void select(int newIndex) { index = newIndex >= 0 && newIndex < count() ? newIndex : -1; }

    bool operator==(const ListModel&) const = default;
};

struct ListState {
    std::array<ListModel, kListCount> lists;
    QString outputEntry;      // the output list's text; the rules only read it
    bool simpleView = false;  // the simple view's lists are the ones shown

    ListModel& operator[](ListId id) { return lists[size_t(id)]; }
    const ListModel& operator[](ListId id) const { return lists[size_t(id)]; }
};
