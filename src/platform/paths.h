#pragma once
// The resource folder: what ships beside the program (catalog/, models/, llama-server). In the build tree it is
// <exe dir>/resources; installed, <prefix>/share/quillomat. QUILLOMAT_RESOURCE_DIR, when set and not empty,
// names it instead (tests point it at their fixtures).
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace q::platform {

Result<std::filesystem::path> resource_dir();

// `relative` (with "/" separators) inside the resource folder.
Result<std::filesystem::path> resolve_resource(std::string_view relative);

}  // namespace q::platform
