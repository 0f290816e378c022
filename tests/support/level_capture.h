#pragma once
// An event sink for tests of the microphone test: keeps the "mic-level" payloads, drops every other event.
#include <mutex>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "core/json.h"

namespace q::testing {

struct LevelCapture : q::events::Sink {
    std::mutex mu;
    std::vector<q::json::Value> levels;
    void emit(std::string_view name, const q::json::Value& payload) override {
        if (name != "mic-level") return;
        std::lock_guard lock(mu);
        levels.push_back(payload);
    }
    std::vector<q::json::Value> snapshot() {
        std::lock_guard lock(mu);
        return levels;
    }
    // The final payload, the one marked done, has arrived.
    bool done() {
        std::lock_guard lock(mu);
        return !levels.empty() && levels.back()["done"] == true;
    }
};

}  // namespace q::testing
