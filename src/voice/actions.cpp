/*
 * Turns recorded samples or a command's text into an action and shows its progress.
 * run_command_transcription transcribes and corrects the samples and passes the text to
 * run_voice_command, which parses it into an Intent and picks a handler by action name. Opening,
 * launching, pasting and logging the action go through the functions in VoiceServices, so a caller
 * can replace them; state messages go straight to the dictation code. After "acting", a command
 * ends with one closing state: action-done, action-none or action-error.
 */
#include "voice/actions.h"

#include <thread>

#include "core/format.h"
#include "core/log.h"
#include "core/text.h"
#include "dictation/paste.h"
#include "dictation/recognition.h"
#include "dictation/recording_state.h"
#include "formatting/corrections.h"
#include "platform/opener.h"
#include "settings/store.h"
#include "voice/actions_log.h"
#include "voice/sites.h"

namespace q::voice {

namespace {

// The view points into the optional's own string, so the intent must outlive it.
std::string_view value_or_empty(const std::optional<std::string>& v) { return v ? std::string_view(*v) : ""; }

// The common end of the site and web handlers. `message` is shown only once the address has
// opened; the outcome logged names just the host, not the whole address.
void open_in_browser(const VoiceServices& s, const Intent& intent, const std::string& address,
                     std::string_view message) {
    auto opened = s.open_url(address);
    if (!opened) {
        log::error("open_url failed: {}", opened.error());
        s.log_action(intent, "open failed");
        emit_action_state("action-error", "Couldn't open the browser");
        return;
    }
    const std::string host = address_host(address);
    s.log_action(intent, host.empty() ? std::string("opened a page") : q::format("opened {}", host));
    emit_action_state("action-done", message);
}

void open_site_home(const VoiceServices& s, const Intent& intent) {
    const std::string_view site = value_or_empty(intent.site);
    open_in_browser(s, intent, site_home_url(site), q::format("Opening {}…", site));
}

// Without a query this opens the home page. It calls open_site_home rather than open_site, which
// itself leads here.
void search_site(const VoiceServices& s, const Intent& intent) {
    if (!intent.query || intent.query->empty()) return open_site_home(s, intent);
    const std::string_view site = value_or_empty(intent.site);
    open_in_browser(s, intent, site_search_url(site, *intent.query),
                    q::format("Searching {} for “{}”…", site, *intent.query));
}

void open_site(const VoiceServices& s, const Intent& intent) {
    // A query of blanks counts as none. The trimmed text serves only this test; search_site gets
    // the query as it was.
    if (intent.query && !text::trim(*intent.query).empty()) return search_site(s, intent);
    open_site_home(s, intent);
}

void search_web(const VoiceServices& s, const Intent& intent) {
    const std::string_view query = value_or_empty(intent.query);
    open_in_browser(s, intent, web_search_url(query), q::format("Searching the web for “{}”…", query));
}

void open_app(const VoiceServices& s, const Intent& intent) {
    const std::string_view app = value_or_empty(intent.app);
    // The user's list is read only when the allow-list misses, through its own snapshot.
    auto target = resolve_app(app, {});
    // The first hit wins, so a user's entry cannot replace a built-in app of the same name.
    if (!target) target = resolve_app(app, s.custom_apps());
    if (!target) {
        s.log_action(intent, "app not in allowlist");
        emit_action_state("action-none", q::format("I don't know “{}” — add it in settings", app));
        return;
    }
    auto started = s.launch(*target);
    if (!started) {
        log::error("app launch failed: {}", started.error());
        s.log_action(intent, "launch failed");
        emit_action_state("action-error", q::format("Couldn't open {}", app));
        return;
    }
    // The log takes the name that launch returned, the message the one from the intent.
    s.log_action(intent, q::format("launched {}", *started));
    emit_action_state("action-done", q::format("Opening {}…", app));
}

void insert_text(const VoiceServices& s, const Intent& intent, std::atomic<bool>& injecting) {
    if (!intent.text || intent.text->empty()) {
        emit_action_state("action-none", "Nothing to type");
        return;
    }
    // The result has two layers: an error means the paste failed, while the bool inside only picks
    // the wording of the log. Test the result itself for success, not the bool.
    auto on_clipboard = s.paste(*intent.text, injecting);
    if (!on_clipboard) {
        // Nothing reached the clipboard, so nothing was typed: saying "Typed" would be untrue.
        log::error("command paste failed: {}", on_clipboard.error());
        s.log_action(intent, "paste failed");
        emit_action_state("action-error", dictation::kClipboardFailedMessage);
        return;
    }
    s.log_action(intent, *on_clipboard ? "typed (on clipboard)" : "typed");
    emit_action_state("action-done", q::format("Typed “{}”", *intent.text));
}

}  // namespace

// The lambdas capture nothing, so the struct can be copied and kept freely. custom_apps takes a
// new settings snapshot at each call.
VoiceServices default_voice_services() {
    VoiceServices s;
    s.transcribe = [](std::vector<float> samples, std::uint32_t rate) {
        return dictation::transcribe_with_timeout(std::move(samples), rate);
    };
    s.correct = [](std::string_view text) { return formatting::apply_correction_map(text); };
    s.parse_intent = [](std::string_view command) { return parse_intent(command); };
    // A refused address comes back as an ordinary failure, so open_in_browser reports it like a
    // browser that did not start.
    s.open_url = [](const std::string& address) -> Status {
        if (!is_web_address(address)) return fail("refused to open a non-web address");
        return platform::open_url(address);
    };
    s.launch = [](const LaunchTarget& target) { return launch_app(target); };
    s.paste = [](std::string_view text, std::atomic<bool>& injecting) -> Result<bool> {
        auto pasted = dictation::paste_text(text, injecting);
        if (!pasted) return fail(pasted.error());
        return pasted->on_clipboard;
    };
    s.custom_apps = [] { return settings::settings_snapshot().customApps; };
    s.log_action = [](const Intent& intent, std::string_view outcome) { log_action(intent, outcome); };
    return s;
}

void emit_action_state(std::string_view state, std::string_view text) {
    dictation::emit_recording_text(state, text);
}

// Blocks the calling thread for the whole delay. The flag is read after the sleep, so a recording
// that has ended by then does not show "command".
void enter_command_state(std::atomic<bool>& command_recording, std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    if (command_recording.load()) dictation::emit_recording_state("command");
}

// A failed transcription or silence ends here with a recording state, before any action state is
// sent.
void run_command_transcription(std::vector<float> samples, std::uint32_t rate, std::atomic<bool>& injecting,
                               const VoiceServices& services) {
    auto heard = services.transcribe(std::move(samples), rate);
    if (!heard) {
        log::error("command transcription failed: {}", heard.error());
        dictation::emit_recording_error(heard.error());
        return;
    }
    if (text::trim(*heard).empty()) {
        log::info("command: no speech detected");
        dictation::emit_recording_state("idle");
        return;
    }
    // Corrections come before parsing, so the parser sees the corrected words. What `correct`
    // returns lives until this call ends, so run_voice_command must not keep its view any longer.
    run_voice_command(services.correct(*heard), injecting, services);
}

void run_voice_command(std::string_view command, std::atomic<bool>& injecting, const VoiceServices& services) {
    // Sent before parsing, so the command is shown while it is being worked out and even if
    // parsing fails.
    emit_action_state("acting", command);
    auto intent = services.parse_intent(command);
    if (!intent) {
        log::error("command parse failed: {}", intent.error());
        emit_action_state("action-error", "Couldn't understand that command");
        return;
    }
    // Names must match exactly. Any other action falls through to the last two lines, so a new one
    // needs its branch above them.
    const std::string& action = intent->action;
    if (action == "open_app") return open_app(services, *intent);
    if (action == "open_site") return open_site(services, *intent);
    if (action == "search_site") return search_site(services, *intent);
    if (action == "search_web") return search_web(services, *intent);
    if (action == "insert_text") return insert_text(services, *intent, injecting);
    if (action == "compose_email") {
        services.log_action(*intent, "not yet supported");
        emit_action_state("action-none", "Email commands are coming next");
        return;
    }
    services.log_action(*intent, "none");
    emit_action_state("action-none", "Didn't catch a command — try “search YouTube for…”");
}

}  // namespace q::voice
