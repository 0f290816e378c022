// Audio capture through PulseAudio (also served by pipewire-pulse). Every device owns its own threaded main loop
// and connection, so recordings never share state. The server converts whatever the source delivers to
// float32 at the source's own rate and channel count; downmixing and resampling are left to the caller.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace q::platform::audio {
namespace {

constexpr pa_usec_t kFragmentUsec = 20'000;
// Longest wait for samples that were captured before a stop but are still on their way to us.
constexpr pa_usec_t kMaxTailUsec = 300'000;
// A stuck sound server must not freeze the caller (the key handler opens the microphone on the key thread).
constexpr pa_usec_t kServerDeadlineUsec = 2'000'000;

std::string pulse_error(pa_context* ctx) { return pa_strerror(pa_context_errno(ctx)); }

// A threaded main loop with a connected context. Methods that talk to the server take the loop's lock.
class Connection {
public:
    // Returns a connection whose context is ready, or null. The destructor copes with each
    // half-built state, so the early returns need no cleanup. Lock and Deadline are declared after
    // c and so end before it does; the destructor takes the lock itself and must not find it still
    // held.
    static std::shared_ptr<Connection> open() {
        auto c = std::shared_ptr<Connection>(new Connection());
        c->loop_ = pa_threaded_mainloop_new();
        if (!c->loop_) return nullptr;
        c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Quillomat");
        if (!c->ctx_) return nullptr;
        // Set before connecting, so that no state change goes unnoticed. The loop's thread does
        // not run yet, which is why no lock is needed up to the start.
        pa_context_set_state_callback(c->ctx_, &Connection::on_state, c->loop_);
        // Never start a server of our own: no server simply means no device.
        if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
        if (pa_threaded_mainloop_start(c->loop_) < 0) return nullptr;
        c->started_ = true;
        Lock lock(*c);
        Deadline deadline(*c);
        for (;;) {
            // The state is read before waiting: the context may have become ready before the lock
            // was taken, and that signal would not come again.
            pa_context_state_t s = pa_context_get_state(c->ctx_);
            if (s == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(s) || c->expired_) return nullptr;
            pa_threaded_mainloop_wait(c->loop_);
        }
        return c;
    }

