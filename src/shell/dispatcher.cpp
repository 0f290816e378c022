/*
 * Turns a named call with a JSON payload into checked arguments, runs the command's body with them
 * and passes on the result or the error. Calls arrive through the handlers that register_table
 * installs or through invoke_handler, which searches a given table; both end in run_command. The
 * arguments are read in the order of their specs, and the body runs only when all of them were
 * read. An error travels up as text and gets the key and the command put in front on the way. No
 * state is kept between calls.
 */
#include "shell/dispatcher.h"

#include <memory>
#include <thread>

#include "core/format.h"
#include "settings/records.h"

namespace q::shell {

namespace {

// For 12 given to a flag this reads: invalid type: integer 12, expected a boolean, with the number
// in backquotes.
std::string wrong_type(const json::Value& v, std::string_view wanted) {
    return q::format("invalid type: {}, expected {}", json::describe(v), wanted);
}

std::string too_many(std::size_t count, std::size_t max_items) {
    return q::format("too many elements (at most {}): {}", max_items, count);
}

// A text field of a list's element (counted from 0) against its bound; the reason names both.
Status check_field(std::size_t index, const char* name, const std::string& value, std::size_t max_chars) {
    // An empty Status means success. The reason counts from 1, so index 0 is reported as element
    // 1.
    if (!limits::over(value, max_chars)) return {};
    return fail(q::format("element {}: `{}` {}", index + 1, name, limits::too_long(value, max_chars)));
}

// Shared by the two record kinds, which differ in their reader and their bound. The first element
// that cannot be read fails the whole list, and its reason is passed on without a position.
template <typename Record>
Result<std::vector<Record>> read_records(const json::Value& v, Result<Record> (*read)(const json::Value&),
                                         std::size_t max_items) {
    if (!v.is_array()) return fail(wrong_type(v, "a sequence"));
    // Checked before reserve and before an element is read, so an oversized list costs neither
    // memory nor parsing.
    if (v.size() > max_items) return fail(too_many(v.size(), max_items));
    std::vector<Record> out;
    out.reserve(v.size());
    for (const json::Value& element : v) {
        auto record = read(element);
        if (!record) return fail(record.error());
        out.push_back(std::move(*record));
    }
    return out;
}

Result<std::string> read_text(const json::Value& v, std::size_t max_chars) {
    if (!v.is_string()) return fail(wrong_type(v, "a string"));
    // A reference into the JSON value: the length is checked first, and only a text within its
    // bound is copied, on return.
    const std::string& text = v.get_ref<const std::string&>();
    if (limits::over(text, max_chars)) return fail(limits::too_long(text, max_chars));
    return text;
}

Result<ArgValue> read_value(const json::Value& v, const ArgSpec& spec) {
    switch (spec.kind) {
        case ArgKind::text: {
            auto text = read_text(v, spec.max_chars);
            if (!text) return fail(text.error());
            return ArgValue(std::move(*text));
        }
        case ArgKind::optional_text: {
            // Null is a value for this kind alone; the other kinds refuse it as a wrong type.
            if (v.is_null()) return ArgValue(std::optional<std::string>());
            auto text = read_text(v, spec.max_chars);
            if (!text) return fail(text.error());
            // The optional is spelled out because Args::optional_text asks the variant for exactly
            // that type; a plain string stored here would make it throw.
            return ArgValue(std::optional<std::string>(std::move(*text)));
        }
        case ArgKind::flag:
            if (!v.is_boolean()) return fail(wrong_type(v, "a boolean"));
            return ArgValue(v.get<bool>());
        case ArgKind::text_list: {
            if (!v.is_array()) return fail(wrong_type(v, "a sequence"));
            if (v.size() > spec.max_items) return fail(too_many(v.size(), spec.max_items));
            std::vector<std::string> out;
            for (const json::Value& element : v) {
                if (!element.is_string()) return fail(wrong_type(element, "a string"));
                const std::string& text = element.get_ref<const std::string&>();
                if (limits::over(text, spec.max_chars)) {
                    // The elements before this one are all in out, so its size plus one is the
                    // position. With "ok" read and the next text too long, the reason says element
                    // 2.
                    return fail(
                        q::format("element {}: {}", out.size() + 1, limits::too_long(text, spec.max_chars)));
                }
                out.push_back(text);
            }
            return ArgValue(std::move(out));
        }
        case ArgKind::app_rules: {
            // The whole list is parsed before any field is measured, so a malformed second record
            // is reported ahead of an overlong field in the first.
            auto rules = read_records<settings::AppRule>(v, settings::read_app_rule, limits::kAppRules);
            if (!rules) return fail(rules.error());
            for (std::size_t i = 0; i < rules->size(); ++i) {
                const settings::AppRule& r = (*rules)[i];
                Status ok = check_field(i, "exe", r.exe, limits::kProgramChars);
                // Looked at only when exe passed, so the reason names the first field that is too
                // long.
                if (ok) ok = check_field(i, "activity", r.activity, limits::kActivityChars);
                if (!ok) return fail(ok.error());
            }
            return ArgValue(std::move(*rules));
        }
        case ArgKind::correction_pairs: {
            auto pairs = read_records<settings::CorrectionPair>(v, settings::read_correction_pair,
                                                                limits::kCorrectionPairs);
            if (!pairs) return fail(pairs.error());
            for (std::size_t i = 0; i < pairs->size(); ++i) {
                const settings::CorrectionPair& p = (*pairs)[i];
                Status ok = check_field(i, "from", p.from, limits::kCorrectionChars);
                if (ok) ok = check_field(i, "to", p.to, limits::kCorrectionChars);
                if (!ok) return fail(ok.error());
            }
            return ArgValue(std::move(*pairs));
        }
    }
    return fail("unknown argument kind");
}

// A caller may pass no callback; calling an empty std::function would throw.
void answer_with(const Answer& answer, const Result<json::Value>& outcome) {
    if (answer) answer(outcome);
}

}  // namespace

Result<ArgValue> read_argument(std::string_view command, const std::optional<json::Value>& payload,
                               const ArgSpec& spec) {
    if (!payload) {
        return fail(q::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              command, spec.key));
    }
    if (!payload->is_object()) {
        // Read as "every key missing", a stray value would clear an optional setting.
        return fail(q::format("command {} expected an object of arguments, got {}", command,
                              json::describe(*payload)));
    }
    if (!payload->contains(spec.key)) {
        // Leaving out the key means the same as sending null, for this kind only.
        if (spec.kind == ArgKind::optional_text) return ArgValue(std::optional<std::string>());
        return fail(q::format("command {} missing required key {}", command, spec.key));
    }
    return read_value(payload->at(spec.key), spec);
}

