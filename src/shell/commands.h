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

// How a command's call takes its place among the calls its window sent.
enum class CallOrder {
    // Starts after the window's earlier calls have ended, and its later calls wait for it to end.
    whole_call,
    // Starts after the window's earlier calls have ended, but its later calls need not wait: for slow bodies
    // that change nothing (a restyle waiting for the language model), so the window's other calls go on.
    start_only,
};

// A body that answers with its result: the value resolves the call, the error text rejects it.
void register_command(const std::string& name, CommandBody body, CallOrder order = CallOrder::whole_call);
// A handler that answers through the responder itself, possibly later or never.
void register_command_handler(const std::string& name, CommandHandler handler,
                              CallOrder order = CallOrder::whole_call);

std::optional<CommandHandler> find_command(const std::string& name);
CallOrder command_order(const std::string& name);

}  // namespace q::shell