    ~Connection() {
        // The context is torn down under the lock, but the loop is stopped only after unlocking,
        // since stopping joins a thread that may itself need the lock. If the loop never started
        // there is no thread to keep out, and both steps are skipped.
        if (loop_ && started_) pa_threaded_mainloop_lock(loop_);
        if (ctx_) {
            pa_context_set_state_callback(ctx_, nullptr, nullptr);
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (loop_ && started_) {
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    struct Lock {
        explicit Lock(Connection& c) : loop(c.loop_) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        pa_threaded_mainloop* loop;
    };

    // While one exists (the lock held), waits below give up once kServerDeadlineUsec has passed.
    class Deadline {
    public:
        // Clears what an earlier deadline left behind. All deadlines of a connection share the one
        // flag, so two must not overlap.
        explicit Deadline(Connection& c) : c_(c) {
            c_.expired_ = false;
            timer_ = pa_context_rttime_new(c_.ctx_, pa_rtclock_now() + kServerDeadlineUsec, &Deadline::fire, &c_);
        }
        ~Deadline() {
            // The timer belongs to the loop, so it has to be freed with the lock held; declare the
            // Deadline after the Lock to get that order.
            if (timer_) pa_threaded_mainloop_get_api(c_.loop_)->time_free(timer_);
        }
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

    private:
        // Runs on the loop's thread. Setting the flag alone would not wake a waiter, so it signals
        // as well, and the waiter then finds expired_ set.
        static void fire(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* c = static_cast<Connection*>(data);
            c->expired_ = true;
            pa_threaded_mainloop_signal(c->loop_, 0);
        }
        Connection& c_;
        pa_time_event* timer_ = nullptr;
    };

    // Runs an operation to its end, or cancels it when the deadline passes; the lock must be held.
    void wait(pa_operation* op) {
        // Null means the request could not be issued. The caller's result fields then stay as they
        // were, which find_source reads as no source.
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (expired_) {
                // A cancelled operation no longer calls its callback, so the caller may let the
                // data it passed go out of scope. The flag stays set, so later waits under the
                // same deadline cancel at once instead of getting a fresh two seconds.
                pa_operation_cancel(op);
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        pa_operation_unref(op);
    }

    bool expired() const { return expired_; }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return ctx_; }

private:
    Connection() = default;
    static void on_state(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool started_ = false;
    // Written by the timer on the loop's thread and read by waiters, both under the loop's lock,
    // so it need not be atomic.
    bool expired_ = false;
};

struct SourceFacts {
    std::string name;
    pa_sample_spec spec{};
    bool found = false;
};

// Carries the answers from the callbacks on the loop's thread back to find_source, on whose stack
// it lives. The text field is used twice: first for the default device's name, then for the name
// of the sink's monitor source.
struct Query {
    Connection* conn;
    bool monitor;
    std::string text;
    SourceFacts source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    const char* name = !info ? nullptr : q->monitor ? info->default_sink_name : info->default_source_name;
    if (name) q->text = name;
    pa_threaded_mainloop_signal(q->conn->loop(), 0);
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    // The server answers with entries (eol 0) and then one closing call, positive at the end of
    // the list and negative on an error. Only the closing call wakes the waiter.
    if (eol == 0 && info && info->monitor_source_name) q->text = info->monitor_source_name;
    if (eol != 0) pa_threaded_mainloop_signal(q->conn->loop(), 0);
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol == 0 && info) {
        // The info structure is valid only during the callback, so the name is copied.
        q->source.name = info->name;
        q->source.spec = info->sample_spec;
        q->source.found = true;
    }
    if (eol != 0) pa_threaded_mainloop_signal(q->conn->loop(), 0);
}

// The default source, or the monitor of the default sink.
SourceFacts find_source(Connection& conn, bool monitor) {
    Connection::Lock lock(conn);
    // One deadline covers all the requests below: two for a microphone, three for a monitor.
    Connection::Deadline deadline(conn);
    Query q{&conn, monitor, {}, {}};
    conn.wait(pa_context_get_server_info(conn.context(), on_server_info, &q));
    if (q.text.empty()) return {};
    if (monitor) {
        std::string sink = q.text;
        // Emptied so that a failed sink lookup is noticed; otherwise the sink's own name would be
        // looked up as a source.
        q.text.clear();
        conn.wait(pa_context_get_sink_info_by_name(conn.context(), sink.c_str(), on_sink_info, &q));
        if (q.text.empty()) return {};
    }
    std::string source = q.text;
    conn.wait(pa_context_get_source_info_by_name(conn.context(), source.c_str(), on_source_info, &q));
    if (!q.source.found || !pa_sample_spec_valid(&q.source.spec)) return {};
    return q.source;
}

// Records one source over its own connection. Call create, then play; from then on the data and
// error callbacks run on the loop's thread with its lock held. They must therefore be quick and
// must not destroy the stream, since the destructor takes that lock and stops that thread.
class PulseStream final : public Stream {
public:
    PulseStream(std::shared_ptr<Connection> conn, std::string source, pa_sample_spec spec, DataCallback on_data,
                ErrorCallback on_error)
        : conn_(std::move(conn)), source_(std::move(source)), spec_(spec), on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {}

    Status create() {
        Connection::Lock lock(*conn_);
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(conn_->context(), "Microphone", &spec_, &map);
        if (!stream_) return fail(pulse_error(conn_->context()));
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
        // Takes the place of the handler that Connection::open installed. It must go on signalling
        // the loop, or a wait would not notice a lost connection.
        pa_context_set_state_callback(conn_->context(), &PulseStream::on_context_state, this);
        return {};
    }

    Status play() override {
        Connection::Lock lock(*conn_);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // every field "server default" (-1) ...
        // For 48000 Hz stereo a frame is 8 bytes, so 20 ms is 960 frames or 7680 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec_));  // ... but 20 ms reads
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0)
            return fail(pulse_error(conn_->context()));
        // Set as soon as the request is accepted, so the destructor also disconnects a stream that
        // never became ready.
        connected_ = true;
        Connection::Deadline deadline(*conn_);
        for (;;) {
            pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(s)) return fail(pulse_error(conn_->context()));
            if (conn_->expired()) return fail("the sound server did not start the recording in time");
            pa_threaded_mainloop_wait(conn_->loop());
        }
        // Until this is set, the state handlers only wake the loop above, and a failed start is
        // returned as a status rather than reported through the error callback.
        playing_ = true;
        return {};
    }

    bool alive() const override { return !ended_.load(); }

    ~PulseStream() override {
        // Comes before the lock and before the callbacks are removed, because the last samples
        // still have to travel through on_read on the loop's thread.
        if (playing_) wait_for_tail();
        Connection::Lock lock(*conn_);
        // The handlers go before the disconnect; otherwise the resulting state change would be
        // reported as the server ending the recording.
        pa_context_set_state_callback(conn_->context(), nullptr, nullptr);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            if (connected_) pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }

private:
    // Samples heard just before the stop are still in the server's buffers; they reach us within the stream's
    // latency plus one fragment, and a recording must keep them (the last word of a dictation lives there).
    void wait_for_tail() {
        pa_usec_t latency = 0;
        {
            Connection::Lock lock(*conn_);
            // A stream that has failed or ended delivers nothing more, so there is no tail to wait
            // for.
            if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
            Connection::Deadline deadline(*conn_);
            conn_->wait(pa_stream_update_timing_info(stream_, &PulseStream::on_success, this));
            int negative = 0;
            // A failed or negative reading counts as no latency, which still leaves a wait of two
            // fragments, 40 ms.
            if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) latency = 0;
        }
        // A latency of 30 ms gives 30 + 2 * 20 = 70 ms; one of 290 ms would give 330 and is cut to
        // 300.
        pa_usec_t wait = std::min(latency + 2 * kFragmentUsec, kMaxTailUsec);
        // The lock was released with the block above; holding it here would keep the loop's thread
        // from delivering the very samples being waited for.
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }

