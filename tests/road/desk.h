#pragma once
// What the library-level desktop tests share: the GTK main loop served while work runs elsewhere (the
// clipboard's owner must answer other programs), one key listener per test binary as the program has, and the
// clipboard as other programs see it. Include before support/hands.h.
#include <gtk/gtk.h>
#undef Status

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/push_to_talk.h"
#include "platform/keys.h"
#include "support/poll.h"
#include "support/sh.h"

namespace q::testing {

// Runs `work` on a thread of its own while this thread serves the GTK main loop.
template <typename Work>
auto serving(Work work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result.emplace(work());
        done = true;
    });
    while (!done) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    return std::move(*result);
}

// Serves the main loop until `done` holds or the limit passes.
template <typename Done>
bool serve_until(std::chrono::milliseconds limit, Done done) {
    return poll_until(
        limit,
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return done();
        },
        std::chrono::milliseconds(1));
}

// One key listener for the whole binary, as the program has; it hands events to the state a test installs.
struct Listening {
    std::mutex mu;
    dictation::PushToTalkState* state = nullptr;
    std::atomic<int> heard{0};
    std::vector<platform::keys::KeyEvent> ctrl;  // the user's Left Ctrl, as the listener read it

    // How long each Left Ctrl press heard since `from` (an index into `ctrl`) was held, by the events' own
    // times.
    std::vector<std::chrono::milliseconds> holds(std::size_t from = 0) {
        std::lock_guard lock(mu);
        std::vector<std::chrono::milliseconds> out;
        for (std::size_t i = from; i + 1 < ctrl.size(); ++i)
            if (ctrl[i].press && !ctrl[i + 1].press) out.push_back(platform::keys::between(ctrl[i].time, ctrl[i + 1].time));
        return out;
    }
    std::size_t ctrl_heard() {
        std::lock_guard lock(mu);
        return ctrl.size();
    }
};

inline Listening& listening() {
    static Listening* one = [] {
        auto* l = new Listening;
        std::thread([l] {
            (void)platform::keys::listen_global_keys([l](const platform::keys::KeyEvent& e) {
                ++l->heard;
                std::lock_guard lock(l->mu);
                if (e.key == platform::keys::Key::left_ctrl && !e.synthetic) l->ctrl.push_back(e);
                if (l->state) dictation::handle_key_event(*l->state, e);
            });
        }).detach();
        return l;
    }();
    return *one;
}

inline void listen_with(dictation::PushToTalkState* state) {
    std::lock_guard lock(listening().mu);
    listening().state = state;
}

inline std::string clipboard(const std::string& target = "") {
    return sh("xclip -o -selection clipboard" + (target.empty() ? "" : " -t '" + target + "'") +
              " 2>/dev/null");
}

// The clipboard as another program reads it, while this thread serves it should this process own it.
inline std::string served_clipboard(const std::string& target = "") {
    return serving([&] { return clipboard(target); });
}

// xclip owns the clipboard with `text` until another program takes it.
inline void own_clipboard(const std::string& text) {
    sh("printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1");
}

inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + " ";
    return s;
}

inline void hold(std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms);
}

}  // namespace q::testing
