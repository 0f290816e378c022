#pragma once
// Opens an address in the user's default handler (browser, mail program).
#include <string>

#include "core/result.h"

namespace q::platform {

// Starts xdg-open with the address as its one argument; does not wait for it.
Status open_url(const std::string& url);

}  // namespace q::platform
