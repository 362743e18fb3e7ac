// Adding source files: the open dialog's filter and the texts a probed file
// puts into its row.
#pragma once

#include "engine/EngineTypes.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Pairs of display text and patterns, each part ended by '|'. The first 24
// are kept as the program has always shown them (the odd blanks included),
// but for the modern types the first pair also takes; the pairs of those
// types and "All Files" follow. The dialog layer turns it into Qt name
// filters; dropped folders take what the first pair takes.
inline constexpr char kOpenDialogFilter[] =
    "All Supported Files|*.avi;*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2;*.wma;*.wmv;*.asf;*.asx;*.mov; *.qt;"
    "*.3gp;*.3g2;*.mp3;*.mp2;*.ogg;*.aac;*.mp4;*.m4a;*.rm;*.rmvb;*.ram;*.ra;*.vob; *.dat;*.cda;*.dv; "
    "*.dif;*.wav; *.au; *.aiff;*.mjpg; *.mjpeg;*.ac3; *.gif; *.swf; *.flv;"
    "*.mkv;*.webm;*.flac;*.opus;*.m4v;*.ts;*.m2ts;*.mts;*.ogv;*.oga;*.wv;*.aif;*.caf;*.3gpp|"
    "3GPP Files (*.3gp)|*.3gp|"
    "3GPP2 Files (*.3g2)|*.3g2|"
    "AAC Files (*.aac)|*.aac|"
    "AC3 Files (*.ac3)|*.ac3|"
    "Audio CD Files (*.cda)|*.cda|"
    "AVI Files (*.avi)|*.avi|"
    "DV Video Files (*.dv, *.dif)|*.dv;*.dif|"
    "DVD VOB Files (*.vob)|*.vob|"
    "GIF Animated Files (*.gif)|*.gif|"
    "Macromedia Flash Files (*.flv, *.swf)|*.flv; *.swf|"
    "Monkey Audio Files (*.ape, *.cue)|*.ape;*.cue|"
    "MJpeg Video Files (*.mjpg, *.mjpeg)|*.mjpg; *.mjpeg|"
    "MP2 Files (*.mp2)|*.mp2|"
    "MP3 Files (*.mp3)|*.mp3|"
    "MPEG Files (*.mpeg, *.mpg, *.mpa, *.m1v, *.mv2)|*.mpeg;*.mpg;*.mpa;*.m1v;*.mv2|"
    "MPEG-4 Files (*.mp4)|*.mp4|"
    "MPEG-4 Audio Files (*.m4a, *.mp4)|*.m4a; *.mp4|"
    "Ogg Vorbis Files (*.ogg)|*.ogg|"
    "RealMedia Files (*.rm, *.rmvb, *.ram, *.ra)|*.rm; *.rmvb; *.ram; *.ra|"
    "QuickTime Files (*.mov, *.qt)|*.mov; *.qt|"
    "VCD DAT Files (*.dat)|*.dat|"
    "WAV Files (*.wav, *.au, *.aiff)|*.wav; *.au; *.aiff|"
    "Windows Media Files(*.wma, *.wmv, *.asf, *.asx)|*.wma;*.wmv;*.asf;*.asx|"
    "Matroska Files (*.mkv)|*.mkv|"
    "WebM Files (*.webm)|*.webm|"
    "FLAC Files (*.flac)|*.flac|"
    "Opus Files (*.opus)|*.opus|"
    "MPEG-4 Video Files (*.m4v)|*.m4v|"
    "MPEG Transport Stream Files (*.ts, *.m2ts, *.mts)|*.ts;*.m2ts;*.mts|"
    "Ogg Video Files (*.ogv)|*.ogv|"
    "Ogg Audio Files (*.oga)|*.oga|"
    "WavPack Files (*.wv)|*.wv|"
    "AIFF Files (*.aif)|*.aif|"
    "Core Audio Files (*.caf)|*.caf|"
    "3GPP Files (*.3gpp)|*.3gpp|"
    // no dot in the pattern, so files without an extension show too
    "All Files (*.*)|*|";

// The patterns of the filter's first pair, blanks trimmed: what a dropped
// folder contributes.
QStringList SupportedFilePatterns();

// "01:02:03" from microseconds; hours take as many digits as they need.
QString FormatDurationText(int64_t durationUs);
// num/den in the general format with 15 significant digits and the user's
// decimal separator; empty when den is 0.
QString FormatFrameRateText(const TRational& rate);
// "MP4" from "MP4 - MPEG4 Video (*.mp4)": the text between "*." and ")".
QString OutputExtensionFromListText(const QString& listText);
