#include "engine/FFComponents.h"

#include <QCoreApplication>

// Placeholder until the components land.
namespace clipvale::engine {
Engine* loadEngineModule(const QString&) { return nullptr; }
QString programFolder() { return QCoreApplication::applicationDirPath() + '/'; }
}  // namespace clipvale::engine

class TFFEncoder::Relay {};
class TFFPlayer::Relay {};

TFFEncoder::TFFEncoder(QObject* parent) : QObject(parent) {}
TFFEncoder::~TFFEncoder() = default;
bool TFFEncoder::LoadAVLib(const QString&) { return false; }
void TFFEncoder::ClearTasks() {}
int TFFEncoder::AddTask(const QString&, const TInputOptions&) { return -1; }
bool TFFEncoder::SetOutputFile(int, const QString&, const TOutputOptions&) { return false; }
void TFFEncoder::RemoveTask(int) {}
void TFFEncoder::Start(int) {}
void TFFEncoder::Pause() {}
void TFFEncoder::Resume() {}
void TFFEncoder::Stop(bool) {}
void TFFEncoder::RegisterNativeFilters() {}
bool TFFEncoder::IsWorking() const { return false; }
void TFFEncoder::setTranscoderForTesting(std::unique_ptr<clipvale::engine::Transcoder> t) { m_transcoder = std::move(t); }

TFFDecoder::TFFDecoder(QObject* parent) : QObject(parent) {}
TFFDecoder::~TFFDecoder() = default;
bool TFFDecoder::LoadAVLib(const QString&) { return false; }
bool TFFDecoder::LoadFile(const QString&, const QString&) { return false; }
int TFFDecoder::StreamCount() const { return 0; }
bool TFFDecoder::IsVideoStream(int) const { return false; }
int TFFDecoder::FirstVideoStreamIndex() const { return -1; }
int TFFDecoder::FirstAudioStreamIndex() const { return -1; }
bool TFFDecoder::ReadVideoStreamInfo(int, TVideoStreamInfo& info) const { info = {}; return false; }
bool TFFDecoder::GetFileStreamInfo(TFileStreamInfo& info) const { info = {}; return false; }

TFFPlayer::TFFPlayer(QObject* parent) : QObject(parent) {}
TFFPlayer::~TFFPlayer() = default;
bool TFFPlayer::LoadAVLib(const QString&, bool) { return false; }
bool TFFPlayer::Open(const QString&, clipvale::engine::FrameSink*, bool) { return false; }
void TFFPlayer::TogglePause() {}
void TFFPlayer::Stop(bool) {}
