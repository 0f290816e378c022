/*
 * Translates between X keysyms and the program's own key values, with one switch for each
 * direction. The two are not exact inverses: several keysyms can fold into one key, and the way
 * back picks a single keysym for it. Both are pure functions without shared state, and a new key
 * needs a case in each.
 */
#pragma once
// The keys the program tells apart, by X keysym (level 0 of the keycode).
#include <X11/X.h>
#include <X11/keysym.h>

#include "platform/keys.h"

namespace q::platform::x11 {

inline keys::Key key_of(KeySym sym) {
    switch (sym) {
        case XK_Control_L:
            return keys::Key::left_ctrl;
        case XK_Control_R:
            return keys::Key::right_ctrl;
        case XK_Shift_L:
            return keys::Key::left_shift;
        case XK_Shift_R:
            return keys::Key::right_shift;
        case XK_Alt_L:
            return keys::Key::left_alt;
        case XK_Alt_R:
        // Layouts with an AltGr key give it this keysym instead of Alt_R. The way back yields
        // XK_Alt_R for both.
        case XK_ISO_Level3_Shift:
            return keys::Key::right_alt;
        case XK_Escape:
            return keys::Key::escape;
        case XK_v:
        case XK_V:
            return keys::Key::v;
        case XK_m:
        case XK_M:
            return keys::Key::m;
        case XK_Insert:
            return keys::Key::insert;
        default:
            return keys::Key::other;
    }
}

inline KeySym sym_of(keys::Key key) {
    switch (key) {
        case keys::Key::left_ctrl:
            return XK_Control_L;
        case keys::Key::right_ctrl:
            return XK_Control_R;
        case keys::Key::left_shift:
            return XK_Shift_L;
        case keys::Key::right_shift:
            return XK_Shift_R;
        case keys::Key::left_alt:
            return XK_Alt_L;
        case keys::Key::right_alt:
            return XK_Alt_R;
        case keys::Key::escape:
            return XK_Escape;
        case keys::Key::v:
            return XK_v;
        case keys::Key::m:
            return XK_m;
        case keys::Key::insert:
            return XK_Insert;
        case keys::Key::other:
        case keys::Key::pointer:
            // Neither value stands for one particular keysym, so callers must be ready for
            // NoSymbol.
            return NoSymbol;
    }
    return NoSymbol;
}

}  // namespace q::platform::x11
