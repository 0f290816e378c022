#pragma once
// Events to the front end ("recording-state", "engine-state", "mic-level", ...). Subsystems emit from any
// thread; the shell installs the sink that forwards to every window. Without a sink events are dropped, and
// tests install their own sink to collect them.
#include <string>
#include <string_view>

#include "core/json.h"

namespace q::events {

struct Sink {
    virtual ~Sink() = default;
    virtual void emit(std::string_view name, const json::Value& payload) = 0;
};

void set_sink(Sink* sink);  // nullptr drops events again
void emit(std::string_view name, const json::Value& payload);

}  // namespace q::events
