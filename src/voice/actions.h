#pragma once
// One voice command from the captured audio to its final overlay state: recognition, the correction map, the
// intent, then exactly one action (a web page, a program, a paste, or a polite refusal), one actions-log line
// and one final "recording-state" event.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/settings.h"
#include "voice/apps.h"
#include "voice/intent.h"

namespace q::voice {

// Everything a command reaches outside this folder; tests replace members, the program uses the defaults.
struct VoiceServices {
    std::function<Result<std::string>(std::vector<float>, std::uint32_t)> transcribe;
    std::function<std::string(std::string_view)> correct;
    std::function<Result<Intent>(std::string_view)> parse_intent;
    std::function<Status(const std::string&)> open_url;
    std::function<Result<std::string>(const LaunchTarget&)> launch;
    // Whether the text was left on the clipboard, or why it could not be put there.
    std::function<Result<bool>(std::string_view, std::atomic<bool>&)> paste;
    std::function<std::vector<settings::CustomApp>()> custom_apps;
    std::function<void(const Intent&, std::string_view)> log_action;
};
VoiceServices default_voice_services();

// "recording-state" {"state", "text"}.
void emit_action_state(std::string_view state, std::string_view text);

// Shows command mode once the key has been held for `delay`, unless the recording has ended by then.
void enter_command_state(std::atomic<bool>& command_recording,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(350));

void run_command_transcription(std::vector<float> samples, std::uint32_t rate, std::atomic<bool>& injecting,
                               const VoiceServices& services = default_voice_services());

void run_voice_command(std::string_view command, std::atomic<bool>& injecting,
                       const VoiceServices& services = default_voice_services());

}  // namespace q::voice
