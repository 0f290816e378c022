#pragma once
// The name of the system's default audio input device, for display (diagnostics). Nothing when there is no
// sound server, no default input device, or its name cannot be read within a short time.
#include <optional>
#include <string>

namespace q::platform::audio {

std::optional<std::string> default_input_name();

}  // namespace q::platform::audio
