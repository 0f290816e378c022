// Which backend each desktop facility uses: the system's, unless a test installed another.
#include <atomic>

#include "core/text.h"
#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/inject.h"

namespace q::platform {

namespace inject {
namespace {
std::atomic<Injector*> g_injector{nullptr};
}
Injector& injector() {
    // Loaded once, so the test and the dereference see the same pointer even if another thread
    // replaces it in between.
    Injector* i = g_injector.load();
    return i ? *i : system_injector();
}
// The pointer is not owned: a replacement must outlive its use, including references already
// handed out by injector().
void set_injector(Injector* replacement) {
    g_injector.store(replacement);
}
}  // namespace inject

namespace clipboard {
namespace {
std::atomic<Clipboard*> g_clipboard{nullptr};
}
Clipboard& clipboard() {
    Clipboard* c = g_clipboard.load();
    return c ? *c : system_clipboard();
}
void set_clipboard(Clipboard* replacement) {
    g_clipboard.store(replacement);
}
}  // namespace clipboard

namespace foreground {
namespace {
std::atomic<Probe*> g_probe{nullptr};
}
Probe& probe() {
    Probe* p = g_probe.load();
    return p ? *p : system_probe();
}
void set_probe(Probe* replacement) {
    g_probe.store(replacement);
}

// Keeps at most 511 UTF-16 units and never half a surrogate pair. After 510 plain letters an emoji
// would make 512, so it is dropped whole.
std::string cut_title(std::string_view title) {
    constexpr std::size_t kUnits = 511;
    std::u32string chars = text::to_u32(text::sanitize_utf8(title));
    std::size_t units = 0, keep = 0;
    for (; keep < chars.size(); ++keep) {
        // Characters above 0xFFFF take two units in UTF-16.
        const std::size_t width = chars[keep] > 0xFFFF ? 2 : 1;
        if (units + width > kUnits) break;
        units += width;
    }
    chars.resize(keep);
    return text::to_utf8(chars);
}
}  // namespace foreground

}  // namespace q::platform
