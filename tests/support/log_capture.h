#pragma once
// A log sink for tests that check what a failure reported: keeps the error lines, drops the rest.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace q::testing {

struct ErrorLog : q::log::Sink {
    std::mutex mu;
    std::vector<std::string> errors;
    void line(bool is_error, std::string_view text) override {
        std::lock_guard lock(mu);
        if (is_error) errors.emplace_back(text);
    }
};

}  // namespace q::testing
