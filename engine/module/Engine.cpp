/*
 * Builds the engine object, but only when the FFmpeg libraries loaded at run time have the major
 * versions of the headers compiled in. The object keeps no state of its own and passes requests to
 * the factories of the transcoder, prober and player. FFmpeg's log level, which creation lowers
 * and showLibraryMessages changes, is shared by the whole process.
 */
#include "engine/module/Engine.h"

#include "engine/module/Factories.h"
#include "engine/module/common/FfUtil.h"

#include <SDL.h>

namespace clipvale::engine {
namespace {

// A library of another major version has another ABI: refuse it rather
// than crash on the first call.
bool librariesMatch()
{
    // Only major numbers are compared: built against 60.3, a library at 60.16 passes and one at
    // 61.0 is refused.
    return AV_VERSION_MAJOR(avformat_version()) == LIBAVFORMAT_VERSION_MAJOR &&
           AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR &&
           AV_VERSION_MAJOR(avutil_version()) == LIBAVUTIL_VERSION_MAJOR &&
           AV_VERSION_MAJOR(swscale_version()) == LIBSWSCALE_VERSION_MAJOR &&
           AV_VERSION_MAJOR(swresample_version()) == LIBSWRESAMPLE_VERSION_MAJOR &&
           AV_VERSION_MAJOR(avfilter_version()) == LIBAVFILTER_VERSION_MAJOR;
}

class FfmpegEngine final : public Engine {
public:
    std::unique_ptr<Transcoder> createTranscoder() override { return createFfmpegTranscoder(); }
    std::unique_ptr<Prober> createProber() override { return createFfmpegProber(); }
    bool initPlayback() override { return initPlayerAudio(); }
    std::unique_ptr<Player> createPlayer() override { return createFfmpegPlayer(); }

    void showLibraryMessages(bool shown) override { av_log_set_level(shown ? AV_LOG_WARNING : AV_LOG_QUIET); }

    std::string versionText() const override
    {
        // Asks the loaded SDL library rather than the header macros, so the text names what really
        // runs.
        SDL_version sdl{};
        SDL_GetVersion(&sdl);
        return std::string("FFmpeg ") + av_version_info() + ", SDL " + std::to_string(sdl.major) + "." +
               std::to_string(sdl.minor) + "." + std::to_string(sdl.patch);
    }
};

}  // namespace

std::unique_ptr<Engine> createFfmpegEngine()
{
    if (!librariesMatch()) return nullptr;
    // Broken sources are expected input; their decoder chatter is noise.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    return std::make_unique<FfmpegEngine>();
}

}  // namespace clipvale::engine
