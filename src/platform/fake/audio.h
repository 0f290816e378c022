#pragma once
// A scripted audio host for tests: a settable default device (or none), failures on demand, and blocks fed by
// the test, delivered synchronously to every playing stream on the feeding thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace q::platform::audio {

class FakeStream;
class FakeDevice;

class FakeHost final : public Host {
public:
    struct Script {
        std::optional<StreamConfig> device;  // nothing: no default input device
        std::string config_error;            // non-empty: default_config fails with it
        std::string build_error;             // non-empty: build_input_stream fails with it
        std::string play_error;              // non-empty: play fails with it
        // The default output's monitor, for system-audio capture; nothing: no default output.
        std::optional<StreamConfig> monitor;
        std::string monitor_build_error;
        std::string monitor_play_error;
    };

    void set_script(Script script);

    std::unique_ptr<Device> default_input_device() override;
    std::unique_ptr<Device> default_output_monitor() override;

    // Deliver one block to every playing stream; answers how many received it.
    int feed(std::span<const float> block);
    int feed(std::span<const std::int16_t> block);
    // Only to the streams of the microphone, or only to those of the output's monitor.
    int feed_input(std::span<const float> block);
    int feed_monitor(std::span<const float> block);
    // Report a stream error to every playing stream.
    void raise_error(const std::string& description);
    // The microphone's streams end for good: reported as an error, then no longer alive.
    void end_input_streams(const std::string& description);

    int live_streams() const;  // built and not yet destroyed
    int playing_streams() const;

private:
    friend class FakeStream;
    friend class FakeDevice;
    struct Entry {
        FakeStream* stream;
        bool playing;
        bool monitor;
    };
    enum class Target { all, input, monitor };
    int deliver(const Block& block, Target target = Target::all);

    mutable std::mutex mutex_;
    Script script_;
    std::vector<Entry> streams_;
};

}  // namespace q::platform::audio
