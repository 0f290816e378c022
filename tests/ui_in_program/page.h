#pragma once
// Running script in a window's page of a probe program (support/probe.h) and reading its answer.
#include <chrono>
#include <regex>
#include <string>

#include "../shell/child.h"
#include "core/json.h"

namespace q::testing {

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
        using namespace std::chrono_literals;
        for (char& c : body) {
            if (c == '\n') c = ' ';
        }
        const std::string id = std::to_string(++next_);
        const std::string prefix = "probe: eval " + id + " ";
        program_.send("eval " + id + " " + label + " " + body);
        auto line = program_.wait_line([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 20s);
        if (!line) return {-1, nullptr, "no answer within 20 s"};
        static const std::regex re(R"((\d+) (ok|err) (.*))");
        std::smatch m;
        const std::string rest = line->substr(prefix.size());
        if (!std::regex_match(rest, m, re)) return {-1, nullptr, "unreadable answer: " + rest};
        if (m[2] == "err") return {std::stoll(m[1]), nullptr, m[3]};
        auto value = json::parse_strict(m[3].str());
        if (!value) return {std::stoll(m[1]), nullptr, value.error()};
        return {std::stoll(m[1]), std::move(*value), ""};
    }

  private:
    Child& program_;
    int next_ = 0;
};

}  // namespace q::testing
