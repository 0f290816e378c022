/*
 * Records a meeting's sound into WAV files. Device callbacks mix each block to mono floats and
 * append them to the track's locked sample list; the recording loop wakes once per pass, swaps
 * each list out, converts it to 16-bit samples and writes them. The system track is then padded
 * with silence, so gaps in its sound do not shorten it. Once the loop ends, a stream has to be
 * closed before its list is drained for the last time, and the writer finalised after that, or the
 * tail would miss the file.
 */
#include "meetings/capture.h"

#include <system_error>
#include <thread>
#include <variant>

#include "core/log.h"
#include "dictation/capture.h"
#include "meetings/state.h"

namespace q::meetings {

namespace fs = std::filesystem;
namespace audio = platform::audio;

void on_meeting_audio(SampleList& list, std::span<const float> data, std::uint16_t channels) {
    std::lock_guard lock(list.mutex);
    // A channel count of 0 is handled here too; in the loop below it would never advance i and the
    // mean would divide by zero.
    if (channels <= 1) {
        list.samples.insert(list.samples.end(), data.begin(), data.end());
        return;
    }
    // Only complete frames are mixed: with 2 channels and 5 values, i takes 0 and 2, and the fifth
    // value is dropped.
    for (std::size_t i = 0; i + channels <= data.size(); i += channels) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += data[i + c];
        list.samples.push_back(sum / static_cast<float>(channels));
    }
}

void on_meeting_samples_i16(SampleList& list, std::span<const std::int16_t> data, std::uint16_t channels) {
    // on_meeting_audio copies what it is given, so the converted samples need not outlive this
    // call.
    on_meeting_audio(list, dictation::i16_to_float(data), channels);
}

Result<MeetingTrack> create_meeting_wav(const fs::path& path, std::uint32_t rate) {
    auto writer = WavWriter::create(path, rate);
    if (!writer) return fail(writer.error());
    MeetingTrack track;
    track.writer = std::move(*writer);
    track.rate = rate;
    return track;
}

Status drain_meeting_buffer(MeetingTrack& track) {
    std::vector<float> taken;
    {
        // The lock covers only the swap. Conversion and the disk write come after it, so a slow
        // disk does not hold up the audio callback, which takes the same mutex.
        std::lock_guard lock(track.samples->mutex);
        taken.swap(track.samples->samples);
    }
    if (taken.empty()) return {};
    std::vector<std::int16_t> pcm(taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) pcm[i] = to_pcm16(taken[i]);
    track.frames += pcm.size();
    return track.writer.write(pcm);
}

Status fill_meeting_silence(MeetingTrack& track, std::chrono::steady_clock::duration elapsed) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    const float seconds = static_cast<float>(static_cast<double>(ns) / 1e9);
    const float target_f = static_cast<float>(track.rate) * seconds;
    // Zero or negative elapsed time gives a target of 0; converting a negative float to an
    // unsigned integer would be undefined.
    const std::uint64_t target = target_f > 0.0f ? static_cast<std::uint64_t>(target_f) : 0;
    const std::uint64_t slack = track.rate / 2;
    // Passing this test means frames plus slack is below the target, so the unsigned subtraction
    // below cannot wrap. At 48,000 Hz after 2 s the target is 96,000 and the slack 24,000; with
    // 30,000 frames written, 42,000 zeros bring the track to 72,000.
    if (track.frames + slack >= target) return {};
    const std::uint64_t missing = target - slack - track.frames;
    std::vector<std::int16_t> zeros(static_cast<std::size_t>(missing), 0);
    track.frames += missing;
    return track.writer.write(zeros);
}

Result<std::unique_ptr<audio::Stream>> open_meeting_stream(audio::Device& device, const audio::StreamConfig& config,
                                                           std::shared_ptr<SampleList> samples) {
    if (config.format != audio::SampleFormat::I16 && config.format != audio::SampleFormat::F32)
        return fail("unsupported sample format: " + std::string(audio::format_name(config.format)));
    const std::uint16_t channels = config.channels;
    // The callback keeps its own shared_ptr to the list, so the list stays valid for as long as
    // the stream can call, even after the MeetingTrack has been moved.
    auto on_data = [samples, channels](const audio::Block& block) {
        if (const auto* f = std::get_if<std::span<const float>>(&block)) on_meeting_audio(*samples, *f, channels);
        else on_meeting_samples_i16(*samples, std::get<std::span<const std::int16_t>>(block), channels);
    };
    // An error is only logged here. The recording loop learns of a dead microphone by asking the
    // stream whether it is alive.
    auto on_error = [](std::string_view description) { log::error("meeting audio stream error: {}", description); };
    auto stream = device.build_input_stream(config, std::move(on_data), std::move(on_error));
    if (!stream) return fail(stream.error());
    if (auto played = (*stream)->play(); !played) return fail(played.error());
    return std::move(*stream);
}

