/*
 * Builds the JSON answer of the diagnostics view from a snapshot of the stored settings and a set
 * of callable sources. live_diagnostic_sources ties the callables to the running program;
 * run_diagnostics calls them one after another and then writes the fifteen keys. A source that is
 * not set gives its fallback instead of being called.
 */
#include "shell/diagnostics.h"

#include "app/config.h"
#include "dictation/engine.h"
#include "formatting/servers.h"
#include "platform/audio_name.h"
#include "settings/store.h"
#include "shell/desktop_session.h"
#include "shell/flags.h"

namespace q::shell {

namespace {

// The limit handed to each of the two probes, so with both servers silent the waits can add up to
// about two seconds.
constexpr std::uint64_t kProbeSeconds = 1;

// Absent text becomes an explicit null, so the key is still there for the reader.
json::Value optional_text(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
}

}  // namespace

DiagnosticSources live_diagnostic_sources() {
    DiagnosticSources s;
    s.mic_device = [] { return platform::audio::default_input_name(); };
    s.whisper_loaded = [] { return dictation::speech_engine_loaded(); };
    s.sidecar_plan = [] { return formatting::formatter_sidecar_plan(); };
    s.server_ready = [](formatting::LlmServer server, std::uint64_t seconds) {
        return formatting::wait_server_ready(server, seconds);
    };
    // The engine load marks dictation enabled in the speech subsystem; the shell's start-up hook may mark its
    // own flag instead. Either means dictation was enabled.
    s.dictation_enabled = [] { return dictation::dictation_enabled() || dictation_enabled_flag().load(); };
    s.dictation_paused = [] { return dictation_paused_flag().load(); };
    s.wayland_session = [] { return wayland_session(); };
    // The version is copied here once, while the lambdas above ask again on each run.
    s.app_version = app::app_config().version;
    return s;
}

json::Value run_diagnostics(const DiagnosticSources& sources) {
    // A copy: a setting changed while the probes wait cannot mix old and new values in one answer.
    const settings::Settings snapshot = settings::settings_snapshot();
    // Calling an empty std::function throws, so each source is tested before it is called.
    std::optional<std::string> mic = sources.mic_device ? sources.mic_device() : std::nullopt;
    bool loaded = sources.whisper_loaded && sources.whisper_loaded();
    std::string plan = sources.sidecar_plan ? sources.sidecar_plan() : "none";
    // One after the other: the second probe starts when the first has finished.
    bool fast = sources.server_ready && sources.server_ready(formatting::LlmServer::fast, kProbeSeconds);
    bool quality =
        sources.server_ready && sources.server_ready(formatting::LlmServer::quality, kProbeSeconds);
    bool enabled = sources.dictation_enabled && sources.dictation_enabled();
    bool paused = sources.dictation_paused && sources.dictation_paused();
    bool wayland = sources.wayland_session && sources.wayland_session();

    json::Value out = json::Value::object();
    out["micDevice"] = optional_text(mic);
    out["whisperLoaded"] = loaded;
    out["activeWhisper"] = optional_text(snapshot.activeWhisper);
    out["formatterExpected"] = plan;
    out["formatterFast"] = fast;
    out["formatterQuality"] = quality;
    // This key and the next are constants; no source is asked for them.
    out["isMacos"] = false;
    out["macosAccessibility"] = true;
    out["dictationEnabled"] = enabled;
    out["dictationPaused"] = paused;
    out["learningEnabled"] = snapshot.learningEnabled;
    out["historyEnabled"] = snapshot.historyEnabled;
    out["keepTranscriptOnClipboard"] = snapshot.keepTranscriptOnClipboard;
    out["appVersion"] = sources.app_version;
    out["displaySession"] = wayland ? "wayland" : "x11";
    return out;
}

}  // namespace q::shell
