#pragma once
// The desktop clipboard's text. Callable from any thread; the backend does its work where the toolkit needs
// it.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace q::platform::clipboard {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The clipboard's text; nothing when it holds no text (empty, an image, files) or cannot be read.
    virtual std::optional<std::string> text() = 0;
    // Makes `text` the clipboard's content; an error when the clipboard could not be taken.
    virtual Status set_text(std::string_view text) = 0;
};

Clipboard& clipboard();
void set_clipboard(Clipboard* replacement);  // nullptr restores the system's
Clipboard& system_clipboard();

}  // namespace q::platform::clipboard
