#pragma once
// Opens an address in the user's default handler (browser, mail program), and shows a file in the desktop's
// file manager.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace q::platform {

// Starts xdg-open with the address as its one argument; does not wait for it. An address holding a control
// character is refused: a NUL would hand the opener less than was checked.
Status open_url(const std::string& url);

// Shows the items selected in their folder: the file manager's org.freedesktop.FileManager1.ShowItems on the
// session bus, or, when no file manager answers there, the first item's folder through xdg-open. Main thread;
// `done` runs on the main loop once the request is handed over or has failed.
void reveal_items(const std::vector<std::filesystem::path>& items, std::function<void(Status)> done);

}  // namespace q::platform
