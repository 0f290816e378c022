#pragma once
// run_diagnostics: what the diagnostics view shows and copies into its report. It changes nothing and cannot
// fail; every source has a fallback (no microphone: null, a server that does not answer: false).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "formatting/servers.h"

namespace q::shell {

// Where each answer comes from; tests give their own.
struct DiagnosticSources {
    std::function<std::optional<std::string>()> mic_device;  // the default input device's name
    std::function<bool()> whisper_loaded;
    std::function<std::string()> sidecar_plan;  // "none", "single" or "dual"
    // Whether this run's fast (or quality) server answers its health check in time.
    std::function<bool(formatting::LlmServer server, std::uint64_t seconds)> server_ready;
    std::function<bool()> dictation_enabled;
    std::function<bool()> dictation_paused;
    std::function<bool()> wayland_session;
    std::string app_version;
};

DiagnosticSources live_diagnostic_sources();

// The keys in the order the view lists them; the settings values from one snapshot taken first.
json::Value run_diagnostics(const DiagnosticSources& sources);

}  // namespace q::shell
