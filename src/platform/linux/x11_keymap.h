#pragma once
// What the keys of the current keyboard layout are, read from the server's XKB map. A layout can put
// another alphabet first ("ru,us"), have no Latin letters at all ("ru"), or move the letters ("dvorak"): the
// keys the program acts on are found on every one of them, and it types with the codes the layout has now.
#include <array>
#include <optional>
#include <set>
#include <span>
#include <string_view>

// Before Xlib: its Status macro would clash with our Status type.
#include "platform/keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace q::platform::x11 {

// Which of the program's keys a key code is, from its symbol without Shift in each of its groups and its XKB
// name (its place on the keyboard). Modifiers, Esc and Insert by their symbol in the first group. A letter by
// the first group that has a Latin letter on the key, as shortcuts are read on a non-Latin layout; a key with
// no Latin letter in any group by its place, as the V and M of a US keyboard ("AB04", "AB07").
keys::Key key_of_code(std::span<const KeySym> base_by_group, std::string_view name);

class KeyMap {
  public:
    // The map as the server has it now; empty (every key `other`, nothing to type with) when it cannot be read.
    static KeyMap read(Display* d);

    keys::Key key(unsigned code) const { return code < keys_.size() ? keys_[code] : keys::Key::other; }
    // The code that types `key` (its symbol in the first group preferred, then any group), or nothing when the
    // layout has no such key.
    std::optional<unsigned> code(keys::Key key) const;
    // A code with no symbol at all, which can be lent a symbol for a moment.
    std::optional<unsigned> spare() const { return spare_; }
    // The codes of the modifier keys.
    const std::set<unsigned>& modifiers() const { return modifiers_; }

  private:
    std::array<keys::Key, 256> keys_{};
    std::array<std::array<KeySym, 4>, 256> base_{};  // the symbol without Shift, per group
    std::array<int, 256> groups_{};
    std::optional<unsigned> spare_;
    std::set<unsigned> modifiers_;
};

}  // namespace q::platform::x11
