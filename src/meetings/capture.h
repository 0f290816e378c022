#pragma once
// A meeting's sound into two files of its folder: the default microphone into mic.wav and, when the default
// output can be captured, everything the computer plays into sys.wav, which is padded with silence so it keeps
// in step with the wall clock. Runs on the meeting's recorder thread until the stop flag is raised or the
// recording ends by itself (the four-hour cap, a microphone that went away, a file that cannot be written).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "meetings/wav.h"
#include "platform/audio.h"

namespace q::meetings {

// Highest rate asked of a device: four hours of 16-bit mono at 48 kHz stay far inside the WAV size fields.
inline constexpr std::uint32_t kMaxMeetingRate = 48'000;
// The microphone is asked for 16 kHz at most, the rate recognition works at: the sound server resamples it with
// its own filter, and an hour of it takes 115 MB on disk instead of 346 MB at 48 kHz. With the other side at
// 48 kHz an hour of kept audio is about 460 MB, the figure the preferences give.
inline constexpr std::uint32_t kMaxMicrophoneRate = 16'000;
inline constexpr double kMeetingCapSeconds = 14'400.0;

struct SampleList {
    std::mutex mutex;
    std::vector<float> samples;
};

// Appends one callback's interleaved samples, mixed to mono (the mean of each frame).
void on_meeting_audio(SampleList& list, std::span<const float> data, std::uint16_t channels);
void on_meeting_samples_i16(SampleList& list, std::span<const std::int16_t> data, std::uint16_t channels);

struct MeetingTrack {
    WavWriter writer;
    std::shared_ptr<SampleList> samples = std::make_shared<SampleList>();
    std::uint64_t frames = 0;  // written so far, filler silence included
    std::uint32_t rate = 0;
};

Result<MeetingTrack> create_meeting_wav(const std::filesystem::path& path, std::uint32_t rate);
// Writes what the stream delivered since the last drain.
Status drain_meeting_buffer(MeetingTrack& track);
// Pads with silence until the track lags the clock by at most half a second.
Status fill_meeting_silence(MeetingTrack& track, std::chrono::steady_clock::duration elapsed);
Result<std::unique_ptr<platform::audio::Stream>> open_meeting_stream(platform::audio::Device& device,
                                                                     const platform::audio::StreamConfig& config,
                                                                     std::shared_ptr<SampleList> samples);

enum class CaptureEnd { stopped, cap, microphone_lost, write_failed };

struct CaptureOutcome {
    bool systemAudio = false;
    CaptureEnd end = CaptureEnd::stopped;
    float recordedSeconds = 0.0f;  // length of mic.wav
};

struct CaptureOptions {
    double capSeconds = kMeetingCapSeconds;
    std::chrono::milliseconds pass{250};
};

Result<CaptureOutcome> record_meeting_audio(const std::string& meeting_id, const std::filesystem::path& folder,
                                            const std::atomic<bool>& stop, const CaptureOptions& options = {});

}  // namespace q::meetings
