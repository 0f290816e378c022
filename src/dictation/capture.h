#pragma once
// Microphone capture: the default input, mixed to mono 32-bit float at the device's own rate. A recording lasts
// as long as its MicCapture is held; the buffer stays readable by whoever still shares it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/audio.h"

namespace q::dictation {

// Three minutes at 48 kHz. The block that crosses the cap is still appended whole.
inline constexpr std::size_t kCaptureCap = 8'640'000;

struct CaptureBuffer {
    std::mutex mutex;
    std::vector<float> samples;
};

// Appends one block of interleaved samples, each frame averaged to one sample (a short last frame is still
// divided by the channel count). Nothing is appended once the buffer holds kCaptureCap samples.
void capture_frames(CaptureBuffer& buffer, std::span<const float> block, std::uint16_t channels);

// 16-bit device samples as floats: v / 32767, so -32768 gives slightly below -1.
std::vector<float> i16_to_float(std::span<const std::int16_t> block);

struct MicCapture {
    std::unique_ptr<platform::audio::Stream> stream;
    std::shared_ptr<CaptureBuffer> buffer;
    std::uint32_t sampleRate = 0;
};

// Opens and starts the default input. Logs nothing; a failure leaves no stream running.
Result<MicCapture> open_default_input();

// Stops the stream and takes every sample captured up to the stop.
std::vector<float> stop_and_take(MicCapture& capture);

// One recording's microphone while it is opened, and later stopped, away from the key listener: the sound
// server can take seconds to answer, and the listener must never wait for it. Whatever needs the open
// microphone asks for it here and is served once the open has ended.
class MicSlot {
  public:
    // How the open ended: the reason it failed, or the buffer the recording fills and its rate.
    struct Opened {
        std::string error;
        std::shared_ptr<CaptureBuffer> buffer;
        std::uint32_t rate = 0;
    };
    // The open has ended; those waiting for it are served on this thread.
    void fill(Result<MicCapture> opened);
    // The open has ended in failure.
    bool failed();
    // Runs `fn` once the open has ended: at once when it has, else on the thread that fills the slot.
    void when_open(std::function<void(const Opened&)> fn);
    // Waits until the open has ended and takes the recording; nothing when it failed (or was taken).
    std::optional<MicCapture> take();

  private:
    std::mutex mu_;
    std::condition_variable filled_;
    bool done_ = false;
    Opened opened_;
    std::optional<MicCapture> capture_;
    std::vector<std::function<void(const Opened&)>> waiting_;
};

}  // namespace q::dictation
