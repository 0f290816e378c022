/*
 * Builds the list of commands a page can call, each entry joining a name, the arguments it accepts
 * and a body that forwards to the settings, model, meeting, learning or shell code. Bodies read
 * their arguments by position, so an index such as the 1 in a.text(1) has to match the order of
 * the entry's own argument list. The group functions append to one table; the shell group also
 * gets the shared services its bodies need when they run later. The finished table then goes to
 * register_table, which has to happen before a window can send calls.
 */
#include "shell/command_table.h"

#include <memory>

#include "dictation/mic_test.h"
#include "formatting/format.h"
#include "learning/eval/evaluation.h"
#include "learning/eval/miners.h"
#include "learning/pass.h"
#include "learning/samples.h"
#include "meetings/processing.h"
#include "meetings/recorder.h"
#include "meetings/state.h"
#include "meetings/store.h"
#include "models/catalog.h"
#include "platform/opener.h"
#include "models/downloads.h"
#include "settings/promotions.h"
#include "settings/setters.h"
#include "settings/settings_file.h"
#include "settings/store.h"
#include "shell/desktop_session.h"
#include "shell/diagnostics.h"
#include "shell/update_commands.h"

namespace q::shell {

namespace {

using settings::ModelKindLookup;

// Turns a Status into a command's answer: success carries no data and becomes JSON null, while a
// failure keeps its error, which the bridge uses to reject the page's call.
Result<json::Value> null_or_error(const Status& s) {
    if (!s) return fail(s.error());
    return json::Value(nullptr);
}

// No handle, no arguments: the call's payload is never looked at.
CommandEntry plain(std::string name, std::function<Result<json::Value>()> fn) {
    // The callable moves into the entry and runs on later calls, after the function that added it
    // has returned, so it must own or copy what it uses and not refer to locals. The empty braces
    // are the argument list.
    return {std::move(name), {}, [fn = std::move(fn)](const std::string&, const Args&) { return fn(); }};
}

// Makes the entry for an on/off setting. The setter is a plain function pointer copied into the
// body, so it stays valid as long as the program runs. The page has to send the value under the
// name "enabled", whatever the command is called; flag(0) reads it as the first and only argument.
CommandEntry flag_setter(std::string name, Status (*setter)(bool)) {
    return {std::move(name), {{"enabled", ArgKind::flag}}, [setter](const std::string&, const Args& a) {
                return null_or_error(setter(a.flag(0)));
            }};
}

// Gives the settings setters a way to ask what kind of model an id names. An id the catalogue
// doesn't know yields nullopt and not an empty kind, so a setter can tell an unknown model from a
// known one.
ModelKindLookup catalog_kind_lookup() {
    return [](std::string_view id) -> std::optional<std::string> {
        auto model = models::find_catalog_model(id);
        if (!model) return std::nullopt;
        return model->kind;
    };
}

// Apart from get_preferences, each entry here answers null on success, so the answer doesn't carry
// the changed settings; a page that wants the stored state has to ask for get_preferences.
void add_settings_commands(CommandTable& t) {
    t.push_back(
        plain("get_preferences", [] { return settings::settings_to_value(settings::settings_snapshot()); }));
    t.push_back(flag_setter("set_actions_enabled", settings::set_actions_enabled));
    // The id is optional here but required by set_active_whisper_model, so a call can reach this
    // setter without naming a model.
    t.push_back({"set_active_formatter_model",
                 {{"id", ArgKind::optional_text}},
                 [](const std::string&, const Args& a) {
                     return null_or_error(
                         settings::set_active_formatter_model(a.optional_text(0), catalog_kind_lookup()));
                 }});
    t.push_back({"set_active_whisper_model", {{"id", ArgKind::text}}, [](const std::string&, const Args& a) {
                     return null_or_error(
                         settings::set_active_whisper_model(a.text(0), catalog_kind_lookup()));
                 }});
    t.push_back(
        {"set_app_mode_rules", {{"rules", ArgKind::app_rules}}, [](const std::string&, const Args& a) {
             return null_or_error(settings::set_app_mode_rules(a.app_rules(0)));
         }});
    t.push_back(flag_setter("set_auto_promote", settings::set_auto_promote));
    t.push_back(flag_setter("set_auto_update_check", settings::set_auto_update_check));
    t.push_back({"set_command_key",
                 {{"key", ArgKind::text, limits::kWordChars}},
                 [](const std::string&, const Args& a) {
                     return null_or_error(settings::set_command_key(a.text(0)));
                 }});
    t.push_back(
        {"set_correction_map", {{"pairs", ArgKind::correction_pairs}}, [](const std::string&, const Args& a) {
             return null_or_error(settings::set_correction_map(a.correction_pairs(0)));
         }});
    // The first limit bounds each term in characters, the second the number of terms: 2,000 terms
    // of 100 characters fit, while one term of 101 or a list of 2,001 is over. Swapping the two
    // would compile and silently change both limits.
    t.push_back({"set_custom_vocabulary",
                 {{"terms", ArgKind::text_list, limits::kTermChars, limits::kTerms}},
                 [](const std::string&, const Args& a) {
                     return null_or_error(settings::set_custom_vocabulary(a.text_list(0)));
                 }});
    t.push_back({"set_default_activity",
                 {{"activity", ArgKind::optional_text, limits::kActivityChars}},
                 [](const std::string&, const Args& a) {
                     return null_or_error(settings::set_default_activity(a.optional_text(0)));
                 }});
    t.push_back(flag_setter("set_history_enabled", settings::set_history_enabled));
    t.push_back(flag_setter("set_keep_meeting_audio", settings::set_keep_meeting_audio));
    t.push_back(flag_setter("set_keep_transcript_on_clipboard", settings::set_keep_transcript_on_clipboard));
    // Both values go to the setter in one call, so language and translation change together. The
    // flag is the second argument, hence index 1.
    t.push_back({"set_language",
                 {{"language", ArgKind::optional_text, limits::kLanguageChars}, {"translate", ArgKind::flag}},
                 [](const std::string&, const Args& a) {
                     return null_or_error(settings::set_language(a.optional_text(0), a.flag(1)));
                 }});
    t.push_back(flag_setter("set_learning_enabled", settings::set_learning_enabled));
    t.push_back(flag_setter("set_personalized_formatter", settings::set_personalized_formatter));
    t.push_back(flag_setter("set_verbatim_mode", settings::set_verbatim_mode));
    // The text is one side of a correction pair and so shares the limit of those pairs, 500
    // characters.
    t.push_back({"revert_promotion",
                 {{"from", ArgKind::text, limits::kCorrectionChars}},
                 [](const std::string&, const Args& a) {
                     return null_or_error(settings::revert_promotion(a.text(0)));
                 }});
}

// Bodies that need the services capture the shared pointer by value. The reference parameter ends
// with this call, but the copies keep the services alive for as long as the table's entries exist.
void add_shell_commands(CommandTable& t, const std::shared_ptr<const ShellServices>& s) {
    // Answering::now is written out because the false behind it is positional and can't be given
    // alone.
    t.push_back({"restart_app",
                 {},
                 [s](const std::string&, const Args&) { return restart_app(*s); },
                 Answering::now,
                 false});
    t.push_back({"complete_setup", {}, [s](const std::string&, const Args&) { return complete_setup(*s); }});
    t.push_back(plain("get_setup_state", [] { return get_setup_state(); }));
    t.push_back(plain("macos_permissions", [] { return macos_permissions(); }));
    // desktop_session returns a bare JSON value, which converts to a successful result, so this
    // call has no error answer.
    t.push_back(plain("desktop_session", [] { return desktop_session(); }));
    t.push_back(
        {"set_hide_from_screen_capture", {{"hidden", ArgKind::flag}}, [s](const std::string&, const Args& a) {
             return set_hide_from_screen_capture(*s, a.flag(0));
         }});
    t.push_back(plain("get_pending_update", [] { return get_pending_update(); }));
    // Slow reads (probes with time limits, a language-model request): the window's later calls go on meanwhile.
    t.push_back(plain("run_diagnostics", [] { return run_diagnostics(live_diagnostic_sources()); }));
    // back() is the run_diagnostics entry pushed just above. An entry inserted between the two
    // statements would get start_only in its place, and the window's later calls would wait for
    // the diagnostics to end.
    t.back().order = CallOrder::start_only;
    t.push_back({"check_for_update",
                 {},
                 [](const std::string&, const Args&) { return check_for_update(); },
                 Answering::async});
    // Takes only the restart function from the services, and reads it when the call runs, through
    // the captured pointer.
    t.push_back({"install_update",
                 {},
                 [s](const std::string&, const Args&) { return install_update(s->restart); },
                 Answering::async,
                 false});
}

void add_other_subsystems(CommandTable& t) {
    t.push_back(plain("start_mic_test", [] { return dictation::start_mic_test(); }));
    // Restyles a text and reports how that went. An outright error rejects the call; a text that
    // had to fall back still resolves, with the reason beside it, so the page must look at
    // "fallback" as well as "text".
    t.push_back({"reformat_text",
                 {{"raw", ArgKind::text, limits::kDictationChars},
                  {"activity", ArgKind::text, limits::kActivityChars}},
                 [](const std::string&, const Args& a) -> Result<json::Value> {
                     auto restyled = formatting::restyle_text(a.text(0), a.text(1));
                     if (!restyled) return fail(restyled.error());
                     // The page must not call the light clean-up that stood in for a failed style a restyle.
                     json::Value fallback = nullptr;
                     // Without a reason the answer is {"text": "...", "fallback": null}; with one,
                     // "fallback" is an object holding the style "light" and that reason.
                     if (restyled->fallback_reason) {
                         fallback = json::Value::object();
                         fallback["style"] = "light";
                         fallback["reason"] = *restyled->fallback_reason;
                     }
                     json::Value out = json::Value::object();
                     out["text"] = restyled->text;
                     // Set in both cases, so the page can test the key for null and needn't check
                     // whether it exists.
                     out["fallback"] = std::move(fallback);
                     return out;
                 }});
    // Applies to reformat_text, the last entry pushed, and must stay directly behind it. The
    // window's later calls may be answered before the restyle, so the page can't rely on answers
    // arriving in the order it asked.
    t.back().order = CallOrder::start_only;
    t.push_back(plain("list_catalog", [] { return models::list_catalog(); }));
    t.push_back(plain("list_installed", [] { return models::list_installed(); }));
    t.push_back(plain("get_active_models", [] { return models::get_active_models(); }));
    t.push_back(plain("recommended_tier", [] { return models::recommended_tier(); }));
    // Unlike the setters, the model calls aren't passed through null_or_error: what delete_model
    // returns, value or error, is the answer.
    t.push_back({"delete_model", {{"id", ArgKind::text}}, [](const std::string&, const Args& a) {
                     return models::delete_model(a.text(0));
                 }});
    t.push_back({"download_model", {{"id", ArgKind::text}}, [](const std::string&, const Args& a) {
                     return models::download_model(a.text(0));
                 }});
    t.push_back({"cancel_download", {{"id", ArgKind::text}}, [](const std::string&, const Args& a) {
                     return Result<json::Value>(models::cancel_download(a.text(0)));
                 }});
}

void add_learning_commands(CommandTable& t) {
    // The table only bounds the verdict's length, at 64 characters; it lists no accepted words.
    // The text may be absent and can be as long as a whole dictation.
    t.push_back({"label_sample",
                 {{"id", ArgKind::text},
                  {"verdict", ArgKind::text, limits::kWordChars},
                  {"text", ArgKind::optional_text, limits::kDictationChars}},
                 [](const std::string&, const Args& a) {
                     return null_or_error(learning::label_sample(a.text(0), a.text(1), a.optional_text(2)));
                 }});
    // The learning functions return their own types, so these entries convert them to JSON here;
    // the model and meeting entries need no such step.
    t.push_back(plain("list_samples", [] { return learning::samples_to_value(learning::list_samples()); }));
    t.push_back(plain("audio_stats", [] { return learning::audio_stats_to_value(learning::audio_stats()); }));
    t.push_back(plain("wipe_samples", [] { return null_or_error(learning::wipe_samples()); }));
    t.push_back(plain("mine_correction_pairs", [] { return learning::to_value(learning::mine_correction_pairs()); }));
    t.push_back(plain("mine_dictionary_suggestions",
                      [] { return learning::to_value(learning::mine_dictionary_suggestions()); }));
    t.push_back(plain("evaluate_correction_suggestions",
                      [] { return learning::to_value(learning::evaluate_correction_suggestions()); }));
    // The command's pass never recognises clips: only the scheduled pass tries vocabulary terms.
    t.push_back(plain("run_learning_pass", [] { return learning::to_value(learning::run_learning_pass(false)); }));
    t.push_back(plain("get_learning_log", [] { return learning::to_value(learning::get_learning_log()); }));
}

// Starting, stopping and cancelling take no id, so which recording is meant depends on state the
// meeting code keeps. Entries about one stored meeting name it by id.
void add_meeting_commands(CommandTable& t) {
    t.push_back(plain("start_meeting", [] { return meetings::start_meeting(); }));
    t.push_back(plain("stop_meeting", [] { return meetings::stop_meeting(); }));
    t.push_back(plain("cancel_meeting", [] { return meetings::cancel_meeting(); }));
    t.push_back({"delete_meeting", {{"id", ArgKind::text}}, [](const std::string&, const Args& a) {
                     return meetings::delete_meeting(a.text(0));
                 }});
    t.push_back({"get_meeting", {{"id", ArgKind::text}}, [](const std::string&, const Args& a) {
                     return meetings::get_meeting(a.text(0));
                 }});
    t.push_back(plain("get_meeting_state", [] { return Result<json::Value>(meetings::get_meeting_state()); }));
    t.push_back(plain("list_meetings", [] { return meetings::list_meetings(); }));
    t.push_back({"retry_meeting_summary", {{"id", ArgKind::text}}, [](const std::string&, const Args& a) {
                     return meetings::retry_meeting_summary(a.text(0));
                 }});
    // The kept audio of a meeting, shown in the file manager; the page names the meeting, never a path.
    t.push_back({"show_meeting_folder", {{"id", ArgKind::text}}, [](const std::string&, const Args& a) {
                     // The opener is handed over as a function, so the meeting code gets its way
                     // to show the folder from this table.
                     return meetings::show_meeting_folder(a.text(0), platform::open_url);
                 }});
}

}  // namespace

// Moves the services into one constant shared object, which outlives this function through the
// bodies that captured it. Commands are found by name alone, so a name must be unique across all
// five groups, not just within its own.
CommandTable command_table(ShellServices services) {
    auto shared = std::make_shared<const ShellServices>(std::move(services));
    CommandTable t;
    add_shell_commands(t, shared);
    add_settings_commands(t);
    add_other_subsystems(t);
    add_meeting_commands(t);
    add_learning_commands(t);
    return t;
}

// Takes ownership of the engine load and passes it into the live services, so the caller's
// function must stay callable after start-up code has returned.
void register_command_table(std::function<void()> load_engine) {
    register_table(command_table(live_shell_services(std::move(load_engine))));
}

}  // namespace q::shell
