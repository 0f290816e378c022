/*
 * Passes events to one process-wide sink; the pointer is loaded once, so test and call agree.
 */
#include "core/events.h"

#include <atomic>

namespace q::events {
namespace {
std::atomic<Sink*> g_sink{nullptr};
}

void set_sink(Sink* sink) { g_sink.store(sink); }

void emit(std::string_view name, const json::Value& payload) {
    if (Sink* s = g_sink.load()) s->emit(name, payload);
}

}  // namespace q::events
