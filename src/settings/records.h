#pragma once
// Reading and writing the four list records of the preferences. The same readers serve settings.json (through
// the node overloads) and command arguments such as set_app_mode_rules' `rules` and set_correction_map's `pairs`
// (through the json::Value overloads); their failure messages are what the front end sees for a bad argument.
#include "core/json.h"
#include "core/result.h"
#include "settings/settings.h"

namespace q::settings {

using json::Node;

// Settings text: one element of a stored list.
Result<AppRule> read_app_rule_node(const Node& n);
Result<CustomApp> read_custom_app_node(const Node& n);
Result<CorrectionPair> read_correction_pair_node(const Node& n);
Result<PromotionEntry> read_promotion_entry_node(const Node& n);

// Command argument: one element of an already-parsed array, object or array form.
Result<AppRule> read_app_rule(const json::Value& v);
Result<CorrectionPair> read_correction_pair(const json::Value& v);
Result<CustomApp> read_custom_app(const json::Value& v);
Result<PromotionEntry> read_promotion_entry(const json::Value& v);

// Every key in declaration order, an absent quarantineReason as null. json::write_pretty / write_compact give the
// file and command-result layouts.
json::Value to_value(const AppRule& r);
json::Value to_value(const CustomApp& r);
json::Value to_value(const CorrectionPair& r);
json::Value to_value(const PromotionEntry& r);

}  // namespace q::settings
