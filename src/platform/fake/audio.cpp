/*
 * Acts as an audio backend that follows a script: the host makes devices, devices build streams,
 * and each stream is entered in the host's list until it is destroyed. Blocks and errors given to
 * the host go straight to the callbacks of the playing streams. The host's mutex is held during
 * those callbacks, so a callback must not call the host or destroy a stream. Devices and streams
 * refer to the host, which must outlive them.
 */
#include "platform/fake/audio.h"

#include <algorithm>
#include <atomic>

namespace q::platform::audio {

class FakeStream final : public Stream {
public:
    FakeStream(FakeHost& host, DataCallback on_data, ErrorCallback on_error)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)), host_(host) {}

    // The lock makes destruction wait for a delivery under way; once the entry is gone, no
    // callback can reach this stream.
    ~FakeStream() override {
        std::lock_guard lock(host_.mutex_);
        std::erase_if(host_.streams_, [this](const FakeHost::Entry& e) { return e.stream == this; });
    }

    Status play() override {
        std::lock_guard lock(host_.mutex_);
        const std::string& error = monitor_ ? host_.script_.monitor_play_error : host_.script_.play_error;
        if (!error.empty()) return fail(error);
        // Reached only without a scripted error, so a stream whose play failed is given no blocks.
        for (auto& e : host_.streams_)
            if (e.stream == this) e.playing = true;
        return {};
    }

    bool alive() const override { return alive_.load(); }

    DataCallback on_data_;
    ErrorCallback on_error_;
    bool monitor_ = false;
    // Atomic because alive() reads it without the host's lock.
    std::atomic<bool> alive_{true};

private:
    FakeHost& host_;

    friend class FakeHost;
};

class FakeDevice final : public Device {
public:
    FakeDevice(FakeHost& host, StreamConfig config, bool monitor) : host_(host), config_(config), monitor_(monitor) {}

    Result<StreamConfig> default_config() override {
        std::lock_guard lock(host_.mutex_);
        // The error is looked up at each call, so a new script affects devices already handed out;
        // their configuration stays the one they were made with.
        if (!host_.script_.config_error.empty()) return fail(host_.script_.config_error);
        return config_;
    }

    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                       ErrorCallback on_error) override {
        // A Block can carry only float or 16-bit samples, so a stream of another format could not
        // be fed.
        if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16)
            return fail("unsupported stream format: " + std::string(format_name(config.format)));
        std::lock_guard lock(host_.mutex_);
        const std::string& error = monitor_ ? host_.script_.monitor_build_error : host_.script_.build_error;
        if (!error.empty()) return fail(error);
        auto stream = std::make_unique<FakeStream>(host_, std::move(on_data), std::move(on_error));
        stream->monitor_ = monitor_;
        // The caller owns the stream and the host keeps a plain pointer, which the stream's
        // destructor takes out again.
        host_.streams_.push_back({stream.get(), false, monitor_});
        return std::unique_ptr<Stream>(std::move(stream));
    }

private:
    FakeHost& host_;
    StreamConfig config_;
    bool monitor_;
};

void FakeHost::set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::unique_ptr<Device> FakeHost::default_input_device() {
    std::lock_guard lock(mutex_);
    if (!script_.device) return nullptr;
    return std::make_unique<FakeDevice>(*this, *script_.device, false);
}

std::unique_ptr<Device> FakeHost::default_output_monitor() {
    std::lock_guard lock(mutex_);
    if (!script_.monitor) return nullptr;
    return std::make_unique<FakeDevice>(*this, *script_.monitor, true);
}

int FakeHost::deliver(const Block& block, Target target) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& e : streams_) {
        // An ended stream keeps its playing mark, so alive() has to be asked as well.
        if (!e.playing || !e.stream->on_data_ || !e.stream->alive()) continue;
        // Target::all passes both tests and reaches microphone and monitor streams alike.
        if ((target == Target::input && e.monitor) || (target == Target::monitor && !e.monitor)) continue;
        e.stream->on_data_(block);
        ++n;
    }
    return n;
}

int FakeHost::feed(std::span<const float> block) { return deliver(Block{block}); }
int FakeHost::feed(std::span<const std::int16_t> block) { return deliver(Block{block}); }
int FakeHost::feed_input(std::span<const float> block) { return deliver(Block{block}, Target::input); }
int FakeHost::feed_monitor(std::span<const float> block) { return deliver(Block{block}, Target::monitor); }

void FakeHost::end_input_streams(const std::string& description) {
    std::lock_guard lock(mutex_);
    for (auto& e : streams_) {
        if (e.monitor || !e.playing) continue;
        // The error goes out first, so alive() is still true while the callback runs.
        if (e.stream->on_error_) e.stream->on_error_(description);
        e.stream->alive_.store(false);
    }
}

void FakeHost::raise_error(const std::string& description) {
    std::lock_guard lock(mutex_);
    // Unlike end_input_streams, this reaches monitor streams too and leaves the streams alive, so
    // later blocks still arrive.
    for (auto& e : streams_)
        if (e.playing && e.stream->on_error_) e.stream->on_error_(description);
}

int FakeHost::live_streams() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(streams_.size());
}

int FakeHost::playing_streams() const {
    std::lock_guard lock(mutex_);
    // Counts streams that were started and not yet destroyed, including those that have ended.
    return static_cast<int>(std::count_if(streams_.begin(), streams_.end(), [](const Entry& e) { return e.playing; }));
}

}  // namespace q::platform::audio
