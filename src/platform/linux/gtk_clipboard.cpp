// The CLIPBOARD selection through GTK. The toolkit must be used on the main loop, and an X selection is
// served by its owner's main loop whenever another program pastes, so calls from other threads are handed to
// the main loop and waited for there; nothing here blocks the main loop itself.
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/clipboard.h"
#include "platform/webview_shell.h"

namespace q::platform::clipboard {
namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(2);

template <typename T>
struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    T value{};

    void give(T v) {
        {
            std::lock_guard lock(mu);
            value = std::move(v);
            done = true;
        }
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, kAnswerLimit, [&] { return done; });
    }
};

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer owned) {
    const auto* text = static_cast<const std::string*>(owned);
    gtk_selection_data_set_text(selection, text->c_str(), static_cast<gint>(text->size()));
}

void forget_text(GtkClipboard*, gpointer owned) {
    delete static_cast<std::string*>(owned);
}

// On the main loop: takes the selection with our own copy of the text.
bool own_text(const std::string& text) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    auto* owned = new std::string(text);
    const gboolean ok =
        gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(n), serve_text, forget_text, owned);
    if (!ok) delete owned;
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
    return ok;
}

class GtkClipboardBackend final : public Clipboard {
  public:
    std::optional<std::string> text() override {
        if (on_main_thread()) {
            gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            if (!t) return std::nullopt;
            std::string s(t);
            g_free(t);
            return s;
        }
        auto answer = std::make_shared<Answer<std::optional<std::string>>>();
        post_to_main([answer] {
            auto* held = new std::shared_ptr<Answer<std::optional<std::string>>>(answer);
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                [](GtkClipboard*, const gchar* t, gpointer data) {
                    auto* a = static_cast<std::shared_ptr<Answer<std::optional<std::string>>>*>(data);
                    (*a)->give(t ? std::optional<std::string>(t) : std::nullopt);
                    delete a;
                },
                held);
        });
        if (!answer->wait()) return std::nullopt;
        std::lock_guard lock(answer->mu);
        return answer->value;
    }

    Status set_text(std::string_view text) override {
        std::string copy(text);
        if (on_main_thread()) {
            if (!own_text(copy)) return fail("the clipboard could not be taken");
            return {};
        }
        auto answer = std::make_shared<Answer<bool>>();
        post_to_main([answer, copy = std::move(copy)] { answer->give(own_text(copy)); });
        if (!answer->wait()) return fail("the clipboard did not answer");
        std::lock_guard lock(answer->mu);
        if (!answer->value) return fail("the clipboard could not be taken");
        return {};
    }
};

}  // namespace

Clipboard& system_clipboard() {
    static GtkClipboardBackend backend;
    return backend;
}

}  // namespace q::platform::clipboard
