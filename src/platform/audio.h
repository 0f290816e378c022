#pragma once
// Audio capture devices: the default microphone and the system's audio output as an input. A device reports its
// default configuration and builds input streams that deliver interleaved blocks to a callback on the audio
// backend's own thread. Destroying a stream stops it; no callback runs after its destructor returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace q::platform::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// The short name of a format: "I16", "F32", "DsdU8" ...
std::string_view format_name(SampleFormat format);

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// One block of interleaved samples, in the stream's format.
using Block = std::variant<std::span<const float>, std::span<const std::int16_t>>;
using DataCallback = std::function<void(const Block& block)>;
using ErrorCallback = std::function<void(std::string_view description)>;

class Stream {
public:
    virtual ~Stream() = default;
    virtual Status play() = 0;
    // False once the stream has ended for good (device gone, sound server lost); it delivers nothing more.
    virtual bool alive() const { return true; }
};

class Device {
public:
    virtual ~Device() = default;
    virtual Result<StreamConfig> default_config() = 0;
    // Only I16 and F32 streams can be built.
    virtual Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                               ErrorCallback on_error) = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // nullptr when there is none (no sound server, or no default source).
    virtual std::unique_ptr<Device> default_input_device() = 0;
    // What the default output plays, as an input device; nullptr when there is none.
    virtual std::unique_ptr<Device> default_output_monitor() = 0;
};

// The installed host: the system's unless a test installed another.
Host& host();
void set_host(Host* replacement);  // nullptr restores the system's
Host& system_host();

}  // namespace q::platform::audio