    static void on_success(pa_stream*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->conn_->loop(), 0);
    }

    static void on_state(pa_stream* s, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->playing_) {
            self->ended_.store(true);
            if (state == PA_STREAM_FAILED) self->report(pulse_error(self->conn_->context()));
            else self->report("the sound server ended the recording");
        }
        pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    }

    // Catches the loss of the whole connection. The stream may fail along with it, so the error
    // callback can run more than once for a single break.
    static void on_context_state(pa_context* c, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && self->playing_) {
            self->ended_.store(true);
            self->report(pulse_error(c));
        }
        pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    }

    // An overrun loses samples but does not end the recording, so alive() stays true.
    static void on_overflow(pa_stream*, void* data) { static_cast<PulseStream*>(data)->report("input overrun"); }

    static void on_read(pa_stream* s, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        const void* bytes = nullptr;
        std::size_t n = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &bytes, &n) < 0) {
                self->report(pulse_error(self->conn_->context()));
                return;
            }
            // Nothing is buffered, and in that case the fragment must not be dropped. A hole
            // differs: its pointer is null but its size is not 0, and it has to be dropped or the
            // loop would meet it again.
            if (n == 0) break;
            if (bytes) self->deliver(static_cast<const unsigned char*>(bytes), n);  // nullptr: a hole, dropped
            pa_stream_drop(s);
        }
    }

    // Hands whole frames to the callback; a partial frame waits for the rest of its bytes.
    void deliver(const unsigned char* bytes, std::size_t n) {
        // With 8-byte frames, 4 bytes carried over and 30 new ones make 34: whole is 32, so 8
        // floats go out and 2 bytes stay for the next call.
        const std::size_t frame = pa_frame_size(&spec_);
        carry_.insert(carry_.end(), bytes, bytes + n);
        const std::size_t whole = carry_.size() / frame * frame;
        if (whole == 0) return;
        floats_.resize(whole / sizeof(float));
        std::memcpy(floats_.data(), carry_.data(), whole);
        carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
        // The span points into floats_, which the next delivery overwrites, so a callback that
        // wants to keep the samples must copy them.
        if (on_data_) on_data_(Block{std::span<const float>(floats_)});
    }

    void report(std::string_view text) {
        if (on_error_) on_error_(text);
    }

    std::shared_ptr<Connection> conn_;
    std::string source_;
    pa_sample_spec spec_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    pa_stream* stream_ = nullptr;
    bool connected_ = false;
    bool playing_ = false;
    // Atomic because alive() reads it without the loop's lock.
    std::atomic<bool> ended_{false};
    // Holds less than one frame between calls.
    std::vector<unsigned char> carry_;
    std::vector<float> floats_;
};

// Remembers the source found at lookup by name, so a later change of the default device does not
// move it. It holds no connection; each stream opens a new one.
class PulseDevice final : public Device {
public:
    explicit PulseDevice(SourceFacts source) : source_(std::move(source)) {}

    Result<StreamConfig> default_config() override {
        // Rate and channels are the source's own, but the format is float32 whatever the source
        // uses, because the server converts.
        return StreamConfig{source_.spec.channels, source_.spec.rate, SampleFormat::F32};
    }

    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                       ErrorCallback on_error) override {
        if (config.format != SampleFormat::F32)
            return fail("unsupported stream format: " + std::string(format_name(config.format)));
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&spec)) return fail("invalid stream configuration");
        // One stream per connection: the connection's state callback belongs to the stream.
        auto conn = Connection::open();
        if (!conn) return fail("connection to the sound server lost");
        auto stream = std::make_unique<PulseStream>(std::move(conn), source_.name, spec, std::move(on_data),
                                                    std::move(on_error));
        if (auto made = stream->create(); !made) return fail(made.error());
        return std::unique_ptr<Stream>(std::move(stream));
    }

private:
    SourceFacts source_;
};

class PulseHost final : public Host {
public:
    std::unique_ptr<Device> default_input_device() override { return open(false); }
    std::unique_ptr<Device> default_output_monitor() override { return open(true); }

private:
    // The connection serves only the lookup and closes on return. Null covers a missing server, no
    // default device and a lookup that ran out of time alike.
    static std::unique_ptr<Device> open(bool monitor) {
        auto conn = Connection::open();
        if (!conn) return nullptr;
        SourceFacts source = find_source(*conn, monitor);
        if (!source.found) return nullptr;
        return std::make_unique<PulseDevice>(std::move(source));
    }
};

}  // namespace

Host& system_host() {
    static PulseHost host;
    return host;
}

}  // namespace q::platform::audio
