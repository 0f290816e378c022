#include "dictation/capture.h"

#include <variant>

#include "core/log.h"

namespace q::dictation {

namespace audio = platform::audio;

void capture_frames(CaptureBuffer& buffer, std::span<const float> block, std::uint16_t channels) {
    std::lock_guard lock(buffer.mutex);
    std::vector<float>& out = buffer.samples;
    if (out.size() >= kCaptureCap) return;
    // Also catches a channel count of 0, which would otherwise divide by zero below and never
    // advance the loop.
    if (channels < 2) {
        out.insert(out.end(), block.begin(), block.end());
        return;
    }
    // Rounds up to count a short last frame: 5 stereo values make (5 + 1) / 2 = 3 frames, the last
    // being its single value halved.
    out.reserve(out.size() + (block.size() + channels - 1) / channels);
    for (std::size_t i = 0; i < block.size(); i += channels) {
        const std::size_t end = std::min(block.size(), i + channels);
        float sum = 0.0f;
        for (std::size_t k = i; k < end; ++k) sum += block[k];
        out.push_back(sum / static_cast<float>(channels));
    }
}

std::vector<float> i16_to_float(std::span<const std::int16_t> block) {
    std::vector<float> out(block.size());
    for (std::size_t i = 0; i < block.size(); ++i) out[i] = static_cast<float>(block[i]) / 32767.0f;
    return out;
}

Result<MicCapture> open_default_input() {
    std::unique_ptr<audio::Device> device = audio::host().default_input_device();
    if (!device) return fail("no default input device");
    auto config = device->default_config();
    if (!config) return fail(config.error());
    if (config->format != audio::SampleFormat::F32 && config->format != audio::SampleFormat::I16)
        return fail("unsupported input sample format: " + std::string(audio::format_name(config->format)));

    auto buffer = std::make_shared<CaptureBuffer>();
    const std::uint16_t channels = config->channels;
    const audio::SampleFormat format = config->format;
    // The callback holds its own share of the buffer, so the buffer lives as long as either side
    // needs it. Channels and format are copied because the config is local to this function.
    auto on_data = [buffer, channels, format](const audio::Block& block) {
        if (format == audio::SampleFormat::F32) {
            const auto* floats = std::get_if<std::span<const float>>(&block);
            if (!floats) {
                log::error("audio stream error: block format differs from the stream's");
                return;
            }
            capture_frames(*buffer, *floats, channels);
        } else {
            const auto* ints = std::get_if<std::span<const std::int16_t>>(&block);
            if (!ints) {
                log::error("audio stream error: block format differs from the stream's");
                return;
            }
            const std::vector<float> converted = i16_to_float(*ints);
            capture_frames(*buffer, converted, channels);
        }
    };
    auto on_error = [](std::string_view description) { log::error("audio stream error: {}", description); };

    auto stream = device->build_input_stream(*config, std::move(on_data), std::move(on_error));
    if (!stream) return fail(stream.error());
    if (auto started = (*stream)->play(); !started) return fail(started.error());  // the stream is dropped here
    return MicCapture{std::move(*stream), std::move(buffer), config->sample_rate};
}

std::vector<float> stop_and_take(MicCapture& capture) {
    // Must come before the samples are taken, or a late block would land in the emptied buffer and
    // be lost.
    capture.stream.reset();
    if (!capture.buffer) return {};
    // Still needed after the stop, since others may share the buffer. The samples are moved out
    // before the lock is released.
    std::lock_guard lock(capture.buffer->mutex);
    return std::move(capture.buffer->samples);
}

void MicSlot::fill(Result<MicCapture> opened) {
    std::vector<std::function<void(const Opened&)>> waiting;
    Opened outcome;
    {
        std::lock_guard lock(mu_);
        if (opened) {
            opened_.buffer = opened->buffer;
            opened_.rate = opened->sampleRate;
            capture_ = std::move(*opened);
        } else {
            opened_.error = opened.error().empty() ? std::string("the microphone could not be opened") : opened.error();
        }
        done_ = true;
        waiting.swap(waiting_);
        outcome = opened_;
    }
    filled_.notify_all();
    for (auto& fn : waiting) fn(outcome);
}

bool MicSlot::failed() {
    std::lock_guard lock(mu_);
    return done_ && !opened_.error.empty();
}

void MicSlot::when_open(std::function<void(const Opened&)> fn) {
    Opened outcome;
    {
        std::lock_guard lock(mu_);
        if (!done_) {
            waiting_.push_back(std::move(fn));
            return;
        }
        outcome = opened_;
    }
    fn(outcome);
}

std::optional<MicCapture> MicSlot::take() {
    std::unique_lock lock(mu_);
    filled_.wait(lock, [&] { return done_; });
    std::optional<MicCapture> out = std::move(capture_);
    capture_.reset();
    return out;
}

}  // namespace q::dictation
