#pragma once
// The status line of an HTTP answer as failures report it: "404 Not Found", or "599 <unknown status code>".
#include <string>

namespace q {

std::string http_status_line(long status);

}  // namespace q
