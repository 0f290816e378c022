#pragma once
// Running script in a window's page of a probe program (support/probe.h) and reading its answer.
#include <chrono>
#include <string>
#include <string_view>

#include "../shell/child.h"
#include "core/json.h"
#include "support/poll.h"

namespace q::testing {

// The program and its pages get kWorkDeadline (support/poll.h) to finish what they were asked to do:
// starting, rendering, answering a row of calls (in ASan and UBSan a call with a megabyte of arguments takes
// a good part of a second, and a window's calls are answered one after another). How long eval waits for a
// page's answer: longer than any wait the script makes itself, so that the script's own deadline is what a
// slow answer reports.
inline constexpr std::chrono::seconds kAnswerDeadline = kWorkDeadline + std::chrono::seconds(30);

// One answer of the page: when it was written (ms since the program started) and its JSON value.
struct PageAnswer {
    long long at_ms = -1;
    json::Value value;
    std::string error;
};

// Runs `body` (the body of an async function; its lines are joined, so it holds no // comments) in the page
// of window `label`. The probe must time its eval replies.
class Page {
  public:
    explicit Page(Child& program) : program_(program) {}

    PageAnswer eval(const std::string& label, std::string body) {
        for (char& c : body) {
            if (c == '\n') c = ' ';
        }
        const std::string id = std::to_string(++next_);
        const std::string prefix = "probe: eval " + id + " ";
        program_.send("eval " + id + " " + label + " " + body);
        auto line = program_.wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; },
                                       kAnswerDeadline);
        if (!line) return {-1, nullptr, "no answer within " + std::to_string(kAnswerDeadline.count()) + " s"};
        // "MS ok JSON" or "MS err TEXT"; read by hand, as a regular expression recurses once per character of
        // a long answer.
        const std::string rest = line->substr(prefix.size());
        const std::size_t digits = rest.find_first_not_of("0123456789");
        const bool ok = digits != std::string::npos && rest.compare(digits, 4, " ok ") == 0;
        const bool err = digits != std::string::npos && rest.compare(digits, 5, " err ") == 0;
        if (digits == 0 || (!ok && !err)) return {-1, nullptr, "unreadable answer: " + rest.substr(0, 200)};
        const long long at = std::stoll(rest.substr(0, digits));
        if (err) return {at, nullptr, rest.substr(digits + 5)};
        auto value = json::parse_strict(std::string_view(rest).substr(digits + 4));
        if (!value) return {at, nullptr, value.error()};
        return {at, std::move(*value), ""};
    }

  private:
    Child& program_;
    int next_ = 0;
};

}  // namespace q::testing
