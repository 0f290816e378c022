// A paste target in a process of its own: one window with one text field that has the focus. Prints
// "field: ready WINDOW_ID" once mapped, and "field: text JSON" each time the field's text changes.
// With "--late MS" it pastes like a busy browser: on Ctrl+V it asks at once which forms the clipboard
// offers, but fetches the text only MS milliseconds later, and then inserts whatever it got. With
// "--ignore-paste" it swallows Ctrl+V and takes nothing; "--text TEXT" is what the field holds at the start.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
// Xlib's Status macro would clash with ours.
#undef Status

#include <string>

#include "core/json.h"

namespace {

void say(const std::string& line) {
    std::string out = "field: " + line + "\n";
    (void)!write(STDOUT_FILENO, out.data(), out.size());
}

void changed(GtkEditable* editable, gpointer) {
    say("text " +
        q::json::write_compact(q::json::Value(std::string(gtk_entry_get_text(GTK_ENTRY(editable))))));
}

guint g_late_ms = 0;
bool g_ignore_paste = false;

void insert_fetched(GtkClipboard*, const gchar* text, gpointer entry) {
    if (!text) return;
    gint at = gtk_editable_get_position(GTK_EDITABLE(entry));
    gtk_editable_insert_text(GTK_EDITABLE(entry), text, -1, &at);
    gtk_editable_set_position(GTK_EDITABLE(entry), at);
}

gboolean fetch_late(gpointer entry) {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), insert_fetched, entry);
    return G_SOURCE_REMOVE;
}

void offered(GtkClipboard*, GdkAtom*, gint, gpointer) {}

gboolean key_pressed(GtkWidget* entry, GdkEventKey* event, gpointer) {
    const bool ctrl_v = (event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V);
    if (ctrl_v && g_ignore_paste) return TRUE;
    if (!g_late_ms || !ctrl_v) return FALSE;
    gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), offered, nullptr);
    g_timeout_add(g_late_ms, fetch_late, entry);
    return TRUE;
}

gboolean mapped(GtkWidget* window, GdkEvent*, gpointer) {
    say("ready " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))));
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::string text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--late" && i + 1 < argc) g_late_ms = static_cast<guint>(std::stoul(argv[++i]));
        if (arg == "--text" && i + 1 < argc) text = argv[++i];
        if (arg == "--ignore-paste") g_ignore_paste = true;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Road Target");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 80);
    gtk_window_move(GTK_WINDOW(window), 100, 400);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(changed), nullptr);
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    g_signal_connect(entry, "key-press-event", G_CALLBACK(key_pressed), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
