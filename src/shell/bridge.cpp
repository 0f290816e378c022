#include "shell/bridge.h"

#include <atomic>

#include "app/permissions.h"
#include "shell/page_script.h"

namespace q::shell {

struct Responder::State {
    std::unique_ptr<platform::Reply> reply;
    std::function<void(std::function<void()>)> post;
    std::atomic<bool> answered{false};
};

void Responder::resolve(const json::Value& value) const {
    if (state_->answered.exchange(true)) return;
    std::string text = json::write_compact(value);
    state_->post([s = state_, text = std::move(text)] { s->reply->resolve(text); });
}

void Responder::reject(const std::string& text) const {
    if (state_->answered.exchange(true)) return;
    state_->post([s = state_, text] { s->reply->reject(text); });
}

namespace {

std::mutex g_registry_mutex;
struct Registered {
    CommandHandler handler;
    CallOrder order = CallOrder::whole_call;
};

std::map<std::string, Registered>& registry() {
    static auto* r = new std::map<std::string, Registered>();
    return *r;
}

// Event names the page may use: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> string_member(const json::Value& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return fail(std::string("missing required key ") + key);
    const json::Value& v = args.at(key);
    if (!v.is_string()) return fail("invalid type: " + json::describe(v) + ", expected a string");
    return v.get<std::string>();
}

Result<std::uint32_t> id_member(const json::Value& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return fail(std::string("missing required key ") + key);
    const json::Value& v = args.at(key);
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) {
        return fail("invalid type: " + json::describe(v) + ", expected u32");
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

}  // namespace

void register_command(const std::string& name, CommandBody body, CallOrder order) {
    register_command_handler(
        name,
        [body = std::move(body)](const CommandCall& call, Responder respond) {
            Result<json::Value> r = body(call);
            if (r) {
                respond.resolve(*r);
            } else {
                respond.reject(r.error());
            }
        },
        order);
}

void register_command_handler(const std::string& name, CommandHandler handler, CallOrder order) {
    std::lock_guard lock(g_registry_mutex);
    registry()[name] = Registered{std::move(handler), order};
}

std::optional<CommandHandler> find_command(const std::string& name) {
    std::lock_guard lock(g_registry_mutex);
    auto it = registry().find(name);
    if (it == registry().end()) return std::nullopt;
    return it->second.handler;
}

CallOrder command_order(const std::string& name) {
    std::lock_guard lock(g_registry_mutex);
    auto it = registry().find(name);
    return it == registry().end() ? CallOrder::whole_call : it->second.order;
}

Bridge::Bridge(BridgeHost host) : host_(std::move(host)), pool_(host_.workers) {
    for (const std::string& w : host_.windows) windows_[w];
}

Responder Bridge::responder_for(std::unique_ptr<platform::Reply> reply) {
    auto state = std::make_shared<Responder::State>();
    state->reply = std::move(reply);
    state->post = host_.post;
    return Responder(std::move(state));
}

void Bridge::handle_call(platform::PageCall call) {
    Responder respond = responder_for(std::move(call.reply));
    std::optional<json::Value> args;
    if (call.args_json) {
        auto parsed = json::parse_strict(*call.args_json);
        if (!parsed) {
            respond.reject("invalid arguments: " + parsed.error());
            return;
        }
        args = std::move(*parsed);
    }
    if (app::is_plugin_command(call.command)) {
        // The platform passes on only calls from our own pages, so the context is always local here.
        if (auto allowed = app::check_plugin_call(call.command, call.window, true); !allowed) {
            respond.reject(allowed.error());
            return;
        }
        if (!args) {
            respond.reject(call.command + " expects JSON arguments, not bytes");
            return;
        }
        auto r = plugin_call(call.window, call.command, *args);
        if (r) {
            respond.resolve(*r);
        } else {
            respond.reject(r.error());
        }
        return;
    }
    std::optional<CommandHandler> handler = find_command(call.command);
    if (!handler) {
        respond.reject("Command " + call.command + " not found");
        return;
    }
    // One line per window: its calls are applied in the order it sent them, while other windows' calls
    // and the main loop go on.
    const std::string line = call.window;
    auto body = [handler = std::move(*handler), cc = CommandCall{call.command, std::move(args), call.window},
                 respond]() { handler(cc, respond); };
    if (command_order(call.command) == CallOrder::start_only) {
        // Its turn in the line only hands it to a free worker.
        pool_.submit(line, [this, body = std::move(body)]() mutable { pool_.submit(std::move(body)); });
        return;
    }
    pool_.submit(line, std::move(body));
}

Result<json::Value> Bridge::plugin_call(const std::string& window, const std::string& name, const json::Value& args) {
    if (name == "plugin:event|listen") return listen(window, args);
    if (name == "plugin:event|unlisten") return unlisten(window, args);
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
        auto event = string_member(args, "event");
        if (!event) return fail(event.error());
        if (!valid_event_name(*event)) return fail("invalid event name: " + *event);
        std::string payload = args.contains("payload") ? json::write_compact(args.at("payload")) : "null";
        if (name == "plugin:event|emit") {
            broadcast(*event, payload);
            return json::Value(nullptr);
        }
        // The target names a window by label, as {"kind": ..., "label": "..."} or a plain label.
        const json::Value* target = args.contains("target") ? &args.at("target") : nullptr;
        std::string label;
        if (target && target->is_string()) label = target->get<std::string>();
        if (target && target->is_object() && target->contains("label") && target->at("label").is_string()) {
            label = target->at("label").get<std::string>();
        }
        if (label.empty()) return fail("emit_to needs a target window label");
        emit_to(label, *event, payload);
        return json::Value(nullptr);
    }
    if (name == "plugin:opener|open_url") {
        auto url = string_member(args, "url");
        if (!url) return fail(url.error());
        if (!app::opener_url_in_scope(*url)) return fail("Not allowed to open url " + *url);
        if (auto opened = host_.open_url(*url); !opened) return fail(opened.error());
        return json::Value(nullptr);
    }
    if (name == "plugin:app|name") return json::Value(host_.app_name);
    if (name == "plugin:app|version") return json::Value(host_.app_version);
    if (name == "plugin:app|identifier") return json::Value(host_.app_identifier);
    if (name == "plugin:window|title") {
        auto title = host_.window_title ? host_.window_title(window) : std::nullopt;
        if (!title) return fail("window not found");
        return json::Value(*title);
    }
    return fail(name + " is allowed but not provided by this shell");
}

