#pragma once
// A piece of the raw-event listener that tests reach without a device that has one.
#include <X11/extensions/XInput2.h>

#include <vector>

namespace q::platform::x11 {

// Whether a raw motion event moved one of its device's scroll valuators (a smooth wheel turning).
bool scrolled(const std::vector<int>& scroll_valuators, const XIRawEvent& raw);

}  // namespace q::platform::x11
