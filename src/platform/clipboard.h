#pragma once
// The desktop's selections: the clipboard and the primary selection (what xterm pastes with Shift+Insert).
// Callable from any thread; the backend does its work where the toolkit needs it, and a call that gave up
// waiting never takes effect afterwards.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace q::platform::clipboard {

enum class Selection { clipboard, primary };

// One form the owner offered its content in, exactly as it handed it out.
struct Item {
    std::string target;  // what a program asks for: a MIME type or an X atom name ("UTF8_STRING")
    std::string type;    // the type the data came back as
    int format = 8;      // bits per unit of the data
    std::string data;
};

// What a selection held: every form its owner offered. No items: it held nothing.
struct Contents {
    std::vector<Item> items;
};

// Another program (or a view of ours) took the data of our own offer.
struct Fetch {
    std::chrono::steady_clock::time_point at;
    std::optional<std::string> program;  // the taker's program file name; nothing when it cannot be told
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Every form the selection's owner offers, copied. An error when the selection could not be read in
    // time; an empty result when it holds nothing.
    virtual Result<Contents> save(Selection which) = 0;
    // Offers the saved forms again while the selection still holds the text of our last set_text; empty
    // contents change nothing, and so does a restore once something else was copied (the user's new copy stays).
    virtual Status restore(Selection which, const Contents& contents) = 0;
    // Makes `text` the selection's content; an error when the selection could not be taken.
    virtual Status set_text(Selection which, std::string_view text) = 0;
    // The fetches of the selection's data since our last set_text on it, oldest first (asking which forms
    // are offered is no fetch).
    virtual std::vector<Fetch> fetches(Selection which) = 0;
};

Clipboard& clipboard();
void set_clipboard(Clipboard* replacement);  // nullptr restores the system's
Clipboard& system_clipboard();

}  // namespace q::platform::clipboard
