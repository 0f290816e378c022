#include "shell/run.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/permissions.h"
#include "core/env.h"
#include "core/events.h"
#include "core/log.h"
#include "dictation/engine.h"
#include "platform/inject.h"
#include "platform/instance.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/tray.h"
#include "platform/webview_shell.h"
#include "formatting/servers.h"
#include "settings/store.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/command_table.h"
#include "shell/desktop_session.h"
#include "shell/flags.h"
#include "shell/page_script.h"
#include "shell/tray_menu.h"
#include "shell/update_commands.h"
#include "shell/windows.h"

namespace q::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kScheme = "quillomat";

// Atomic because a restart may be asked for on another thread than the one that reads it after the
// loop.
std::atomic<bool> g_restart{false};
// Null until run creates the bridge. emit_event and EventSink test for that and drop the event;
// the shell callbacks do not test, as they are installed after it is set.
Bridge* g_bridge = nullptr;

// Leaves through _Exit, so no static destructors or atexit handlers run; the message must be
// logged first.
[[noreturn]] void fatal(const std::string& message, int code) {
    log::error("{}", message);
    std::_Exit(code);
}

// Lives on the stack of the waiting thread. The builder fills in either the context or the error,
// and the other side reads them only after the join, so no lock is needed.
struct ContextJob {
    const app::EmbeddedAssets* assets;
    std::optional<app::AppContext> context;
    std::string error;
};

// No exception may leave a thread's start routine, as that would terminate the process without a
// message. Each one becomes text in job->error, which the joining thread reports.
void* run_context_builder(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        auto ctx = app::build_app_context(*job->assets);
        if (ctx) {
            job->context = std::move(*ctx);
        } else {
            job->error = ctx.error();
        }
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown fault";
    }
    return nullptr;
}

// The default thread stack size is not relied on: the context is built on a thread with
// kContextStack bytes, and the caller waits for it, so this still behaves like a plain call. It
// returns only with a finished context; each failure handled here ends the process with code 101.
app::AppContext build_context_on_big_stack(const app::EmbeddedAssets& assets) {
    ContextJob job{&assets, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    // pthread calls return an error number and do not throw, so both results are tested here.
    if (pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
        pthread_create(&thread, &attr, run_context_builder, &job) != 0) {
        fatal("unable to create thread with 8MiB stack", 101);
    }
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.context) fatal("the generated application context failed during its creation: " + job.error, 101);
    return std::move(*job.context);
}

