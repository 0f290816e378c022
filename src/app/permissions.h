#pragma once
// The access list of the two windows: which of the shell's built-in ("plugin:") commands a page may call,
// and the URL scope of the opener. Resolved when the program is built; nothing changes it at run time.
// The application's own commands are not in the list: both windows may call every one of them.
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace q::app {

// The windows the capability names.
std::span<const std::string_view> capability_windows();

// Every granted plug-in command by full name ("plugin:event|listen"), sorted.
std::span<const std::string_view> granted_plugin_commands();

bool is_plugin_command(std::string_view name);

// Whether a page may call a plug-in command: granted to the calling window's label (whole label) and only
// from the program's own pages. The failure text is the one the page's call rejects with.
Status check_plugin_call(std::string_view full_name, std::string_view window_label, bool local_page);

// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*"; the whole address must match one,
// "*" standing for any run of characters.
bool opener_url_in_scope(std::string_view url);

// What the opener is handed: an address in the scope above that also holds no control character (NUL
// included) anywhere, names a host when it is a web address, and is no mail address that asks the mail
// program to attach a file. The failure says which, quoting only the start of the address.
Status check_opener_url(std::string_view url);

}  // namespace q::app
