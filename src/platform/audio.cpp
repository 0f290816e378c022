/*
 * Names sample formats and hands out the audio host in use.
 */
#include "platform/audio.h"

#include <array>
#include <atomic>

namespace q::platform::audio {
namespace {
std::atomic<Host*> g_host{nullptr};
}

std::string_view format_name(SampleFormat format) {
    // Indexed by the enum's value, so the order must follow SampleFormat: F32 is 10. at() throws
    // beyond the end.
    static constexpr std::array<std::string_view, 15> names = {"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
                                                               "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
    return names.at(static_cast<std::size_t>(format));
}

Host& host() {
    Host* h = g_host.load();
    return h ? *h : system_host();
}

void set_host(Host* replacement) { g_host.store(replacement); }

}  // namespace q::platform::audio
