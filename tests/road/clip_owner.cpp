// A clipboard owner in a process of its own that offers several forms at once, as a file manager or an image
// editor does: "clip_owner TARGET=FILE ..." serves each file's bytes under its target. Prints "owner: ready"
// once it owns the clipboard and "owner: lost" when another program takes it.
#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Form {
    std::string target;
    std::string data;
};
std::vector<Form> g_forms;

void say(const std::string& line) {
    std::string out = "owner: " + line + "\n";
    (void)!write(STDOUT_FILENO, out.data(), out.size());
}

void serve(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer) {
    const Form& f = g_forms.at(index);
    gtk_selection_data_set(selection, gdk_atom_intern(f.target.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(f.data.data()), static_cast<gint>(f.data.size()));
}

void lost(GtkClipboard*, gpointer) {
    say("lost");
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::vector<GtkTargetEntry> targets;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        std::ifstream in(arg.substr(eq + 1), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        g_forms.push_back({arg.substr(0, eq), bytes.str()});
    }
    for (std::size_t i = 0; i < g_forms.size(); ++i)
        targets.push_back({const_cast<gchar*>(g_forms[i].target.c_str()), 0, static_cast<guint>(i)});
    if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets.data(),
                                     static_cast<guint>(targets.size()), serve, lost, nullptr)) {
        say("refused");
        return 1;
    }
    say("ready");
    gtk_main();
    return 0;
}
