#pragma once
// The texts a page hands the bridge (a command name, the JSON text of the arguments), read out of the web
// engine exactly: every character whole, a NUL kept in the text for the bridge to see, and a string that has
// no UTF-8 form (a lone surrogate, which a plain conversion cuts the text at) read as no text at all.
#include <jsc/jsc.h>

#include <cstddef>
#include <optional>
#include <string>

namespace q::platform {

// The whole string, or nothing when it holds a lone surrogate. Read in one conversion by the engine: a
// megabyte of arguments is then read once, by the bridge's own reader, before anything refuses it.
std::optional<std::string> page_string(JSCValue* value);

// The string's first `max_chars` characters and one more, or all of it when shorter: enough to refuse a name
// as too long and quote its start, without a name of megabytes holding up the main loop while it is read.
// Nothing when that part holds a lone surrogate.
std::optional<std::string> page_string_prefix(JSCValue* value, std::size_t max_chars);

}  // namespace q::platform