Result<json::Value> Bridge::listen(const std::string& window, const json::Value& args) {
    auto event = string_member(args, "event");
    if (!event) return fail(event.error());
    if (!valid_event_name(*event)) return fail("invalid event name: " + *event);
    auto handler = id_member(args, "handler");
    if (!handler) return fail(handler.error());
    auto it = windows_.find(window);
    if (it == windows_.end()) return fail("unknown window " + window);
    WindowState& state = it->second;
    std::uint32_t id = state.next_id++;
    state.subscriptions[*event][id] = *handler;
    return json::Value(id);
}

Result<json::Value> Bridge::unlisten(const std::string& window, const json::Value& args) {
    auto event = string_member(args, "event");
    if (!event) return fail(event.error());
    auto id = id_member(args, "eventId");
    if (!id) return fail(id.error());
    auto it = windows_.find(window);
    if (it == windows_.end()) return fail("unknown window " + window);
    auto subs = it->second.subscriptions.find(*event);
    if (subs != it->second.subscriptions.end()) {
        subs->second.erase(*id);
        if (subs->second.empty()) it->second.subscriptions.erase(subs);
    }
    return json::Value(nullptr);
}

void Bridge::page_load(const std::string& window, platform::PageLoad load) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    WindowState& state = it->second;
    if (load == platform::PageLoad::started) {
        // A new document: the old page's handlers are gone with it.
        state.loaded = false;
        state.subscriptions.clear();
        state.pending.clear();
        return;
    }
    state.loaded = true;
    while (!state.pending.empty()) {
        host_.run_script(window, state.pending.front());
        state.pending.pop_front();
    }
}

void Bridge::deliver(const std::string& window, WindowState& state, const std::string& event,
                     const std::string& payload_json) {
    auto subs = state.subscriptions.find(event);
    if (subs == state.subscriptions.end() || subs->second.empty()) return;
    json::Value handlers = json::Value::array();
    for (const auto& [id, handler] : subs->second) handlers.push_back(handler);
    std::string script = event_dispatch_script(event, json::write_compact(handlers), payload_json);
    if (state.loaded) {
        host_.run_script(window, script);
        return;
    }
    if (state.pending.size() >= kMaxPending) state.pending.pop_front();
    state.pending.push_back(std::move(script));
}

void Bridge::broadcast(const std::string& event, const std::string& payload_json) {
    for (auto& [window, state] : windows_) deliver(window, state, event, payload_json);
}

void Bridge::emit_to(const std::string& window, const std::string& event, const std::string& payload_json) {
    auto it = windows_.find(window);
    if (it != windows_.end()) deliver(window, it->second, event, payload_json);
}

void Bridge::emit(std::string event, const json::Value& payload) {
    std::string text = json::write_compact(payload);
    host_.post([this, event = std::move(event), text = std::move(text)] { broadcast(event, text); });
}

}  // namespace q::shell
