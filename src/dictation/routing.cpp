/*
 * Picks the polish mode for a dictation by trying a fixed chain of sources and returning at the
 * first that yields one, then decides whether the finished text needs a closing space.
 * resolve_activity works from one settings snapshot, so its steps agree with each other even if
 * the settings change meanwhile. Words from rules and from the default activity go through
 * parse_polish_mode, where an unknown word means no decision and the chain moves on.
 */
#include "dictation/routing.h"

#include <algorithm>

#include "core/env.h"
#include "core/text.h"
#include "formatting/profiles.h"
#include "settings/store.h"

namespace q::dictation {
namespace {

// Each table names the Windows program first and the same application's Linux programs after it.
constexpr std::string_view kRawPrograms[] = {
    "wt.exe",
    "cmd.exe",
    "code.exe",
    "pwsh.exe",
    "devenv.exe",
    "idea64.exe",
    "conhost.exe",
    "alacritty.exe",
    "powershell.exe",
    "wezterm-gui.exe",
    "sublime_text.exe",
    "code - insiders.exe",
    "windowsterminal.exe",
    // Linux: terminals, shells and the same editors.
    "xterm",
    "gnome-terminal-server",
    "gnome-terminal",
    "konsole",
    "alacritty",
    "kitty",
    "wezterm",
    "wezterm-gui",
    "foot",
    "tilix",
    "xfce4-terminal",
    "pwsh",
    "code",
    "code-insiders",
    "idea",
    "idea.sh",
    "sublime_text",
};

constexpr std::string_view kMailPrograms[] = {"outlook.exe", "thunderbird", "thunderbird-bin", "evolution"};

constexpr std::string_view kMailTitleWords[] = {"gmail", "outlook",     "compose",  "- mail",
                                                "inbox", "proton mail", "fastmail", "webmail"};

bool contains(std::span<const std::string_view> list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Light is also the answer if "email" names no profile.
PolishMode mail_mode(const settings::Settings& s) {
    if (s.activeFormatter) {
        if (auto email = parse_polish_mode("email")) return *email;
    }
    return {formatting::PolishKind::light, {}};
}

// A rule names a program as the user typed it; on Linux program names have no ".exe", so a trailing one is
// ignored on both sides ("Code.exe" and "code" are the same program).
std::string program_key(std::string_view name) {
    std::string key = text::ascii_lower(name);
    if (key.ends_with(".exe")) key.resize(key.size() - 4);
    return key;
}

}  // namespace

std::span<const std::string_view> raw_programs() {
    return kRawPrograms;
}
std::span<const std::string_view> mail_programs() {
    return kMailPrograms;
}
std::span<const std::string_view> mail_title_words() {
    return kMailTitleWords;
}

std::optional<PolishMode> parse_polish_mode(std::string_view text) {
    const std::string word = text::ascii_lower(text::trim(text));
    if (word == "structured" || word == "llm") return PolishMode{formatting::PolishKind::structured, {}};
    if (word == "light") return PolishMode{formatting::PolishKind::light, {}};
    if (word == "raw") return PolishMode{formatting::PolishKind::raw, {}};
    // The lookup gets the original text, not the trimmed word. The profile's own name is stored,
    // so the alias "clinical-note" comes back as "medical-note".
    if (const auto* profile = formatting::activity_profile_by_name(text)) {
        return PolishMode{formatting::PolishKind::activity, std::string(profile->name)};
    }
    return std::nullopt;
}

PolishMode resolve_activity(const std::optional<std::string>& program,
                            const std::optional<std::string>& title) {
    // Read before the switch and the rules although it ranks below them: an unknown value is
    // logged during this call, and that warning is wanted even when a rule decides. A value that
    // is not valid UTF-8 counts as unset.
    std::optional<PolishMode> env_mode;
    if (auto raw = env::raw("QUILLOMAT_POLISH_MODE"); raw && text::is_valid_utf8(*raw)) {
        env_mode = formatting::polish_mode_from_env();
    }
    const settings::Settings s = settings::settings_snapshot();
    if (s.verbatimMode) return {formatting::PolishKind::light, {}};
    if (program && !s.appModeRules.empty()) {
        const std::string wanted = program_key(*program);
        for (const auto& rule : s.appModeRules) {
            if (program_key(rule.exe) != wanted) continue;
            if (auto mode = parse_polish_mode(rule.activity)) return *mode;
            // The first rule for the program ends the search even if its activity does not parse;
            // later rules for the same program are not tried.
            break;
        }
    }
    if (env_mode) return *env_mode;
    if (s.defaultActivity) {
        if (auto mode = parse_polish_mode(*s.defaultActivity)) return *mode;
    }
    const std::string name = program ? text::ascii_lower(*program) : std::string();
    const std::string heading = title ? text::ascii_lower(*title) : std::string();
    // Unlike the rules, the tables are matched with any ".exe" kept, which is why both "code.exe"
    // and "code" are listed. A missing program becomes an empty name, which is in neither table.
    if (contains(kRawPrograms, name)) return {formatting::PolishKind::raw, {}};
    if (contains(kMailPrograms, name)) return mail_mode(s);
    for (std::string_view word : kMailTitleWords) {
        if (heading.find(word) != std::string::npos) return mail_mode(s);
    }
    return {formatting::PolishKind::light, {}};
}

std::string with_trailing_space(std::string_view formatted, const PolishMode& mode) {
    std::string out(formatted);
    if (mode.kind == formatting::PolishKind::raw || out.empty()) return out;
    // Decoded to code points because white space such as U+00A0 takes several bytes, and the last
    // byte alone would not show it.
    const std::u32string chars = text::to_u32(out);
    if (!chars.empty() && text::is_white_space(chars.back())) return out;
    out.push_back(' ');
    return out;
}

}  // namespace q::dictation
