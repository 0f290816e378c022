// The CLIPBOARD and PRIMARY selections through GTK. The toolkit must be used on the main loop, and an X
// selection is served by its owner's main loop whenever another program pastes, so calls from other threads
// are handed to the main loop and waited for there; nothing here blocks the main loop itself. A caller that
// stops waiting abandons its call, and the main loop then leaves the selection alone: a clipboard write that
// was reported as failed must never happen later.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
// Xlib's Status macro would clash with our Status type.
#undef Status

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/log.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_clients.h"
#include "platform/webview_shell.h"

namespace q::platform::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAnswerLimit = std::chrono::seconds(2);
// Beyond this a saved form is left out: the user's clipboard must not cost the program gigabytes.
constexpr std::size_t kSaveLimit = std::size_t{64} << 20;

// One call handed to the main loop. The main loop's side and the caller's giving up are decided under one
// lock, so a call either takes effect before its caller's time runs out or never.
template <typename T>
struct Call {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    T value{};

    // Main loop: runs `work` unless the caller has given up, and answers with its value.
    template <typename Work>
    void run(Work&& work) {
        std::lock_guard lock(mu);
        if (abandoned) return;
        value = work();
        done = true;
        cv.notify_all();
    }
    // Main loop, for answers that come in later.
    bool wanted() {
        std::lock_guard lock(mu);
        return !abandoned && !done;
    }
    void answer(T v) {
        std::lock_guard lock(mu);
        if (abandoned || done) return;
        value = std::move(v);
        done = true;
        cv.notify_all();
    }
    // Caller: the answer, or nothing once the limit passed; the call is then abandoned.
    std::optional<T> wait() {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, kAnswerLimit, [&] { return done; })) {
            abandoned = true;
            return std::nullopt;
        }
        return std::move(value);
    }
};

GdkAtom selection_atom(Selection which) {
    return which == Selection::primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD;
}

GtkClipboard* board(Selection which) {
    return gtk_clipboard_get(selection_atom(which));
}

std::size_t index_of(Selection which) {
    return which == Selection::primary ? 1 : 0;
}

// Who took the data of our offers. The X filter sees each request before GTK serves it and notes the
// requestor; a view of our own asks GTK directly, with no X request, and so is ourselves.
struct Request {
    Window requestor;
    Atom selection;
    Atom target;
};

struct Fetches {
    std::mutex mu;
    std::vector<Fetch> seen[2];
    // The last X request, which serve_text may be serving; main loop only. A request our text never served
    // (another selection we own, a form we do not offer) leaves it behind, so it names a taker only for the
    // same selection and form.
    std::optional<Request> request;
};

Fetches& fetches_state() {
    static Fetches f;
    return f;
}

bool meta_target(const char* name) {
    static constexpr std::string_view kMeta[] = {"TARGETS",         "TIMESTAMP",     "MULTIPLE",
                                                 "SAVE_TARGETS",    "DELETE",        "INSERT_SELECTION",
                                                 "INSERT_PROPERTY", "_GTK_SELECTION"};
    for (std::string_view m : kMeta)
        if (m == name) return true;
    return false;
}

GdkFilterReturn note_requests(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type != SelectionRequest) return GDK_FILTER_CONTINUE;
    const XSelectionRequestEvent& r = event->xselectionrequest;
    Display* dpy = r.display;
    char* target = XGetAtomName(dpy, r.target);
    if (target && !meta_target(target)) fetches_state().request = Request{r.requestor, r.selection, r.target};
    if (target) XFree(target);
    return GDK_FILTER_CONTINUE;
}

void watch_requests() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    gdk_window_add_filter(nullptr, note_requests, nullptr);
}

std::optional<std::string> requestor_program(const GtkSelectionData* served) {
    Fetches& f = fetches_state();
    const std::optional<Request> request = std::exchange(f.request, std::nullopt);
    GdkDisplay* display = gdk_display_get_default();
    const bool on_x = display && GDK_IS_X11_DISPLAY(display);
    const bool this_request =
        request && on_x &&
        request->selection ==
            gdk_x11_atom_to_xatom_for_display(display, gtk_selection_data_get_selection(served)) &&
        request->target == gdk_x11_atom_to_xatom_for_display(display, gtk_selection_data_get_target(served));
    if (!this_request) return x11::program_of(getpid());
    gdk_x11_display_error_trap_push(display);
    const long pid = x11::client_pid(GDK_DISPLAY_XDISPLAY(display), request->requestor);
    gdk_x11_display_error_trap_pop_ignored(display);
    return x11::program_of(pid);
}

