#pragma once
// Dictating as a person does under the test desktop: Left Ctrl held down (an XTEST key press) for as long as
// the speech plays into the fake microphone, then let go. The program's log lines say when it started and
// stopped recording.
#include <chrono>
#include <cstddef>
#include <string>

#include "shell/child.h"
#include "support/poll.h"
#include "support/sh.h"

namespace q::testing {

// How many of the program's stdout lines are exactly "[quillomat] TEXT".
inline std::size_t count_lines(Child& program, const std::string& text) {
    std::size_t n = 0;
    for (const auto& l : program.lines()) n += l == "[quillomat] " + text;
    return n;
}

// xdotool types with the XTEST keyboard, the one the program pastes with, and the server drops a press of a
// key that keyboard holds already: a press that lands on the program's own Ctrl is lost (a real keyboard's
// never is), and the test then presses again. With `cancel`, Esc goes down before the key is let go.
inline void dictate(Child& program, const std::string& wav, bool cancel = false) {
    using namespace std::chrono_literals;
    const std::size_t started = count_lines(program, "push-to-talk: recording started");
    const auto give_up = std::chrono::steady_clock::now() + kWorkDeadline;
    for (;;) {
        sh("xdotool keydown Control_L");
        if (poll_until(2s, [&] { return count_lines(program, "push-to-talk: recording started") > started; }))
            break;
        sh("xdotool keyup Control_L");
        if (std::chrono::steady_clock::now() >= give_up) break;
    }
    sh("paplay -d mic_feed " + wav);
    if (cancel) sh("xdotool key Escape");
    const std::size_t stopped = count_lines(program, "push-to-talk: recording stopped");
    sh("xdotool keyup Control_L");
    if (!cancel)
        poll_until(kWorkDeadline,
                   [&] { return count_lines(program, "push-to-talk: recording stopped") > stopped; });
}

}  // namespace q::testing
