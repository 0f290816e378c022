#pragma once
// The registry of the program's own commands. The dispatcher fills it at start-up; the bridge runs the
// bodies on its worker pool and answers the page on the main loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace q::shell {

struct CommandCall {
    std::string name;
    std::optional<json::Value> args;  // nothing when the page sent raw bytes
    std::string window;               // label of the window whose page called
};

// Answers one call at most once, from any thread; later answers are ignored. A call whose responder is
// dropped unanswered stays pending in the page (the restarting commands rely on that).
class Responder {
public:
    struct State;
    explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void resolve(const json::Value& value) const;
    void reject(const std::string& text) const;

private:
    std::shared_ptr<State> state_;
};

using CommandBody = std::function<Result<json::Value>(const CommandCall&)>;
using CommandHandler = std::function<void(const CommandCall&, Responder)>;

// A body that answers with its result: the value resolves the call, the error text rejects it.
void register_command(const std::string& name, CommandBody body);
// A handler that answers through the responder itself, possibly later or never.
void register_command_handler(const std::string& name, CommandHandler handler);

std::optional<CommandHandler> find_command(const std::string& name);

}  // namespace q::shell
