/*
 * Finds the folder of bundled resources: a non-empty environment override wins, then a resources
 * folder beside the executable, then the share folder one level up, which is returned without a
 * check that it exists.
 */
#include "platform/paths.h"

#include <system_error>

#include "core/env.h"

namespace q::platform {

Result<std::filesystem::path> resource_dir() {
    if (auto forced = env::raw("QUILLOMAT_RESOURCE_DIR"); forced && !forced->empty())
        return std::filesystem::path(*forced);
    std::error_code err;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", err);
    if (err) return fail("unknown path");
    std::filesystem::path beside = exe.parent_path() / "resources";
    if (std::filesystem::is_directory(beside, err)) return beside;
    return exe.parent_path().parent_path() / "share" / "quillomat";
}

Result<std::filesystem::path> resolve_resource(std::string_view relative) {
    auto dir = resource_dir();
    if (!dir) return dir;
    // Drops a leading slash, because joining an absolute path would replace the folder instead of
    // extending it.
    return *dir / std::filesystem::path(relative).relative_path();
}

}  // namespace q::platform
