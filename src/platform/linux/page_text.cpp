#include "platform/linux/page_text.h"

#include <algorithm>
#include <charconv>

#include "core/json.h"

namespace q::platform {

namespace {

std::string owned(char* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// Through the engine's JSON text of the string, where a NUL and a lone surrogate both stay, as escapes, and
// the strict reader refuses the surrogate. It costs a second reading of the whole text, so it is only the way
// for an engine that cannot tell a well-formed string itself.
std::optional<std::string> through_json(JSCValue* value) {
    char* json = jsc_value_to_json(value, 0);
    if (!json) return std::nullopt;
    auto parsed = json::parse_strict(owned(json));
    if (!parsed || !parsed->is_string()) return std::nullopt;
    return parsed->get<std::string>();
}

// Whether the string has a UTF-8 form, in the engine's own words (String.prototype.isWellFormed, which runs
// in the program's script context, never the page's); nothing when the engine has no such method.
std::optional<bool> well_formed(JSCValue* value) {
    JSCValue* answer = jsc_value_object_invoke_method(value, "isWellFormed", G_TYPE_NONE);
    std::optional<bool> out;
    if (answer && jsc_value_is_boolean(answer)) out = jsc_value_to_boolean(answer);
    if (answer) g_object_unref(answer);
    if (!out) jsc_context_clear_exception(jsc_value_get_context(value));
    return out;
}

// The JSON text of a string, cut after its first `count` characters and closed again. An escape and a UTF-8
// sequence stay whole, and so does an escaped surrogate pair, or the cut would make the text unreadable.
std::string json_string_prefix(const std::string& json, std::size_t count) {
    std::size_t i = 1;
    const std::size_t end = json.size() - 1;  // the closing quote
    for (std::size_t n = 0; i < end && n < count; ++n) {
        const auto c = static_cast<unsigned char>(json[i]);
        if (c == '\\' && i + 1 < end && json[i + 1] == 'u') {
            unsigned unit = 0;
            std::from_chars(json.data() + i + 2, json.data() + std::min(i + 6, end), unit, 16);
            i += 6;
            if (unit >= 0xD800 && unit <= 0xDBFF && json.compare(i, 2, "\\u") == 0) i += 6;
        } else if (c == '\\') {
            i += 2;
        } else {
            i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        }
    }
    return json.substr(0, std::min(i, end)) + '"';
}

}  // namespace

std::optional<std::string> page_string(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    const std::optional<bool> whole = well_formed(value);
    if (!whole) return through_json(value);
    // A lone surrogate would end the engine's conversion early, and the text would read as a shorter one.
    if (!*whole) return std::nullopt;
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text = size > 0 ? std::string(data, size) : std::string();
    g_bytes_unref(bytes);
    return text;
}

std::optional<std::string> page_string_prefix(JSCValue* value, std::size_t max_chars) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    std::string json = owned(jsc_value_to_json(value, 0));
    if (json.size() < 2) return std::nullopt;
    // No character takes more than 12 bytes of JSON text (an escaped surrogate pair).
    if (json.size() > 2 + 12 * (max_chars + 1)) json = json_string_prefix(json, max_chars + 1);
    auto parsed = json::parse_strict(json);
    if (!parsed || !parsed->is_string()) return std::nullopt;
    return parsed->get<std::string>();
}

}  // namespace q::platform
