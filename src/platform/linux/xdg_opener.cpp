/*
 * Hands addresses to xdg-open and asks the desktop's file manager over D-Bus to show files. Both
 * routes end in start_opener, since reveal_items falls back to opening the first item's parent
 * folder when the bus or the call fails. A Reveal carries that folder and the caller's callback
 * across the asynchronous call, so the outcome is reported once, by whichever branch finishes the
 * request.
 */
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <memory>

#include "platform/opener.h"
#include "platform/process.h"

namespace q::platform {

namespace {

// How long a file manager may take to start and answer before its folder is opened instead.
constexpr int kShowItemsTimeoutMs = 10'000;

// Success means only that the child was started; xdg-open's exit status is not looked at.
Status start_opener(const std::string& target) {
    auto pid = spawn_process({"xdg-open", target});
    if (!pid) return fail(pid.error());
    // The main loop reaps it, so no zombie is left behind.
    g_child_watch_add(*pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return {};
}

struct Reveal {
    std::filesystem::path folder;
    std::function<void(Status)> done;
};

void open_folder_instead(std::unique_ptr<Reveal> r) {
    r->done(start_opener(r->folder.string()));
}

}  // namespace

Status open_url(const std::string& url) {
    const bool control = std::any_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and count as below 0x20;
        // the cast keeps it at 195, so it passes.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    if (control) return fail("refusing to open an address that holds a control character");
    return start_opener(url);
}

void reveal_items(const std::vector<std::filesystem::path>& items, std::function<void(Status)> done) {
    // Must come before items.front(), which is undefined on an empty vector. Here and when there
    // is no bus, done runs before reveal_items returns.
    if (items.empty()) {
        done(fail("nothing to reveal"));
        return;
    }
    auto r = std::make_unique<Reveal>(Reveal{items.front().parent_path(), std::move(done)});
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        open_folder_instead(std::move(r));
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& item : items) {
        gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
        // A path that cannot become a URI, such as a relative one, yields null and is left out;
        // g_free accepts null.
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
    }
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the ownership given up by r.release() below, so the Reveal is freed on
            // both the reply and the error path.
            std::unique_ptr<Reveal> pending(static_cast<Reveal*>(data));
            GError* call_error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &call_error);
            if (reply) {
                g_variant_unref(reply);
                pending->done({});
                return;
            }
            // No file manager on the bus (or none that answered): the folder itself, in the desktop's opener.
            g_clear_error(&call_error);
            open_folder_instead(std::move(pending));
        },
        r.release());
    // Drops only our reference; the pending call keeps the connection alive until its callback has
    // run.
    g_object_unref(bus);
}

}  // namespace q::platform
