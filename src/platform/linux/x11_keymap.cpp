#include "platform/linux/x11_keymap.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/linux/x11_key_names.h"

namespace q::platform::x11 {
namespace {

bool latin_letter(KeySym sym) {
    return (sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z);
}

struct XkbFree {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

}  // namespace

keys::Key key_of_code(std::span<const KeySym> base_by_group, std::string_view name) {
    if (base_by_group.empty()) return keys::Key::other;
    const keys::Key first = key_of(base_by_group[0]);
    if (first != keys::Key::other && first != keys::Key::v && first != keys::Key::m) return first;
    for (KeySym sym : base_by_group)
        if (latin_letter(sym)) return key_of(sym);
    if (name == "AB04") return keys::Key::v;
    if (name == "AB07") return keys::Key::m;
    return keys::Key::other;
}

KeyMap KeyMap::read(Display* d) {
    KeyMap map;
    if (XModifierKeymap* mods = XGetModifierMapping(d)) {
        for (int i = 0; i < 8 * mods->max_keypermod; ++i)
            if (mods->modifiermap[i]) map.modifiers_.insert(mods->modifiermap[i]);
        XFreeModifiermap(mods);
    }
    std::unique_ptr<XkbDescRec, XkbFree> xkb(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (!xkb) return map;
    const bool named = XkbGetNames(d, XkbKeyNamesMask, xkb.get()) == Success && xkb->names && xkb->names->keys;
    for (unsigned code = xkb->min_key_code; code <= xkb->max_key_code && code < 256; ++code) {
        const int groups = std::min(XkbKeyNumGroups(xkb.get(), code), 4);
        map.groups_[code] = groups;
        for (int g = 0; g < groups; ++g) map.base_[code][g] = XkbKeySymEntry(xkb.get(), code, 0, g);
        std::string_view name;
        if (named) {
            const char* n = xkb->names->keys[code].name;
            name = std::string_view(n, strnlen(n, XkbKeyNameLength));
        }
        map.keys_[code] = key_of_code(std::span(map.base_[code].data(), groups), name);
        bool blank = true;
        for (int g = 0; g < XkbKeyNumGroups(xkb.get(), code); ++g)
            for (int l = 0; l < XkbKeyGroupWidth(xkb.get(), code, g); ++l)
                blank = blank && XkbKeySymEntry(xkb.get(), code, l, g) == NoSymbol;
        if (blank && !map.modifiers_.count(code)) map.spare_ = code;
    }
    return map;
}

std::optional<unsigned> KeyMap::code(keys::Key key) const {
    const KeySym sym = sym_of(key);
    if (sym == NoSymbol) return std::nullopt;
    for (unsigned code = 0; code < 256; ++code)
        if (groups_[code] > 0 && base_[code][0] == sym) return code;
    for (unsigned code = 0; code < 256; ++code)
        for (int g = 1; g < groups_[code]; ++g)
            if (base_[code][g] == sym) return code;
    return std::nullopt;
}

}  // namespace q::platform::x11