std::string origin_of(const std::string& url) {
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    std::size_t path = url.find('/', scheme_end + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// Answers one request from the embedded files: 404 for a path that resolves to nothing, 500 with a
// log line when the data does not decompress. The content type and the policy follow the path of
// the file found, not the path asked for.
platform::SchemeResponse serve(const app::AppContext& ctx, std::string_view path) {
    const app::EmbeddedFile* file = app::resolve_asset(ctx.assets, path);
    if (!file) return {404, "text/plain; charset=utf-8", "not found", {}};
    auto bytes = app::decompress(*file);
    if (!bytes) {
        log::error("{}", bytes.error());
        return {500, "text/plain; charset=utf-8", "damaged asset", {}};
    }
    platform::SchemeResponse r{200, std::string(app::content_type(file->path)), std::move(*bytes), {}};
    if (app::is_page(file->path)) r.headers.emplace_back("Content-Security-Policy", app::page_csp(ctx.config, ctx.assets, file->path));
    return r;
}

// Lets code that knows only core/events reach the pages through the bridge.
struct EventSink final : events::Sink {
    void emit(std::string_view name, const json::Value& payload) override {
        if (g_bridge) g_bridge->emit(std::string(name), payload);
    }
};

platform::WindowSpec window_spec(const app::AppContext& ctx, const app::WindowConfig& w, const std::string& base) {
    platform::WindowSpec s;
    s.label = w.label;
    s.title = w.title;
    s.url = base + w.page;
    s.user_script = page_script(w.label);
    s.width = w.width;
    s.height = w.height;
    s.min_width = w.min_width;
    s.min_height = w.min_height;
    s.center = w.center;
    s.resizable = w.resizable;
    s.focus = w.focus;
    s.visible = w.visible;
    s.decorations = w.decorations;
    s.transparent = w.transparent;
    s.always_on_top = w.always_on_top;
    s.skip_taskbar = w.skip_taskbar;
    s.shadow = w.shadow;
    s.click_through = w.label == "main";  // the overlay bar never takes a click from the window below
    // icon_size holds a single side length, so an icon that is not square is left out.
    if (ctx.default_icon && ctx.default_icon->width == ctx.default_icon->height) {
        s.icon_rgba = ctx.default_icon->rgba;
        s.icon_size = ctx.default_icon->width;
    }
    return s;
}

// The set-up step, once, on the main thread, after the windows exist.
Status setup(const app::AppContext& ctx, const StartupHooks& hooks) {
    // Has to come first: the capture setting and the snapshot below are read from the loaded
    // store.
    settings::load_settings();
    place_main_window();
    apply_capture_exclusion();
    announce_desktop_session();
    auto snapshot = settings::settings_snapshot();
    // The same reading as the model choice: a value that is not UTF-8 is no choice at all.
    bool model_env = env::text("QUILLOMAT_WHISPER_MODEL").has_value();
    // The model hook must agree in either case. With firstRunComplete false but the variable set,
    // a true answer from the hook still gives a ready start; without the hook the manager opens.
    bool ready = (snapshot.firstRunComplete || model_env) && hooks.speech_model_ready && hooks.speech_model_ready();
    if (ready) {
        log::info("startup: model ready, dictation enabled");
        if (hooks.load_engine) hooks.load_engine();
    } else {
        log::info("startup: first run / no model, opening manager");
        show_manager_window();
    }
    // A failed tray ends the set-up here, and run treats the returned error as fatal.
    if (auto tray = build_tray(ctx.default_icon); !tray) return tray;
    register_manager_close_handler();
    return {};
}

// The program's path as it was started: after an update has swapped the installation, /proc/self/exe still
// names the old file, and the restart must run the new one.
std::string g_program_path;

[[noreturn]] void restart_program() {
    // Nothing of this process may leak into the new one but the standard streams and the data folder's lock,
    // which the new image takes over without its ever being let go: no other start gets in between.
    const platform::instance::Kept kept = platform::instance::keep_across_exec();
    if (kept.fd < 3) {
        close_range(3, ~0U, 0);
    } else {
        if (kept.fd > 3) close_range(3, static_cast<unsigned>(kept.fd) - 1, 0);
        close_range(static_cast<unsigned>(kept.fd) + 1, ~0U, 0);
    }
    // The environment is handed over whole rather than changed in place: other threads may still read it.
    const std::string stale = std::string(platform::instance::kept_variable()) + "=";
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with(stale)) envp.push_back(*e);
    std::string variable = kept.variable;
    if (!variable.empty()) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    std::string path = g_program_path;
    char* argv[] = {path.empty() ? self : path.data(), nullptr};
    execve(argv[0], argv, envp.data());
    execve(self, argv, envp.data());
    fatal("restart failed: cannot run the program again", 1);
}

// Later starts' requests wait for the main loop to show the window, or for the loop to have ended.
struct LaterStarts {
    std::mutex mu;
    std::condition_variable changed;
    bool loop_ended = false;
};

LaterStarts& later_starts() {
    static LaterStarts l;
    return l;
}

// A later start's request, on the thread that serves them: true once the main loop has shown the window. The
// loop may not run yet (this copy is starting: the request waits for it) or any more (this copy is ending: the
// window will never show, and the later start is not told it did).
bool show_manager_for_a_later_start() {
    LaterStarts& l = later_starts();
    auto shown = std::make_shared<bool>(false);
    platform::post_to_main([shown] {
        show_manager_window();
        {
            std::lock_guard lock(later_starts().mu);
            *shown = true;
        }
        later_starts().changed.notify_all();
    });
    std::unique_lock lock(l.mu);
    l.changed.wait(lock, [&] { return *shown || l.loop_ended; });
    return *shown;
}

// The main loop has ended: from here on the program only ends, and a later start waits until it is gone.
void end_later_starts() {
    platform::instance::stop_serving();
    {
        std::lock_guard lock(later_starts().mu);
        later_starts().loop_ended = true;
    }
    later_starts().changed.notify_all();
}

// Before anything else: one copy of the program per data folder. A start that finds another copy holding the
// folder asks it to show its manager window and ends here, having touched nothing.
void claim_data_folder() {
    namespace instance = platform::instance;
    const auto data = settings::data_dir();
    if (!data) {
        log::error("no data folder (neither XDG_DATA_HOME nor HOME is set); another copy of the program may run");
        return;
    }
    instance::Claim claim = instance::claim(*data);
    // A copy that is starting answers once its window can be shown; one that is ending answers no more, and
    // leaves the folder to this start once it is gone, which can take a few seconds (a meeting to stop, the
    // servers to end).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (claim.outcome == instance::Claim::Outcome::taken) {
        const pid_t holder = claim.holder;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        const Status asked = instance::ask_to_show(*data, holder, std::max(left, std::chrono::milliseconds(0)));
        if (asked) {
            log::info("already running (pid {}): its window is shown instead", holder);
            std::fflush(stdout);
            std::_Exit(0);
        }
        claim = instance::claim(*data);
        if (claim.outcome == instance::Claim::Outcome::taken && std::chrono::steady_clock::now() >= give_up) {
            log::error("already running (pid {}), but it did not answer ({}); this start ends", holder,
                       asked.error());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    if (claim.outcome == instance::Claim::Outcome::unchecked) {
        log::error("cannot lock the data folder ({}); another copy of the program may run", claim.why);
        return;
    }
    if (auto served = instance::serve_later_starts(show_manager_for_a_later_start); !served)
        log::error("a later start cannot reach this one ({}): it will end without showing this window", served.error());
}

}  // namespace

void stop_started_servers() { formatting::stop_sidecars(); }

// Only asks for the end: the loop stops when it reaches the posted call, and run then does the
// clean-up.
void request_exit(int code) {
    platform::post_to_main([code] { platform::quit_main_loop(code); });
}

void request_restart() {
    // Set before the exit is posted, so the flag is already there when the loop ends.
    g_restart = true;
    request_exit(0);
}

void set_tray_item_label(const std::string& item_id, const std::string& label) {
    // The strings are captured by value because the posted call may run after the caller's
    // references are gone. The platform:: prefix matters too: without it the name would find this
    // function again.
    platform::post_to_main([item_id, label] { platform::set_tray_item_label(item_id, label); });
}

void set_tray_item_enabled(const std::string& item_id, bool enabled) {
    platform::post_to_main([item_id, enabled] { platform::set_tray_item_enabled(item_id, enabled); });
}

void show_manager() {
    platform::post_to_main([] { show_manager_window(); });
}

void hide_window(const std::string& label) {
    platform::post_to_main([label] { platform::hide_window(label); });
}

void emit_event(const std::string& name, const json::Value& payload) {
    if (g_bridge) g_bridge->emit(name, payload);
}

void run(const app::EmbeddedAssets& assets, StartupHooks hooks) {
    claim_data_folder();
    dictation::prepare_engine_environment();
    // The shared flags of the push-to-talk listener are process-wide atomics (shell/flags.h); they exist
    // before anything below runs.
    char exe[4096];
    if (ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1); n > 0) {
        g_program_path.assign(exe, static_cast<std::size_t>(n));
    }
    auto* ctx = new app::AppContext(build_context_on_big_stack(assets));
    std::string base = ctx->config.dev_url ? *ctx->config.dev_url : std::string(kScheme) + "://localhost/";
    std::string origin = origin_of(base);

    BridgeHost host;
    host.post = [](std::function<void()> fn) { platform::post_to_main(std::move(fn)); };
    host.run_script = [](const std::string& w, const std::string& s) { return platform::run_script(w, s); };
    host.open_url = [](const std::string& url) { return platform::open_url(url); };
    host.reveal_items = [](const std::vector<std::filesystem::path>& items,
                           std::function<void(Status)> done) {
        platform::reveal_items(items, std::move(done));
    };
    host.reveal_root = [] { return settings::data_dir(); };
    host.window_title = [](const std::string& w) { return platform::window_title(w); };
    for (const auto& w : ctx->config.windows) host.windows.push_back(w.label);
    host.app_name = ctx->package.name;
    host.app_version = ctx->package.version_text;
    host.app_identifier = ctx->config.identifier;
    g_bridge = new Bridge(std::move(host));

    platform::ShellConfig shell;
    shell.scheme = kScheme;
    shell.own_origin = origin;
    shell.serve = [ctx](std::string_view path) { return serve(*ctx, path); };
    shell.on_call = [](platform::PageCall call) { g_bridge->handle_call(std::move(call)); };
    shell.on_close_request = on_close_request;
    shell.on_page_load = [page_loaded = hooks.page_loaded](const std::string& w, platform::PageLoad load) {
        g_bridge->page_load(w, load);
        if (load == platform::PageLoad::finished && page_loaded) page_loaded(w);
    };
    shell.on_external_link = [](const std::string& url) {
        // Links leave for the user's browser only as the opener would take them.
        if (!app::check_opener_url(url)) return;
        if (auto opened = platform::open_url(url); !opened) log::error("{}", opened.error());
    };
    if (auto built = platform::shell_init(std::move(shell)); !built) {
        fatal("error while building the application: " + built.error(), 1);
    }
    // A logout, `kill` or Ctrl+C ends the loop like Quit does, so the exit hook stops the servers.
    platform::on_termination_signals([](int signal) {
        log::info("{} received; exiting", sigabbrev_np(signal) ? std::string("SIG") + sigabbrev_np(signal) : "signal");
        platform::quit_main_loop(0);
    });
    static EventSink sink;
    events::set_sink(&sink);
    register_command_table(hooks.load_engine);
    if (hooks.register_commands) hooks.register_commands();
    set_meeting_toggle(hooks.toggle_meeting);

    for (const auto& w : ctx->config.windows) {
        if (auto made = platform::create_window(window_spec(*ctx, w, base)); !made) {
            fatal("error while building the application: " + made.error(), 1);
        }
    }
    if (auto ok = setup(*ctx, hooks); !ok) fatal("error while running the set-up step: " + ok.error(), 1);
    start_update_thread();
    if (hooks.after_setup) hooks.after_setup();

    int code = platform::run_main_loop();
    end_later_starts();
    // However the loop ended (Quit, a termination signal), no key of ours may stay down once we are gone: a
    // paste being typed gets a moment to finish, then our keyboard lets go of whatever it still holds.
    platform::inject::let_go_of_everything(std::chrono::seconds(1));
    // The exit hook: the loop has ended and nothing refuses an exit.
    if (hooks.before_exit) hooks.before_exit();
    stop_started_servers();
    events::set_sink(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_restart) restart_program();
    std::_Exit(code);
}

}  // namespace q::shell
