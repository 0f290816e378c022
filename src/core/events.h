#pragma once
// Events to the front end ("recording-state", "engine-state", "mic-level", ...). Subsystems emit from any
// thread; the shell installs the sink that forwards to every window. Without a sink events are dropped, and
// tests install their own sink to collect them.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

namespace q::events {

struct Sink {
    virtual ~Sink() = default;
    virtual void emit(std::string_view name, const json::Value& payload) = 0;
};

// Every event the back end sends. Pages may follow them but never send them themselves, so a page cannot make
// the other window believe something the back end did not say. A new back-end event is added here.
inline constexpr std::array<std::string_view, 7> kBackEndEvents{
    "engine-state",  "meeting-state",   "mic-level",        "model-download",
    "model-problem", "recording-state", "update-available",
};

inline bool is_back_end_event(std::string_view name) {
    return std::find(kBackEndEvents.begin(), kBackEndEvents.end(), name) != kBackEndEvents.end();
}

void set_sink(Sink* sink);  // nullptr drops events again
void emit(std::string_view name, const json::Value& payload);

}  // namespace q::events
