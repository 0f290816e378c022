#pragma once
// The script every page of ours gets before any of its own scripts run: the bridge object the front end
// uses (window.__QUILLOMAT__) and the internals through which the back end delivers events.
#include <string>
#include <string_view>

namespace q::shell {

std::string page_script(std::string_view window_label);

// The statement that hands one event to a page's handlers with those subscription handles.
std::string event_dispatch_script(std::string_view event, std::string_view handler_ids_json,
                                  std::string_view payload_json);

}  // namespace q::shell
