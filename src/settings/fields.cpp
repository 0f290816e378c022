/*
 * Turns nodes of a parsed JSON tree into typed values and fills the slots of a record from them.
 * read_fields walks an object or array and passes each value to the store callback of its field; a
 * callback built by field() runs a reader such as read_bool or read_u32 and assigns the result.
 * The first failure ends the walk and travels back as message text, while slots stored before it
 * keep their new values.
 */
#include "settings/fields.h"

#include "core/format.h"
#include <limits>

namespace q::settings {
namespace {

// Returns the bare error side, which converts to whichever Result type the calling reader returns.
std::unexpected<std::string> invalid_type(const Node& n, std::string_view expected) {
    return fail(q::format("invalid type: {}, expected {}", describe(n), expected));
}

// Depends on how the tree holds the number, not just on its size. For u32, 4294967295 is accepted
// and 4294967296 is an invalid value, while 5.0 is a float and so an invalid type.
template <typename U>
Result<U> read_unsigned(const Node& n, std::string_view type_name) {
    if (n.kind == Node::Kind::Scalar && n.scalar.is_number_unsigned()) {
        const auto v = n.scalar.get<std::uint64_t>();
        if (v > std::numeric_limits<U>::max())
            return fail(q::format("invalid value: {}, expected {}", describe(n), type_name));
        return static_cast<U>(v);
    }
    // Numbers held as unsigned have returned by now, so this catches signed ones: -1, and also -0,
    // which the parser keeps signed.
    if (n.kind == Node::Kind::Scalar && n.scalar.is_number_integer())
        return fail(q::format("invalid value: {}, expected {}", describe(n), type_name));
    return invalid_type(n, type_name);
}

}  // namespace

Result<bool> read_bool(const Node& n) {
    if (n.kind == Node::Kind::Scalar && n.scalar.is_boolean()) return n.scalar.get<bool>();
    return invalid_type(n, "a boolean");
}

Result<std::string> read_string(const Node& n) {
    if (n.kind == Node::Kind::Scalar && n.scalar.is_string()) return n.scalar.get<std::string>();
    return invalid_type(n, "a string");
}

Result<std::optional<std::string>> read_optional_string(const Node& n) {
    if (n.kind == Node::Kind::Scalar && n.scalar.is_null()) return std::optional<std::string>();
    auto s = read_string(n);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

Result<std::uint32_t> read_u32(const Node& n) { return read_unsigned<std::uint32_t>(n, "u32"); }
Result<std::uint64_t> read_u64(const Node& n) { return read_unsigned<std::uint64_t>(n, "u64"); }

Result<std::vector<std::string>> read_string_list(const Node& n) { return read_list<std::string>(n, read_string); }

Status read_fields(const Node& n, std::string_view record, std::span<const FieldReader> fields,
                   std::size_t min_length) {
    if (n.kind == Node::Kind::Object) {
        std::vector<bool> seen(fields.size(), false);
        for (const Member& m : n.members) {
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != m.key) ++i;
            // The value is never looked at, so an unknown key may hold any shape and may repeat.
            if (i == fields.size()) continue;
            // Checked before storing, so a repeat cannot overwrite the first value.
            if (seen[i]) return fail(q::format("duplicate field `{}`", m.key));
            if (auto st = fields[i].store(m.value); !st) return st;
            seen[i] = true;
        }
        // Runs after all members are read, so a bad value is reported ahead of a missing field.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) return fail(q::format("missing field `{}`", fields[i].key));
        }
        return {};
    }
    if (n.kind == Node::Kind::Array) {
        // Positions are read in order, so a bad value is reported before a wrong length, as a streaming reader would.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= n.items.size()) {
                // Arrays go by min_length and ignore `required`. With four fields and min_length
                // 2, three items leave the last slot untouched, while one item is stored and then
                // refused.
                if (i < min_length)
                    return fail(q::format("invalid length {}, expected {} with {} elements", n.items.size(), record,
                                            fields.size()));
                break;
            }
            if (auto st = fields[i].store(n.items[i]); !st) return st;
        }
        if (n.items.size() > fields.size())
            return fail(q::format("invalid length {}, expected fewer elements in array", n.items.size()));
        return {};
    }
    return invalid_type(n, record);
}

}  // namespace q::settings