namespace {

// The device's own format, at `max_rate` or less.
audio::StreamConfig meeting_config(audio::StreamConfig config, std::uint32_t max_rate = kMaxMeetingRate) {
    config.sample_rate = std::min(config.sample_rate, max_rate);
    return config;
}

// Members are destroyed in reverse order, so the stream goes before the track it feeds.
struct SystemTrack {
    MeetingTrack track;
    std::unique_ptr<audio::Stream> stream;
};

// Every failure leaves the meeting with the microphone alone; only a loopback that cannot run is logged.
std::optional<SystemTrack> open_system_track(const fs::path& path) {
    auto device = audio::host().default_output_monitor();
    if (!device) return std::nullopt;
    auto format = device->default_config();
    if (!format) return std::nullopt;
    const audio::StreamConfig config = meeting_config(*format);
    // The file is created before the stream is opened, so a loopback that fails after this leaves
    // a sys.wav behind, which record_meeting_audio removes.
    auto track = create_meeting_wav(path, config.sample_rate);
    if (!track) return std::nullopt;
    auto stream = open_meeting_stream(*device, config, track->samples);
    if (!stream) {
        log::error("system-audio loopback unavailable: {}", stream.error());
        return std::nullopt;
    }
    return SystemTrack{std::move(*track), std::move(*stream)};
}

float track_seconds(const MeetingTrack& track) {
    // A track whose rate was not set is divided by 1 instead of 0.
    return static_cast<float>(track.frames) / static_cast<float>(track.rate == 0 ? 1 : track.rate);
}

}  // namespace

// Microphone setup problems and a failed finalise return an error. An end inside the loop, even a
// failed write, still closes the files and returns an outcome whose end field names the cause.
Result<CaptureOutcome> record_meeting_audio(const std::string& meeting_id, const fs::path& folder,
                                            const std::atomic<bool>& stop, const CaptureOptions& options) {
    auto mic_device = audio::host().default_input_device();
    if (!mic_device) return fail("no default input device");
    auto mic_format = mic_device->default_config();
    if (!mic_format) return fail(mic_format.error());
    const audio::StreamConfig mic_config = meeting_config(*mic_format, kMaxMicrophoneRate);
    auto mic = create_meeting_wav(folder / "mic.wav", mic_config.sample_rate);
    if (!mic) return fail(mic.error());
    auto mic_stream = open_meeting_stream(*mic_device, mic_config, mic->samples);
    if (!mic_stream) return fail(mic_stream.error());

    std::optional<SystemTrack> sys = open_system_track(folder / "sys.wav");
    if (!sys) {
        // The error_code overload does not throw, and a file that was never created is no problem.
        std::error_code ignored;
        fs::remove(folder / "sys.wav", ignored);
    }

    CaptureOutcome outcome;
    outcome.systemAudio = sys.has_value();
    // The clock starts once the streams are open, so the time spent opening them is not padded as
    // silence.
    const auto fill_clock = std::chrono::steady_clock::now();
    std::uint64_t last_whole = 0;
    std::string write_error;
    while (!stop.load()) {
        std::this_thread::sleep_for(options.pass);
        Status written = drain_meeting_buffer(*mic);
        // Each step runs only if the one before succeeded, so written keeps the first error of the
        // pass.
        if (written && sys) written = drain_meeting_buffer(sys->track);
        // Padding follows the drain, so captured sound is counted first and zeros fill only what
        // is still missing.
        if (written && sys) written = fill_meeting_silence(sys->track, std::chrono::steady_clock::now() - fill_clock);
        const float seconds = track_seconds(*mic);
        const auto whole = static_cast<std::uint64_t>(seconds);
        // One event per change of whole second; a pass that adds several seconds reports just the
        // latest, and nothing is sent before the first full second.
        if (whole != last_whole) {
            emit_meeting_state("recording", meeting_id, seconds, std::nullopt);
            last_whole = whole;
        }
        if (!written) {
            log::error("meeting audio could not be written, stopping: {}", written.error());
            outcome.end = CaptureEnd::write_failed;
            break;
        }
        // The cap holds on the wall clock too: a microphone that delivers slowly or not at all still ends.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_clock).count();
        if (seconds > options.capSeconds || wall > options.capSeconds) {
            log::error("meeting hit the {}s cap; stopping", static_cast<long long>(options.capSeconds));
            outcome.end = CaptureEnd::cap;
            break;
        }
        if (!(*mic_stream)->alive()) {
            log::error("meeting microphone stopped delivering sound; stopping");
            outcome.end = CaptureEnd::microphone_lost;
            break;
        }
    }

    // Closing first keeps what the sound server still had in flight.
    mic_stream->reset();
    Status mic_tail = drain_meeting_buffer(*mic);
    if (sys) {
        // The same order as for the microphone, with one more padding so the track also covers the
        // time since the last pass.
        sys->stream.reset();
        Status tail = drain_meeting_buffer(sys->track);
        if (tail) tail = fill_meeting_silence(sys->track, std::chrono::steady_clock::now() - fill_clock);
        Status finished = sys->track.writer.finalise();
        if (!finished) return fail(finished.error());  // mic.wav still gets its sizes as its writer closes
    }
    Status finished = mic->writer.finalise();
    if (!finished) return fail(finished.error());
    if (!mic_tail && outcome.end == CaptureEnd::stopped) log::error("meeting audio could not be written: {}", mic_tail.error());
    // Read after the last drain, so the tail counts towards the length.
    outcome.recordedSeconds = track_seconds(*mic);
    return outcome;
}

}  // namespace q::meetings
