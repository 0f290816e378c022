#pragma once
// A log sink for tests that check what was reported: the error lines and the other lines apart.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace q::testing {

struct ErrorLog : q::log::Sink {
    std::mutex mu;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    void line(bool is_error, std::string_view text) override {
        std::lock_guard lock(mu);
        (is_error ? errors : infos).emplace_back(text);
    }
};

}  // namespace q::testing
