// GTK 3 windows with WebKitGTK 4.1 views on one web context.
#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#undef Status

#include <algorithm>
#include <csignal>

#include <atomic>
#include <thread>

#include "core/log.h"
#include "platform/linux/page_text.h"
#include "platform/webview_shell.h"

namespace q::platform {

namespace {

// WebKit composites its pages with OpenGL. Where the X server offers no direct rendering (neither DRI3 nor DRI2:
// Xvfb, VNC servers, a machine without a graphics driver), that OpenGL is Mesa's software rasterizer, and each
// composited frame then costs tens of milliseconds of CPU spread over every core: a page that changes once a
// second (a meeting's running clock) took 5-8 % of a core that way, against 2 % drawn without compositing, where
// only what changed is repainted.
bool display_renders_directly() {
    static const bool direct = [] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return true;
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        int opcode = 0, event = 0, error = 0;
        const bool dri = XQueryExtension(x, "DRI3", &opcode, &event, &error) ||
                         XQueryExtension(x, "DRI2", &opcode, &event, &error);
        if (!dri) log::info("no direct rendering on this display; pages are drawn without GPU compositing");
        return dri;
    }();
    return direct;
}

struct Window {
    std::string label;
    GtkWidget* win = nullptr;
    WebKitWebView* view = nullptr;
    std::string committed_uri;          // the document that is showing, the one whose messages arrive
    std::optional<std::string> host_load;  // a host-requested address the navigation policy lets through once
};

struct Shell {
    ShellConfig config;
    WebKitWebContext* context = nullptr;
    std::vector<std::unique_ptr<Window>> windows;
    std::thread::id main_thread;
    int exit_code = 0;
};

Shell* g_shell = nullptr;

Window* find(std::string_view label) {
    if (!g_shell) return nullptr;
    for (auto& w : g_shell->windows) {
        if (w->label == label && w->win) return w.get();
    }
    return nullptr;
}

bool is_own(std::string_view uri) {
    const std::string& origin = g_shell->config.own_origin;
    return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    SchemeResponse resp;
    if (!uri || !is_own(uri)) {
        resp = {404, "text/plain; charset=utf-8", "not found", {}};
    } else {
        resp = g_shell->config.serve(path ? path : "");
    }
    GBytes* bytes = g_bytes_new(resp.body.data(), resp.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(resp.body.size()));
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status), nullptr);
    webkit_uri_scheme_response_set_content_type(r, resp.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", resp.content_type.c_str());
    for (const auto& [k, v] : resp.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(r, headers);
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

struct GtkReply final : Reply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    bool answered = false;

    GtkReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}

    ~GtkReply() override {
        // The last owner may be a worker thread; WebKit objects are released on the main loop.
        auto* r = reply;
        auto* c = js;
        post_to_main([r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }

    void resolve(const std::string& json) override {
        if (answered) return;
        answered = true;
        JSCValue* v = jsc_value_new_from_json(js, json.c_str());
        if (!v) v = jsc_value_new_null(js);
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }

    void reject(const std::string& message) override {
        if (answered) return;
        answered = true;
        webkit_script_message_reply_return_error_message(reply, message.c_str());
    }
};

// No command name is longer than this; a longer one is read only this far (and one character more), so the
// bridge still refuses it as too long and quotes its start, and a name of megabytes never holds up the main
// loop while it is read.
constexpr std::size_t kNameReadChars = 1024;

// The message the page script sends: {cmd: the name, args: the arguments as JSON text, or an ArrayBuffer or
// typed array for raw bytes}. Fills the call's name and arguments, or answers why the message is refused as
// it stands. A call whose name is bad has its arguments never read.
std::optional<std::string> read_message(JSCValue* message, PageCall& call) {
    if (!jsc_value_is_object(message)) return "invalid bridge message";
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    JSCValue* args = jsc_value_object_get_property(message, "args");
    std::optional<std::string> refusal;
    if (!cmd || !jsc_value_is_string(cmd)) {
        refusal = "invalid bridge message: the command name is not a string";
    } else if (auto name = page_string_prefix(cmd, kNameReadChars)) {
        call.command = std::move(*name);
        if (args && (jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args))) {
            call.args_json = std::nullopt;
        } else if (args && jsc_value_is_string(args)) {
            call.args_json = page_string(args);
            if (!call.args_json) refusal = "invalid arguments: they are not valid text";
        } else {
            refusal = "invalid bridge message: the arguments are not JSON text";
        }
    } else {
        refusal = "invalid command name: it is not valid text";
    }
    if (cmd) g_object_unref(cmd);
    if (args) g_object_unref(args);
    return refusal;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto answer = std::make_unique<GtkReply>(reply, jsc_value_get_context(message));
    // The calling window is the view that received the message, and only our own pages may call.
    if (!is_own(w->committed_uri)) {
        answer->reject("calls are accepted only from the application's own pages");
        return TRUE;
    }
    PageCall call;
    call.window = w->label;
    if (auto refusal = read_message(message, call)) {
        answer->reject(*refusal);
        return TRUE;
    }
    call.reply = std::move(answer);
    g_shell->config.on_call(std::move(call));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<Window*>(data);
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (is_own(target)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (w->host_load && *w->host_load == target) {
            w->host_load.reset();
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    bool followed_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed_link && !is_own(target) && g_shell->config.on_external_link) {
        g_shell->config.on_external_link(target);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const auto& cb = g_shell->config.on_page_load;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            if (cb) cb(w->label, PageLoad::started);
            break;
        case WEBKIT_LOAD_COMMITTED: {
            const char* uri = webkit_web_view_get_uri(view);
            w->committed_uri = uri ? uri : "";
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            if (cb) cb(w->label, PageLoad::finished);
            break;
        default:
            break;
    }
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    log::error("web view of window {} ended unexpectedly; reloading", w->label);
    webkit_web_view_reload(view);
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    bool keep = g_shell->config.on_close_request && g_shell->config.on_close_request(w->label);
    return keep ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->win = nullptr;
    w->view = nullptr;
}

// A call posted from another thread reaches the main loop through GLib's queue, whose futex locking
// ThreadSanitizer cannot see; the flag's release and acquire make the hand-over of the call and of everything
// it captured visible to it, for one atomic store and load.
struct Posted {
    std::function<void()> fn;
    std::atomic<bool> handed{false};
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    (void)posted->handed.load(std::memory_order_acquire);
    posted->fn();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

Status shell_init(ShellConfig config) {
    if (g_shell) return fail("the shell is already initialised");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    g_shell = new Shell{};
    g_shell->config = std::move(config);
    g_shell->main_thread = std::this_thread::get_id();
    // The page keeps nothing in the browser's stores, so nothing is written to disk.
    g_shell->context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(g_shell->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(g_shell->context, g_shell->config.scheme.c_str(), on_scheme_request,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_shell->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, g_shell->config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, g_shell->config.scheme.c_str());
    return {};
}

Status create_window(const WindowSpec& spec) {
    if (!g_shell) return fail("the shell is not initialised");
    if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    auto w = std::make_unique<Window>();
    w->label = spec.label;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string allow = g_shell->config.own_origin + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(spec.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bridge", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bridge", G_CALLBACK(on_script_message), w.get());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_shell->context,
                                              "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!display_renders_directly())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(win);
    gtk_window_set_title(gw, spec.title.c_str());
    gtk_window_set_default_size(gw, static_cast<int>(spec.width), static_cast<int>(spec.height));
    gtk_window_set_resizable(gw, spec.resizable);
    if (!spec.resizable) {
        gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(spec.width), static_cast<int>(spec.height));
    }
    if (spec.min_width || spec.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(spec.min_width.value_or(1));
        geometry.min_height = static_cast<int>(spec.min_height.value_or(1));
        gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(gw, spec.decorations);
    gtk_window_set_keep_above(gw, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
    if (!spec.focus) {
        // The overlay must never take the focus from the program the paste goes to.
        gtk_window_set_focus_on_map(gw, FALSE);
        gtk_window_set_accept_focus(gw, FALSE);
        if (spec.always_on_top) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
        gtk_widget_set_app_paintable(win, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    if (!spec.icon_rgba.empty() && spec.icon_size > 0) {
        GBytes* px = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon_size),
                                                    static_cast<int>(spec.icon_size),
                                                    static_cast<int>(spec.icon_size * 4));
        gtk_window_set_icon(gw, icon);
        g_object_unref(icon);
        g_bytes_unref(px);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

    w->win = win;
    w->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());

    webkit_web_view_load_uri(view, spec.url.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.click_through) {
        // Set before the first map: a window manager reads the input shape when it takes the window on, and
        // some never look again when it changes later.
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(win, empty);
        cairo_region_destroy(empty);
    }
    if (spec.visible) {
        gtk_widget_show(win);
    } else {
        // A hidden window still exists on the display, unmapped, as it will be when shown.
        gtk_widget_realize(win);
    }
    g_shell->windows.push_back(std::move(w));
    return {};
}

bool has_window(std::string_view label) { return find(label) != nullptr; }

bool show_window(std::string_view label) {
    Window* w = find(label);
    if (!w) return false;
    gtk_widget_show(w->win);
    return true;
}

bool hide_window(std::string_view label) {
    Window* w = find(label);
    if (!w) return false;
    gtk_widget_hide(w->win);
    return true;
}

bool unminimize_window(std::string_view label) {
    Window* w = find(label);
    if (!w) return false;
    gtk_window_deiconify(GTK_WINDOW(w->win));
    return true;
}

bool focus_window(std::string_view label) {
    Window* w = find(label);
    if (!w) return false;
    gtk_window_present(GTK_WINDOW(w->win));
    return true;
}

bool set_window_size(std::string_view label, double width, double height) {
    Window* w = find(label);
    if (!w || width < 1 || height < 1) return false;
    int wi = static_cast<int>(width);
    int hi = static_cast<int>(height);
    // A window the user cannot resize takes its size from its content's request.
    if (!gtk_window_get_resizable(GTK_WINDOW(w->win))) gtk_widget_set_size_request(GTK_WIDGET(w->view), wi, hi);
    gtk_window_resize(GTK_WINDOW(w->win), wi, hi);
    return true;
}

bool set_window_position(std::string_view label, double x, double y) {
    Window* w = find(label);
    if (!w) return false;
    gtk_window_move(GTK_WINDOW(w->win), static_cast<int>(x), static_cast<int>(y));
    return true;
}

bool ignore_cursor_events(std::string_view label) {
    Window* w = find(label);
    if (!w) return false;
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w->win, empty);
    cairo_region_destroy(empty);
    return true;
}

std::optional<Monitor> current_monitor(std::string_view label) {
    Window* w = find(label);
    if (!w) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(w->win);
    GdkWindow* gdk = gtk_widget_get_window(w->win);
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!m) m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    GdkRectangle geo;
    gdk_monitor_get_geometry(m, &geo);
    int s = gdk_monitor_get_scale_factor(m);
    return Monitor{static_cast<std::uint32_t>(geo.width * s), static_cast<std::uint32_t>(geo.height * s), geo.x * s,
                   geo.y * s, static_cast<double>(s)};
}

std::optional<std::string> window_title(std::string_view label) {
    Window* w = find(label);
    if (!w) return std::nullopt;
    const char* t = gtk_window_get_title(GTK_WINDOW(w->win));
    return std::string(t ? t : "");
}

bool window_visible(std::string_view label) {
    Window* w = find(label);
    return w && gtk_widget_get_visible(w->win);
}

bool run_script(std::string_view label, const std::string& script) {
    Window* w = find(label);
    if (!w) return false;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
}

void call_async_script(std::string_view label, const std::string& function_body,
                       std::function<void(Result<std::string>)> done) {
    Window* w = find(label);
    if (!w) {
        done(fail("no window labelled " + std::string(label)));
        return;
    }
    auto* holder = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view, function_body.c_str(), static_cast<gssize>(function_body.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> cb(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (!v) {
                std::string message = error ? error->message : "script failed";
                if (error) g_error_free(error);
                (*cb)(fail(message));
                return;
            }
            char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
            std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(v);
            (*cb)(text);
        },
        holder);
}

bool load_uri(std::string_view label, const std::string& uri) {
    Window* w = find(label);
    if (!w) return false;
    w->host_load = uri;
    webkit_web_view_load_uri(w->view, uri.c_str());
    return true;
}

bool load_html(std::string_view label, const std::string& html, const std::string& base_uri) {
    Window* w = find(label);
    if (!w) return false;
    w->host_load = base_uri;
    webkit_web_view_load_html(w->view, html.c_str(), base_uri.c_str());
    return true;
}

void post_to_main(std::function<void()> fn) {
    auto* posted = new Posted{std::move(fn)};
    posted->handed.store(true, std::memory_order_release);
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, delete_posted);
}

bool on_main_thread() { return g_shell && std::this_thread::get_id() == g_shell->main_thread; }

int run_main_loop() {
    gtk_main();
    return g_shell ? g_shell->exit_code : 0;
}

void quit_main_loop(int code) {
    if (g_shell) g_shell->exit_code = code;
    gtk_main_quit();
}

void on_termination_signals(std::function<void(int signal)> on_signal) {
    struct Watch {
        std::function<void(int)> fn;
        int signal;
    };
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add_full(
            G_PRIORITY_HIGH,
            signal,
            [](gpointer data) -> gboolean {
                auto* watch = static_cast<Watch*>(data);
                watch->fn(watch->signal);
                return G_SOURCE_CONTINUE;
            },
            new Watch{on_signal, signal},
            [](gpointer data) { delete static_cast<Watch*>(data); });
    }
}

}  // namespace q::platform
