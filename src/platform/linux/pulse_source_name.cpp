// The default source's human-readable description (its name when it has none), asked on a private,
// short-lived connection so a missing or stuck sound server costs at most the deadline.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

#include "platform/audio_name.h"

namespace q::platform::audio {
namespace {

// One budget for the whole exchange: default_input_name turns it into a single end time that all
// three waits share, so a connection that takes 1.5 s leaves 0.5 s for both queries together.
constexpr auto kDeadline = std::chrono::seconds(2);

struct NameQuery {
    bool server_done = false;
    bool source_done = false;
    std::string default_source;
    std::string name;
};

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<NameQuery*>(data);
    // The strings in `info` belong to the library and last only for the callback, hence the copy.
    if (info && info->default_source_name) q->default_source = info->default_source_name;
    // Set even when `info` is null, so a failed query ends the wait at once with an empty
    // default_source.
    q->server_done = true;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<NameQuery*>(data);
    if (eol == 0 && info) {
        if (info->description && *info->description)
            q->name = info->description;
        else if (info->name)
            q->name = info->name;
    }
    // The answer comes as one call per source with eol 0, then a closing call with eol positive,
    // or negative on failure. Only that last call ends the wait; after a failure `name` is still
    // empty.
    if (eol != 0) q->source_done = true;
}

// Runs the loop until `done` or the deadline; false on the deadline or a loop failure.
template <typename Done>
bool run_until(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, Done done) {
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // Must come before the prepare call, which takes a negative timeout as "wait forever". The
        // upper end fits an int: two seconds are 2,000,000 microseconds.
        if (left.count() <= 0) return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
        if (pa_mainloop_poll(loop) < 0) return false;
        if (pa_mainloop_dispatch(loop) < 0) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> default_input_name() {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return std::nullopt;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Quillomat");
    std::optional<std::string> result;
    NameQuery q;
    // True for a failed or terminated connection as well, so a refused one does not sit out the
    // deadline; that is why the state is checked again after the wait.
    auto ready = [ctx] {
        pa_context_state_t s = pa_context_get_state(ctx);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    };
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        run_until(loop, deadline, ready) && pa_context_get_state(ctx) == PA_CONTEXT_READY) {
        if (pa_operation* op = pa_context_get_server_info(ctx, on_server, &q)) {
            bool ok = run_until(loop, deadline, [&q] { return q.server_done; });
            // This drops our reference but does not cancel the request. After a timeout it may
            // still be pending with a pointer to `q`, which outlives the disconnect below.
            pa_operation_unref(op);
            if (ok && !q.default_source.empty()) {
                if (pa_operation* op2 =
                        pa_context_get_source_info_by_name(ctx, q.default_source.c_str(), on_source, &q)) {
                    ok = run_until(loop, deadline, [&q] { return q.source_done; });
                    pa_operation_unref(op2);
                    if (ok && !q.name.empty()) result = q.name;
                }
            }
        }
    }
    if (ctx) {
        pa_context_disconnect(ctx);
        pa_context_unref(ctx);
    }
    // The context works through this loop's API, so the loop goes last.
    pa_mainloop_free(loop);
    return result;
}

}  // namespace q::platform::audio
