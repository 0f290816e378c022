/*
 * Checks calls from the pages and routes them: plugin commands are handled on the calling thread,
 * while other commands come from a global registry and run on the calling window's worker pool.
 * Answers return through a Responder, which takes the first one and hands it to the host's post
 * function. Events become scripts that run in the subscribed windows, or wait until the page has
 * loaded. The window and pool maps are used without a lock here, so handle_call, page_load,
 * broadcast and emit_to belong on the thread that runs posted work; emit is the way in from other
 * threads.
 */
#include "shell/bridge.h"

#include <atomic>
#include <system_error>

#include "app/permissions.h"
#include "core/events.h"
#include "core/text.h"
#include "shell/call_limits.h"
#include "shell/page_script.h"

namespace q::shell {

// Shared by all copies of a Responder and by the tasks they post, so the reply lives until the
// last of them is gone.
struct Responder::State {
    std::unique_ptr<platform::Reply> reply;
    std::function<void(std::function<void()>)> post;
    // Atomic because copies of one Responder may answer from different threads.
    std::atomic<bool> answered{false};
};

void Responder::resolve(const json::Value& value) const {
    // The exchange hands back the old value, so exactly one caller sees false and goes on. Later
    // answers are dropped silently, whether they resolve or reject.
    if (state_->answered.exchange(true)) return;
    std::string text = json::write_compact(value);
    // The task holds the state itself, so it can still answer after the handler and its Responder
    // are gone.
    state_->post([s = state_, text = std::move(text)] { s->reply->resolve(text); });
}

void Responder::reject(const std::string& text) const {
    if (state_->answered.exchange(true)) return;
    state_->post([s = state_, text] { s->reply->reject(text); });
}

namespace {

// Guards the registry, which is read while calls are handled and written by registration.
std::mutex g_registry_mutex;
struct Registered {
    CommandHandler handler;
    CallOrder order = CallOrder::whole_call;
};

std::map<std::string, Registered>& registry() {
    // Created on first use and deliberately not destroyed, so it stays usable during static
    // start-up and while threads still run at exit.
    static auto* r = new std::map<std::string, Registered>();
    return *r;
}

// Event names the page may use: letters, digits, "-", "/", ":" and "_", and not too many of them.
bool valid_event_name(const std::string& name) {
    if (name.empty() || name.size() > limits::kEventNameChars) return false;
    for (char c : name) {
        // Only ASCII passes, so the byte count tested above equals the character count for any
        // accepted name. "model-download" is accepted; "a.b" and "a b" are not.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Tells an absent key from a wrong type: a key that is present with null gets the type error.
Result<std::string> string_member(const json::Value& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return fail(std::string("missing required key ") + key);
    const json::Value& v = args.at(key);
    if (!v.is_string()) return fail("invalid type: " + json::describe(v) + ", expected a string");
    return v.get<std::string>();
}

// Puts the event name rule on top of string_member, so listen, unlisten and emit_from_page refuse
// the same names. Success also proves that args is an object.
Result<std::string> event_member(const json::Value& args) {
    auto event = string_member(args, "event");
    if (!event) return fail(event.error());
    if (!valid_event_name(*event)) return fail("invalid event name: " + json::quoted_prefix(*event));
    return event;
}

// Whether any text of the value, key or string, holds a NUL: nothing a page of ours sends does, and a NUL
// read by C code further on would end the text early.
bool holds_nul(const json::Value& v) {
    if (v.is_string()) return v.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (v.is_array()) {
        for (const json::Value& e : v) {
            if (holds_nul(e)) return true;
        }
    }
    if (v.is_object()) {
        // Keys are searched as well as values, and the recursion stops at the first NUL found.
        for (const auto& [key, member] : v.items()) {
            if (key.find('\0') != std::string::npos || holds_nul(member)) return true;
        }
    }
    return false;
}

// The name is checked as it was sent, length and all: nothing is cut off or skipped before it is looked up.
Status check_command_name(const std::string& name) {
    if (name.find('\0') != std::string::npos) {
        return fail("invalid command name " + json::quoted_prefix(name) + ": it holds a NUL character");
    }
    // This message leaves the name out, since its bytes are not valid text to quote.
    if (!text::is_valid_utf8(name)) return fail("invalid command name: it is not valid text");
    if (limits::over(name, limits::kCommandNameChars)) {
        return fail("invalid command name: " + limits::too_long(name, limits::kCommandNameChars));
    }
    return {};
}

// Inside `root` (or `root` itself), after links and ".." are resolved on both sides.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    // Compares whole components, not a text prefix: with root /d/app, the path /d/app/x is inside,
    // while /d/app2 is not because "app2" differs from "app".
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

Result<std::uint32_t> id_member(const json::Value& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return fail(std::string("missing required key ") + key);
    const json::Value& v = args.at(key);
    // The value is tested at 64 bits before it is narrowed, so 4294967296 is refused instead of
    // turning into 0. Negative numbers and fractions fail the unsigned test.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) {
        return fail("invalid type: " + json::describe(v) + ", expected u32");
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

}  // namespace

// Adapts a body that returns its result to the handler form, which answers through a Responder.
// The body has finished by the time the answer is given, so such a command holds its worker for
// its whole length.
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
    // Registering a name again replaces both its handler and its order.
    registry()[name] = Registered{std::move(handler), order};
}

std::optional<CommandHandler> find_command(const std::string& name) {
    std::lock_guard lock(g_registry_mutex);
    auto it = registry().find(name);
    if (it == registry().end()) return std::nullopt;
    // Returns a copy, so the handler runs without the registry lock and may itself register or
    // look up commands.
    return it->second.handler;
}

CallOrder command_order(const std::string& name) {
    std::lock_guard lock(g_registry_mutex);
    auto it = registry().find(name);
    return it == registry().end() ? CallOrder::whole_call : it->second.order;
}

Bridge::Bridge(BridgeHost host) : host_(std::move(host)) {
    for (const std::string& w : host_.windows) {
        // Indexing creates the window's empty entry. Listening, page loads and delivery look
        // windows up with find, so a name not listed by the host gets no events.
        windows_[w];
        pools_[w] = std::make_unique<WorkerPool>(host_.workers);
    }
}

WorkerPool& Bridge::pool_for(const std::string& window) {
    // A window the host did not list gets its pool on its first call. Pools are held by pointer,
    // so the returned reference does not move when others are added.
    std::unique_ptr<WorkerPool>& pool = pools_[window];
    if (!pool) pool = std::make_unique<WorkerPool>(host_.workers);
    return *pool;
}

Responder Bridge::responder_for(std::unique_ptr<platform::Reply> reply) {
    auto state = std::make_shared<Responder::State>();
    state->reply = std::move(reply);
    state->post = host_.post;
    return Responder(std::move(state));
}

void Bridge::handle_call(platform::PageCall call) {
    // The reply is wrapped before any check, so that refusals are answered the same way as
    // results.
    Responder respond = responder_for(std::move(call.reply));
    if (auto named = check_command_name(call.command); !named) {
        respond.reject(named.error());
        return;
    }
    // Stays empty when the call carried no JSON. Plugin commands refuse that; other handlers
    // receive the empty value and decide for themselves.
    std::optional<json::Value> args;
    if (call.args_json) {
        // Tested before parsing, so an oversized text costs no parsing work.
        if (call.args_json->size() > limits::kArgumentBytes) {
            respond.reject("invalid arguments: larger than " + std::to_string(limits::kArgumentBytes) +
                           " bytes");
            return;
        }
        auto parsed = json::parse_strict(*call.args_json);
        if (!parsed) {
            respond.reject("invalid arguments: " + parsed.error());
            return;
        }
        if (holds_nul(*parsed)) {
            respond.reject("invalid arguments: a text holds a NUL character");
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
        // Handled apart from plugin_call because its answer arrives later through a callback,
        // while plugin_call returns its result at once.
        if (call.command == "plugin:opener|reveal_item_in_dir") {
            reveal(*args, respond);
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
    // A pool for each window keeps slow calls in one window from using up the workers of another.
    WorkerPool& pool = pool_for(call.window);
    // The command name is copied, not moved, because its order is still looked up below. The task
    // owns the handler, the arguments and a Responder, so it does not depend on this call's
    // locals.
    auto body = [handler = std::move(*handler), cc = CommandCall{call.command, std::move(args), call.window},
                 respond]() { handler(cc, respond); };
    // A whole_call command holds the line until its handler returns. For a start_only command the
    // line's task just submits the body again without a line, so a long one does not hold up the
    // calls behind it, and the next call may begin before it ends. The outer lambda is mutable so
    // that it can move the body out.
    if (command_order(call.command) == CallOrder::start_only) {
        // Its turn in the line only hands it to a free worker of the window's pool.
        pool.submit(line, [&pool, body = std::move(body)]() mutable { pool.submit(std::move(body)); });
        return;
    }
    pool.submit(line, std::move(body));
}

// Reached only for commands that check_plugin_call allowed. A permitted name without a branch here
// falls through to the last line and gets an error instead of silence.
Result<json::Value> Bridge::plugin_call(const std::string& window, const std::string& name, const json::Value& args) {
    if (name == "plugin:event|listen") return listen(window, args);
    if (name == "plugin:event|unlisten") return unlisten(window, args);
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") return emit_from_page(name, args);
    if (name == "plugin:opener|open_url") {
        auto url = string_member(args, "url");
        if (!url) return fail(url.error());
        // The length is checked before the address is examined, and the host opens it only after
        // both checks pass.
        if (limits::over(*url, limits::kUrlChars)) {
            return fail("Not allowed to open url: " + limits::too_long(*url, limits::kUrlChars));
        }
        if (auto checked = app::check_opener_url(*url); !checked) return fail(checked.error());
        if (auto opened = host_.open_url(*url); !opened) return fail(opened.error());
        return json::Value(nullptr);
    }
    if (name == "plugin:app|name") return json::Value(host_.app_name);
    if (name == "plugin:app|version") return json::Value(host_.app_version);
    if (name == "plugin:app|identifier") return json::Value(host_.app_identifier);
    if (name == "plugin:window|title") {
        // A host without a title function is treated like an unknown window.
        auto title = host_.window_title ? host_.window_title(window) : std::nullopt;
        if (!title) return fail("window not found");
        return json::Value(*title);
    }
    return fail(name + " is allowed but not provided by this shell");
}

Result<json::Value> Bridge::emit_from_page(const std::string& name, const json::Value& args) {
    auto event = event_member(args);
    if (!event) return fail(event.error());
    // What the back end says is the back end's alone: a page sending it would speak for the back end to the
    // other window (a "model-download" with no payload blanked the manager).
    if (events::is_back_end_event(*event)) {
        return fail("the event " + json::quoted_prefix(*event) + " is sent only by the program itself");
    }
    // event_member has already proved that args is an object. An absent payload is sent as null.
    std::string payload = args.contains("payload") ? json::write_compact(args.at("payload")) : "null";
    // Measures the compact text that is actually sent, not the text the page wrote.
    if (payload.size() > limits::kEventPayloadBytes) {
        return fail("event payload larger than " + std::to_string(limits::kEventPayloadBytes) + " bytes");
    }
    if (name == "plugin:event|emit") {
        // Goes to all subscribed windows, including the one that sent it.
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
    // An empty label covers an absent target, a target of another type and an object without a
    // usable label.
    if (label.empty()) return fail("emit_to needs a target window label");
    // A label that matches no window is ignored, and the page still gets a null result.
    emit_to(label, *event, payload);
    return json::Value(nullptr);
}

void Bridge::reveal(const json::Value& args, const Responder& respond) {
    namespace fs = std::filesystem;
    // One path ("path") or several ("paths"), each an existing file or folder inside the data folder.
    std::vector<std::string> texts;
    // When both keys are present, "paths" wins and "path" is not looked at.
    if (args.is_object() && args.contains("paths")) {
        const json::Value& paths = args.at("paths");
        if (!paths.is_array() || paths.empty() || paths.size() > 64) {
            respond.reject("invalid args `paths` for command `reveal_item_in_dir`: expected 1 to 64 paths");
            return;
        }
        for (const json::Value& p : paths) {
            if (!p.is_string()) {
                respond.reject("invalid args `paths` for command `reveal_item_in_dir`: invalid type: " +
                               json::describe(p) + ", expected a string");
                return;
            }
            texts.push_back(p.get<std::string>());
        }
    } else {
        auto path = string_member(args, "path");
        if (!path) {
            respond.reject("invalid args `path` for command `reveal_item_in_dir`: " + path.error());
            return;
        }
        texts.push_back(*path);
    }
    const std::optional<fs::path> root = host_.reveal_root ? host_.reveal_root() : std::nullopt;
    std::error_code ec;
    // The weak form accepts a data folder that does not exist yet. The items below use the strict
    // form, which requires them to exist.
    const fs::path real_root = root ? fs::weakly_canonical(*root, ec) : fs::path();
    if (!root || ec) {
        respond.reject("the program's data folder is not available");
        return;
    }
    std::vector<fs::path> items;
    // All paths are checked before any is shown, so one bad path refuses the whole request.
    for (const std::string& text : texts) {
        const std::string quoted = json::quoted_prefix(text);
        if (text.size() > limits::kPathBytes) {
            respond.reject("Not allowed to reveal " + quoted + ": the path is too long");
            return;
        }
        if (!fs::path(text).is_absolute()) {
            respond.reject("Not allowed to reveal " + quoted + ": the path is not absolute");
            return;
        }
        // Links and ".." are resolved before the comparison, so a link inside the data folder that
        // leads elsewhere is judged by where it ends.
        fs::path real = fs::canonical(text, ec);
        if (ec) {
            respond.reject("Not allowed to reveal " + quoted + ": no such file or folder");
            return;
        }
        if (!inside(real, real_root)) {
            respond.reject("Not allowed to reveal " + quoted +
                           ": only what is inside the program's data folder is shown");
            return;
        }
        // The resolved path goes to the host, so what is shown is what was checked.
        items.push_back(std::move(real));
    }
    if (!host_.reveal_items) {
        respond.reject("plugin:opener|reveal_item_in_dir is not available");
        return;
    }
    // The callback keeps its own Responder, so the host may report after this function has
    // returned.
    host_.reveal_items(items, [respond](Status shown) {
        if (shown) {
            respond.resolve(json::Value(nullptr));
        } else {
            respond.reject(shown.error());
        }
    });
}

Result<json::Value> Bridge::listen(const std::string& window, const json::Value& args) {
    auto event = event_member(args);
    if (!event) return fail(event.error());
    auto handler = id_member(args, "handler");
    if (!handler) return fail(handler.error());
    auto it = windows_.find(window);
    if (it == windows_.end()) return fail("unknown window " + window);
    WindowState& state = it->second;
    // The limit covers all event names of the window together: with 3 handlers on one event and 2
    // on another, 5 are held.
    std::size_t held = 0;
    for (const auto& [name, ids] : state.subscriptions) held += ids.size();
    if (held >= limits::kSubscriptionsPerWindow) {
        return fail("too many event subscriptions (at most " +
                    std::to_string(limits::kSubscriptionsPerWindow) + ")");
    }
    // The counter is not reset when a new page loads, so an id left over from the previous
    // document does not match a fresh subscription.
    std::uint32_t id = state.next_id++;
    state.subscriptions[*event][id] = *handler;
    return json::Value(id);
}

// Removing an id or event that is not subscribed still succeeds, so a page may unlisten twice.
Result<json::Value> Bridge::unlisten(const std::string& window, const json::Value& args) {
    auto event = event_member(args);
    if (!event) return fail(event.error());
    auto id = id_member(args, "eventId");
    if (!id) return fail(id.error());
    auto it = windows_.find(window);
    if (it == windows_.end()) return fail("unknown window " + window);
    auto subs = it->second.subscriptions.find(*event);
    if (subs != it->second.subscriptions.end()) {
        subs->second.erase(*id);
        // An emptied event is dropped from the map. This comes last because it invalidates the
        // iterator.
        if (subs->second.empty()) it->second.subscriptions.erase(subs);
    }
    return json::Value(nullptr);
}

// A started load resets the window and the other kind releases its queue, so a script prepared for
// the old document does not run in the new one.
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
    // From here deliver runs scripts directly. Those that waited run now, oldest first.
    state.loaded = true;
    while (!state.pending.empty()) {
        host_.run_script(window, state.pending.front());
        state.pending.pop_front();
    }
}

void Bridge::deliver(const std::string& window, WindowState& state, const std::string& event,
                     const std::string& payload_json) {
    auto subs = state.subscriptions.find(event);
    // An event without a subscriber is dropped, not queued, so a page does not receive what was
    // sent before it began to listen.
    if (subs == state.subscriptions.end() || subs->second.empty()) return;
    json::Value handlers = json::Value::array();
    for (const auto& [id, handler] : subs->second) handlers.push_back(handler);
    // One script carries all handler numbers for the event, so a window gets a single script per
    // event however many handlers it has.
    std::string script = event_dispatch_script(event, json::write_compact(handlers), payload_json);
    if (state.loaded) {
        host_.run_script(window, script);
        return;
    }
    // When the queue is full the oldest script makes room, so a page that is slow to load keeps
    // the latest events.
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
    // The payload becomes text before posting, so the caller's value may change or go away at
    // once.
    std::string text = json::write_compact(payload);
    // The window map is touched only inside the posted task, which is what makes emit usable from
    // a worker. The task holds a plain pointer to the bridge, which must therefore still exist
    // when it runs.
    host_.post([this, event = std::move(event), text = std::move(text)] { broadcast(event, text); });
}

}  // namespace q::shell
