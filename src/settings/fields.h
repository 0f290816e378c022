#pragma once
// Readers of single field values and the shared object/array walk used by every stored record, so all five
// records refuse the same shapes with the same messages.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace q::settings {

using json::Member;
using json::Node;

Result<bool> read_bool(const Node& n);
Result<std::string> read_string(const Node& n);
Result<std::optional<std::string>> read_optional_string(const Node& n);  // null is absent
Result<std::uint32_t> read_u32(const Node& n);
Result<std::uint64_t> read_u64(const Node& n);
Result<std::vector<std::string>> read_string_list(const Node& n);

template <typename T>
Result<std::vector<T>> read_list(const Node& n, Result<T> (*read_element)(const Node&)) {
    if (n.kind != Node::Kind::Array) return fail("invalid type: " + describe(n) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(n.items.size());
    for (const Node& item : n.items) {
        auto element = read_element(item);
        if (!element) return std::unexpected(element.error());
        out.push_back(std::move(*element));
    }
    return out;
}

// One field of a record: its key, whether a record without it is refused, and how a value is stored.
struct FieldReader {
    std::string_view key;
    bool required = false;
    std::function<Status(const Node&)> store;
};

template <typename T, typename Read>
FieldReader field(std::string_view key, T& slot, Read read, bool required = false) {
    return FieldReader{key, required, [&slot, read](const Node& n) -> Status {
                           auto value = read(n);
                           if (!value) return std::unexpected(value.error());
                           slot = std::move(*value);
                           return {};
                       }};
}

// Reads an object (members by key, unknown keys ignored, a repeated known key refused) or an array (values by
// position; at least `min_length`, at most one per field) into the fields. Unset optional fields keep whatever
// the caller put in their slots. `record` names the type in messages, e.g. "struct AppRule".
Status read_fields(const Node& n, std::string_view record, std::span<const FieldReader> fields,
                   std::size_t min_length);

}  // namespace q::settings
