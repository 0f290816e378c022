#pragma once
// The actions log: one JSON line per voice command that got as far as an intent, kept to its newest lines.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "voice/intent.h"

namespace q::voice {

inline constexpr std::size_t kActionsLogLimit = 500;
inline constexpr std::string_view kActionsLogName = "actions-log.jsonl";

// {"ts", "action", "site", "app", "outcome"}, an absent site or app as null.
json::Value action_log_entry(const Intent& intent, std::string_view outcome, std::uint64_t ts);

// Appends the entry (the folder is not created) and cuts the file back to its newest `limit` lines. Every
// failure is swallowed. Calls are serialised across the process so two commands never lose each other's line.
void append_action_log(const std::filesystem::path& file, const Intent& intent, std::string_view outcome,
                       std::size_t limit = kActionsLogLimit);

// The same, in the per-user data folder; nothing is written when there is none.
void log_action(const Intent& intent, std::string_view outcome);

}  // namespace q::voice