void note_fetch(Selection which, const GtkSelectionData* served) {
    Fetch fetch{Clock::now(), requestor_program(served)};
    Fetches& f = fetches_state();
    std::lock_guard lock(f.mu);
    f.seen[index_of(which)].push_back(std::move(fetch));
}

struct OwnedText {
    std::string text;
    Selection which;
};

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer owned) {
    const auto* o = static_cast<const OwnedText*>(owned);
    gtk_selection_data_set_text(selection, o->text.c_str(), static_cast<gint>(o->text.size()));
    note_fetch(o->which, selection);
}

// Our text each selection holds now; nothing once another program (the user copying) took the selection.
// Main loop only.
OwnedText* g_holding[2] = {nullptr, nullptr};

void forget_text(GtkClipboard*, gpointer owned) {
    auto* o = static_cast<OwnedText*>(owned);
    if (g_holding[index_of(o->which)] == o) g_holding[index_of(o->which)] = nullptr;
    delete o;
}

// On the main loop: takes the selection with our own copy of the text, its fetches counted afresh.
bool own_text(Selection which, const std::string& text) {
    watch_requests();
    {
        Fetches& f = fetches_state();
        std::lock_guard lock(f.mu);
        f.seen[index_of(which)].clear();
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    auto* owned = new OwnedText{text, which};
    const gboolean ok = gtk_clipboard_set_with_data(board(which), targets, static_cast<guint>(n), serve_text,
                                                    forget_text, owned);
    if (ok) g_holding[index_of(which)] = owned;
    else delete owned;
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
    return ok;
}

void serve_saved(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer owned) {
    const auto* contents = static_cast<const Contents*>(owned);
    if (index >= contents->items.size()) return;
    const Item& item = contents->items[index];
    gtk_selection_data_set(selection, gdk_atom_intern(item.type.c_str(), FALSE), item.format,
                           reinterpret_cast<const guchar*>(item.data.data()),
                           static_cast<gint>(item.data.size()));
}

void forget_saved(GtkClipboard*, gpointer owned) {
    delete static_cast<Contents*>(owned);
}

// On the main loop: offers the saved forms again, each served exactly as it was handed out, while the selection
// still holds our text: what the user copied since is theirs and stays.
bool own_saved(Selection which, const Contents& contents) {
    if (contents.items.empty()) return true;
    if (!g_holding[index_of(which)]) {
        log::info("clipboard left as it is: something else was copied after the dictation");
        return true;
    }
    std::vector<GtkTargetEntry> targets;
    targets.reserve(contents.items.size());
    for (std::size_t i = 0; i < contents.items.size(); ++i) {
        targets.push_back(
            GtkTargetEntry{const_cast<gchar*>(contents.items[i].target.c_str()), 0, static_cast<guint>(i)});
    }
    auto* owned = new Contents(contents);
    // GTK copies the entries, so the names only need to live through this call.
    const gboolean ok = gtk_clipboard_set_with_data(
        board(which), targets.data(), static_cast<guint>(targets.size()), serve_saved, forget_saved, owned);
    if (!ok) delete owned;
    return ok;
}

// Collects every form the owner offers, one request after the other (an owner serves them in turn anyway,
// and GTK drops a request made while another on the same selection is under way).
struct Gathering {
    std::shared_ptr<Call<Result<Contents>>> call;
    GtkClipboard* board = nullptr;
    std::vector<std::string> targets;
    std::size_t next = 0;
    Contents contents;
    std::size_t bytes = 0;
};

// Keeps one form as its owner handed it out; a form that did not come or would pass the limit is left out.
void keep_form(Contents& contents, std::size_t& bytes, const std::string& target, GtkSelectionData* data) {
    const gint length = data ? gtk_selection_data_get_length(data) : -1;
    if (length < 0 || bytes + static_cast<std::size_t>(length) > kSaveLimit) return;
    gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(data));
    contents.items.push_back(
        Item{target, type ? type : target, gtk_selection_data_get_format(data),
             std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                         static_cast<std::size_t>(length))});
    g_free(type);
    bytes += static_cast<std::size_t>(length);
}

