#pragma once
// A paste target for the desktop tests: the GTK text field of tests/road/text_field.cpp in a process of its own.
#include <chrono>
#include <string>
#include <vector>

#include "../shell/child.h"
#include "core/json.h"
#include "support/poll.h"
#include "support/sh.h"

namespace q::testing {

class Field {
  public:
    // `args` go to the field after its program (text_field.cpp lists them).
    explicit Field(const std::string& program, std::vector<std::string> args = {})
        : child_(command(program, std::move(args)), {}) {
        using namespace std::chrono_literals;
        auto ready = child_.wait_line([](const std::string& l) { return l.rfind("field: ready ", 0) == 0; },
                                      kWorkDeadline);
        if (ready) window_ = ready->substr(std::string("field: ready ").size());
    }
    bool ok() const { return !window_.empty(); }
    unsigned long window() const { return std::stoul(window_); }
    void focus() { sh("xdotool windowactivate --sync " + window_ + " 2>/dev/null"); }
    // The field in focus, as a user clicks into it before speaking; false if the window manager never gives it.
    bool take_focus() {
        focus();
        return poll_until(kWorkDeadline, [&] { return focused(); });
    }
    bool focused() {
        std::string active = sh("xdotool getactivewindow 2>/dev/null");
        while (!active.empty() && active.back() == '\n') active.pop_back();
        return active == window_;
    }
    // The field's text as it last reported it.
    std::string text() {
        std::string last;
        for (const auto& l : child_.lines()) {
            if (l.rfind("field: text ", 0) == 0) last = json::parse_strict(l.substr(12)).value().get<std::string>();
        }
        return last;
    }
    bool wait_text(const std::string& want, std::chrono::milliseconds limit = kWorkDeadline) {
        return poll_until(limit, [&] { return text() == want; });
    }

  private:
    static std::vector<std::string> command(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        return args;
    }

    Child child_;
    std::string window_;
};

}  // namespace q::testing
