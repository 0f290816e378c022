/*
 * Works out how much memory the machine has. The sysfs count of online blocks is tried first, and
 * the sysconf page count steps in when that yields nothing. If both fail the result is 0, which
 * stands for unknown and not for an amount.
 */
#include "platform/linux/memory.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/memory.h"

namespace q::platform {
namespace linux_memory {
namespace {

std::optional<std::string> first_word(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word)) return std::nullopt;
    return word;
}

}  // namespace

std::optional<std::uint64_t> from_sysfs(const std::filesystem::path& dir) {
    auto size_text = first_word(dir / "block_size_bytes");
    if (!size_text) return std::nullopt;
    std::uint64_t block = 0;
    // The kernel prints the block size in hexadecimal without a prefix: "8000000" is 0x8000000, or
    // 128 MiB. The parse must also end at the last character, so a number followed by other text
    // is rejected.
    auto [end, ec] = std::from_chars(size_text->data(), size_text->data() + size_text->size(), block, 16);
    if (ec != std::errc() || end != size_text->data() + size_text->size() || block == 0) return std::nullopt;

    std::uint64_t online = 0;
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator(dir, err)) {
        const std::string name = entry.path().filename().string();
        // 6 is the length of "memory": memory0 and memory32 pass, while the bare word and names
        // with anything but digits after it are skipped.
        if (!name.starts_with("memory") || name.size() == 6 ||
            name.find_first_not_of("0123456789", 6) != std::string::npos)
            continue;
        // Kernels without memory hotplug have no "online" file: every listed block is then in use.
        auto state = first_word(entry.path() / "online");
        if (!state || *state == "1") ++online;
    }
    if (err || online == 0) return std::nullopt;
    return online * block;
}

std::optional<std::uint64_t> from_sysconf() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace linux_memory

std::uint64_t installed_memory_bytes() {
    if (auto bytes = linux_memory::from_sysfs("/sys/devices/system/memory")) return *bytes;
    return linux_memory::from_sysconf().value_or(0);
}

}  // namespace q::platform