Result<Args> read_arguments(const CommandEntry& entry, const std::optional<json::Value>& payload) {
    // With no specs read_argument is never called, so the shape of the payload is checked here,
    // and the reason has no key to name.
    if (entry.args.empty()) {
        // Nothing is read, but a call that is not an object of arguments is not run either.
        if (!payload) return fail(q::format("command {} takes JSON arguments, not bytes", entry.name));
        if (!payload->is_object()) {
            return fail(q::format("command {} expected an object of arguments, got {}", entry.name,
                                  json::describe(*payload)));
        }
        return Args{};
    }
    Args args;
    args.values.reserve(entry.args.size());
    for (const ArgSpec& spec : entry.args) {
        auto value = read_argument(entry.name, payload, spec);
        if (!value) {
            return fail(
                q::format("invalid args `{}` for command `{}`: {}", spec.key, entry.name, value.error()));
        }
        // Bodies fetch arguments by position, so value i must belong to spec i. Changing the order
        // of a command's specs means changing its body as well.
        args.values.push_back(std::move(*value));
    }
    return args;
}

void run_command(const CommandEntry& entry, const CommandCall& call, Answer answer) {
    auto args = read_arguments(entry, call.args);
    if (!args) {
        answer_with(answer, fail(args.error()));
        return;
    }
    // The flag is copied into the lambda because an async entry uses it after run_command has
    // returned.
    auto finish = [answers_success = entry.answers_success](const Answer& a,
                                                            const Result<json::Value>& outcome) {
        // A restart that returns has failed; only then is there something to answer.
        if (!outcome || answers_success) answer_with(a, outcome);
    };
    if (entry.answering == Answering::now) {
        finish(answer, entry.body(call.window, *args));
        return;
    }
    // A slow fetch must not hold a thread of the pool that serves the other calls.
    std::thread([body = entry.body, window = call.window, a = std::move(*args), answer = std::move(answer),
                 finish] {
        // Runs on the detached thread with its own copies, since the entry and the call may be
        // gone by now. Nothing waits for this thread, so what a body refers to has to outlive it.
        finish(answer, body(window, a));
    }).detach();
}

// The pointer leads into the table and holds only as long as the table is not changed or
// destroyed. With two equal names the first wins.
const CommandEntry* find_entry(const CommandTable& table, std::string_view name) {
    for (const CommandEntry& e : table) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

bool invoke_handler(const CommandTable& table, const CommandCall& call, Answer answer) {
    const CommandEntry* entry = find_entry(table, call.name);
    if (!entry) return false;
    run_command(*entry, call, std::move(answer));
    return true;
}

void register_table(const CommandTable& table) {
    for (const CommandEntry& entry : table) {
        // Each handler keeps its own copy of the entry, so the table need not outlive the
        // registration.
        register_command_handler(
            entry.name,
            [entry](const CommandCall& call, Responder respond) {
                // The responder is copied into the callback, because an async command answers
                // after this handler has returned.
                run_command(entry, call, [respond](const Result<json::Value>& outcome) {
                    if (outcome) {
                        respond.resolve(*outcome);
                    } else {
                        respond.reject(outcome.error());
                    }
                });
            },
            entry.order);
    }
}

}  // namespace q::shell