void took_form(GtkClipboard*, GtkSelectionData* data, gpointer user);

void ask_next(std::unique_ptr<Gathering> g) {
    if (!g->call->wanted()) return;
    if (g->next == g->targets.size()) {
        g->call->answer(std::move(g->contents));
        return;
    }
    GtkClipboard* cb = g->board;
    const GdkAtom target = gdk_atom_intern(g->targets[g->next].c_str(), FALSE);
    gtk_clipboard_request_contents(cb, target, took_form, g.release());
}

void took_form(GtkClipboard*, GtkSelectionData* data, gpointer user) {
    std::unique_ptr<Gathering> g(static_cast<Gathering*>(user));
    keep_form(g->contents, g->bytes, g->targets[g->next++], data);
    ask_next(std::move(g));
}

void took_targets(GtkClipboard* cb, GdkAtom* atoms, gint n, gpointer user) {
    auto* held = static_cast<std::shared_ptr<Call<Result<Contents>>>*>(user);
    auto g = std::make_unique<Gathering>();
    g->call = std::move(*held);
    delete held;
    g->board = cb;
    for (gint i = 0; atoms && i < n; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        if (name && !meta_target(name)) g->targets.emplace_back(name);
        g_free(name);
    }
    ask_next(std::move(g));
}

// Runs `work` on the main loop and waits for its answer; a call from the main loop itself runs at once.
template <typename T, typename Work>
std::optional<T> on_main(Work work) {
    auto call = std::make_shared<Call<T>>();
    if (on_main_thread()) {
        call->run(work);
        return std::move(call->value);
    }
    post_to_main([call, work = std::move(work)]() mutable { call->run(work); });
    return call->wait();
}

class GtkClipboardBackend final : public Clipboard {
  public:
    Result<Contents> save(Selection which) override {
        if (on_main_thread()) return save_here(which);
        auto call = std::make_shared<Call<Result<Contents>>>();
        post_to_main([call, which] {
            if (!call->wanted()) return;
            gtk_clipboard_request_targets(board(which), took_targets,
                                          new std::shared_ptr<Call<Result<Contents>>>(call));
        });
        auto saved = call->wait();
        if (!saved) return fail("the clipboard did not answer");
        return std::move(*saved);
    }

    Status restore(Selection which, const Contents& contents) override {
        if (contents.items.empty()) return {};
        auto owned = on_main<bool>([which, contents] { return own_saved(which, contents); });
        if (!owned) return fail("the clipboard did not answer");
        if (!*owned) return fail("the clipboard could not be taken");
        return {};
    }

    Status set_text(Selection which, std::string_view text) override {
        auto owned = on_main<bool>([which, copy = std::string(text)] { return own_text(which, copy); });
        if (!owned) return fail("the clipboard did not answer");
        if (!*owned) return fail("the clipboard could not be taken");
        return {};
    }

    std::vector<Fetch> fetches(Selection which) override {
        Fetches& f = fetches_state();
        std::lock_guard lock(f.mu);
        return f.seen[index_of(which)];
    }

  private:
    // On the main loop the answers can only be waited for in nested loops.
    static Result<Contents> save_here(Selection which) {
        GdkAtom* atoms = nullptr;
        gint n = 0;
        Contents contents;
        if (!gtk_clipboard_wait_for_targets(board(which), &atoms, &n)) return contents;
        std::size_t bytes = 0;
        for (gint i = 0; i < n; ++i) {
            gchar* name = gdk_atom_name(atoms[i]);
            if (name && !meta_target(name)) {
                GtkSelectionData* data = gtk_clipboard_wait_for_contents(board(which), atoms[i]);
                keep_form(contents, bytes, name, data);
                if (data) gtk_selection_data_free(data);
            }
            g_free(name);
        }
        g_free(atoms);
        return contents;
    }
};

}  // namespace

Clipboard& system_clipboard() {
    static GtkClipboardBackend backend;
    return backend;
}

}  // namespace q::platform::clipboard
