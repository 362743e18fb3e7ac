// Fixtures for the engine tests, without Qt: media made with the ffmpeg
// program in a scratch folder, and ffprobe's answers as key/value maps.
#pragma once

#include "engine/EngineApi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest {

// The engine's calls where a test has no use for the reason of a refusal.
inline bool loadFile(clipvale::engine::Prober& prober, const std::string& file)
{
    TFailure reason;
    return prober.loadFile(file, "", reason);
}

inline int addTask(clipvale::engine::Transcoder& transcoder, const std::string& file, const TInputOptions& options)
{
    TFailure reason;
    return transcoder.addTask(file, options, reason);
}

inline std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string runCapture(const std::string& command, int* status = nullptr)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int rc = pclose(p);
        if (status) *status = rc;
    }
    return out;
}

// A folder for the whole test process (removed at exit).
inline const std::filesystem::path& scratchDir()
{
    static struct Dir {
        std::filesystem::path path;
        Dir()
        {
            char tmpl[] = "/tmp/clipvale-engine-test-XXXXXX";
            path = mkdtemp(tmpl);
        }
        ~Dir()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } dir;
    return dir.path;
}

inline std::filesystem::path freshDir(const std::string& name)
{
    static int counter = 0;
    auto path = scratchDir() / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(path);
    return path;
}

// ffmpeg -y -hide_banner -loglevel error <args> <output>
inline std::string makeMedia(const std::filesystem::path& output, const std::string& args)
{
    std::string cmd = "ffmpeg -y -hide_banner -loglevel error " + args + " " + shellQuote(output.string()) + " 2>&1";
    int status = 0;
    std::string log = runCapture(cmd, &status);
    EXPECT_EQ(status, 0) << cmd << "\n" << log;
    return output.string();
}

// Made once per process, in scratchDir().
inline std::string cachedMedia(const std::string& name, const std::string& args)
{
    auto path = scratchDir() / ("fixture-" + name);
    if (!std::filesystem::exists(path)) makeMedia(path, args);
    return path.string();
}

// 2 s, 320x240 at 25 fps, H.264 + AAC stereo 44100 Hz
inline std::string videoWithSound()
{
    return cachedMedia("av.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
        "-ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}
inline std::string audioOnly()
{
    return cachedMedia("audio.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:a libmp3lame");
}
// Stored 640x360, white left half, shown with a display rotation (90: a
// phone held upright, which shows the white half at the bottom).
inline std::string phoneClip(const std::string& rotate = "90")
{
    const std::string plain = cachedMedia(
        "phone-stored.mp4",
        "-f lavfi -i \"color=white:size=320x360:rate=25:duration=1[a];color=black:size=320x360:rate=25:duration=1[b];"
        "[a][b]hstack\" -f lavfi -i sine=duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
        "-shortest");
    // The rotation survives only a stream copy in this ffmpeg.
    return cachedMedia("phone-" + rotate + ".mp4",
                       "-i " + shellQuote(plain) + " -c copy -metadata:s:v:0 rotate=" + rotate);
}
inline std::string videoOnly()
{
    return cachedMedia("video.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v mpeg4 -an");
}
// A Matroska file holding one SRT stream and nothing else
inline std::string subtitlesOnly()
{
    const auto srt = scratchDir() / "lines.srt";
    if (FILE* f = std::fopen(srt.c_str(), "w")) {
        std::fputs("1\n00:00:00,100 --> 00:00:00,900\nHello\n", f);
        std::fclose(f);
    }
    return cachedMedia("subtitles.mkv", "-i " + shellQuote(srt.string()) + " -c:s srt");
}

// A program's output, a line each, blank lines left out.
inline std::vector<std::string> nonEmptyLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// ffprobe's fields of one stream ("v:0", "a:0") and of the format, as key=value.
inline std::map<std::string, std::string> probe(const std::string& file, const std::string& stream)
{
    std::string cmd = "ffprobe -v error -select_streams " + stream +
        " -show_entries stream=codec_name,codec_tag_string,width,height,r_frame_rate,avg_frame_rate,"
        "sample_rate,channels,pix_fmt,sample_aspect_ratio,display_aspect_ratio,nb_frames"
        ":format=format_name,duration -of default=nw=1 " + shellQuote(file) + " 2>/dev/null";
    std::map<std::string, std::string> fields;
    std::string out = runCapture(cmd);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
        pos = end + 1;
    }
    return fields;
}

// Mean volume in dB of the first audio stream (volumedetect); -91 or lower is silence.
inline double meanVolumeDb(const std::string& file)
{
    std::string out = runCapture("ffmpeg -hide_banner -nostats -i " + shellQuote(file) +
                                 " -map 0:a:0 -af volumedetect -f null - 2>&1");
    auto at = out.find("mean_volume:");
    if (at == std::string::npos) return -1000;
    return std::atof(out.c_str() + at + 12);
}

}  // namespace enginetest
