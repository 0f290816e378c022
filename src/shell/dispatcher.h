#pragma once
// The program's own commands: each name with its arguments (key and kind, in extraction order) and its body.
// Arguments are taken out of the call and checked before the body runs, so a malformed call changes nothing
// and is rejected with a text that names the argument, the command and what was wrong. Every command takes a
// JSON object of arguments; anything else (another JSON value, raw bytes) is refused whole, even by a command
// that reads no argument.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "settings/settings.h"
#include "shell/call_limits.h"
#include "shell/commands.h"

namespace q::shell {

enum class ArgKind { text, optional_text, flag, text_list, app_rules, correction_pairs };

// The bounds apply to texts (each element's for a text list) and to a text list's length; app rules and
// correction pairs have bounds of their own (shell/call_limits.h).
struct ArgSpec {
    std::string key;
    ArgKind kind;
    std::size_t max_chars = limits::kIdChars;
    std::size_t max_items = limits::kTerms;
};

using ArgValue = std::variant<std::string, std::optional<std::string>, bool, std::vector<std::string>,
                              std::vector<settings::AppRule>, std::vector<settings::CorrectionPair>>;

// The arguments of one call, in the order of the command's specs.
struct Args {
    std::vector<ArgValue> values;
    const std::string& text(std::size_t i) const { return std::get<std::string>(values.at(i)); }
    const std::optional<std::string>& optional_text(std::size_t i) const {
        return std::get<std::optional<std::string>>(values.at(i));
    }
    bool flag(std::size_t i) const { return std::get<bool>(values.at(i)); }
    const std::vector<std::string>& text_list(std::size_t i) const {
        return std::get<std::vector<std::string>>(values.at(i));
    }
    const std::vector<settings::AppRule>& app_rules(std::size_t i) const {
        return std::get<std::vector<settings::AppRule>>(values.at(i));
    }
    const std::vector<settings::CorrectionPair>& correction_pairs(std::size_t i) const {
        return std::get<std::vector<settings::CorrectionPair>>(values.at(i));
    }
};

// What a command does once its arguments are read. `window` is the calling window's label (the handle).
using Body = std::function<Result<json::Value>(const std::string& window, const Args& args)>;

enum class Answering {
    now,    // the body runs inside the call and its result answers it
    async,  // the body runs as its own task, off the thread that delivered the call
};

struct CommandEntry {
    std::string name;
    std::vector<ArgSpec> args;
    Body body;
    Answering answering = Answering::now;
    // False for the bodies that restart the program: the call stays pending unless the body fails.
    bool answers_success = true;
    CallOrder order = CallOrder::whole_call;
};

using CommandTable = std::vector<CommandEntry>;

// How a call ends: a value resolves it, an error text rejects it.
using Answer = std::function<void(const Result<json::Value>& outcome)>;

// One argument read from the call's payload (nothing: raw bytes). The error is the reason alone.
Result<ArgValue> read_argument(std::string_view command, const std::optional<json::Value>& payload,
                               const ArgSpec& spec);
// Every argument in order; the first failure gives the full rejection text.
Result<Args> read_arguments(const CommandEntry& entry, const std::optional<json::Value>& payload);

// Runs the entry for the call: reads the arguments, then the body, and answers once (not at all for a
// restarting command that succeeds). An async entry returns before its body ends.
void run_command(const CommandEntry& entry, const CommandCall& call, Answer answer);

// False, with nothing answered, when no entry has exactly this name.
bool invoke_handler(const CommandTable& table, const CommandCall& call, Answer answer);

const CommandEntry* find_entry(const CommandTable& table, std::string_view name);

// Registers every entry with the shell's command bridge.
void register_table(const CommandTable& table);

}  // namespace q::shell
