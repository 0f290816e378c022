#pragma once
// How the installed memory is read on Linux, exposed so that a sysfs layout can be checked from a fixture.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace q::platform::linux_memory {

// Online memory blocks times the block size, from a folder laid out like /sys/devices/system/memory. This is the
// installed figure; the kernel's usable total is a little lower because of its own reservations.
std::optional<std::uint64_t> from_sysfs(const std::filesystem::path& dir);

// The usable total from sysconf, for systems without that folder; nothing when sysconf cannot tell.
std::optional<std::uint64_t> from_sysconf();

}  // namespace q::platform::linux_memory
