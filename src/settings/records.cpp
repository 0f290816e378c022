/*
 * Converts the four list records between JSON and their structs. Each node reader lists its keys
 * with the members they fill and hands that table to read_fields, whose failure message is
 * returned unchanged. The json::Value readers only wrap their argument as a node and go through
 * the same tables, so both kinds of input meet the same rules. In the other direction the to_value
 * overloads build an object key by key.
 */
#include "settings/records.h"

#include <array>

#include "settings/fields.h"

namespace q::settings {

Result<AppRule> read_app_rule_node(const Node& n) {
    AppRule r;
    // The order of this table is also the element order of the array form, so swapping two entries
    // would swap the meaning of ["code", "email"]. The trailing true makes a key required.
    const std::array fields{field("exe", r.exe, read_string, true), field("activity", r.activity, read_string, true)};
    // The 2 is the least number of elements an array must have; a shorter one is refused with its
    // length.
    if (auto st = read_fields(n, "struct AppRule", fields, 2); !st) return std::unexpected(st.error());
    return r;
}

Result<CustomApp> read_custom_app_node(const Node& n) {
    CustomApp r;
    const std::array fields{field("name", r.name, read_string, true), field("command", r.command, read_string, true)};
    if (auto st = read_fields(n, "struct CustomApp", fields, 2); !st) return std::unexpected(st.error());
    return r;
}

// Only from and to are required, so an array may hold two to five elements. ["teh", "the", false]
// sets enabled and leaves the last two members at their defaults.
Result<CorrectionPair> read_correction_pair_node(const Node& n) {
    CorrectionPair r;  // enabled true, riskOverride false, no quarantineReason unless the value says otherwise
    const std::array fields{
        field("from", r.from, read_string, true),
        field("to", r.to, read_string, true),
        field("enabled", r.enabled, read_bool),
        field("riskOverride", r.riskOverride, read_bool),
        field("quarantineReason", r.quarantineReason, read_optional_string),
    };
    if (auto st = read_fields(n, "struct CorrectionPair", fields, 2); !st) return std::unexpected(st.error());
    return r;
}

// All six members are required in both forms. The u32 reader refuses a fixes of 4294967296, while
// `at` takes the whole 64-bit range.
Result<PromotionEntry> read_promotion_entry_node(const Node& n) {
    PromotionEntry r;
    const std::array fields{
        field("kind", r.kind, read_string, true),   field("from", r.from, read_string, true),
        field("to", r.to, read_string, true),       field("fixes", r.fixes, read_u32, true),
        field("at", r.at, read_u64, true),          field("reverted", r.reverted, read_bool, true),
    };
    if (auto st = read_fields(n, "struct PromotionEntry", fields, 6); !st) return std::unexpected(st.error());
    return r;
}

Result<AppRule> read_app_rule(const json::Value& v) { return read_app_rule_node(json::node_from_value(v)); }
Result<CorrectionPair> read_correction_pair(const json::Value& v) {
    return read_correction_pair_node(json::node_from_value(v));
}
Result<CustomApp> read_custom_app(const json::Value& v) { return read_custom_app_node(json::node_from_value(v)); }
Result<PromotionEntry> read_promotion_entry(const json::Value& v) {
    return read_promotion_entry_node(json::node_from_value(v));
}

namespace {
// An absent text becomes an explicit null, so the key is still written and reads back as absent.
json::Value optional_string(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }
}  // namespace

json::Value to_value(const AppRule& r) {
    json::Value v = json::Value::object();
    v["exe"] = r.exe;
    v["activity"] = r.activity;
    return v;
}

json::Value to_value(const CustomApp& r) {
    json::Value v = json::Value::object();
    v["name"] = r.name;
    v["command"] = r.command;
    return v;
}

json::Value to_value(const CorrectionPair& r) {
    // Keys are written in the order they are assigned here, which is the order the reader's table
    // uses.
    json::Value v = json::Value::object();
    v["from"] = r.from;
    v["to"] = r.to;
    v["enabled"] = r.enabled;
    v["riskOverride"] = r.riskOverride;
    v["quarantineReason"] = optional_string(r.quarantineReason);
    return v;
}

json::Value to_value(const PromotionEntry& r) {
    json::Value v = json::Value::object();
    v["kind"] = r.kind;
    v["from"] = r.from;
    v["to"] = r.to;
    // Widening the 32-bit count loses nothing: 4294967295 is written as that number.
    v["fixes"] = static_cast<std::uint64_t>(r.fixes);
    v["at"] = r.at;
    v["reverted"] = r.reverted;
    return v;
}

}  // namespace q::settings
