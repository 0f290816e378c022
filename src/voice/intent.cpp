/*
 * Asks the local language model to turn one spoken command into an Intent and reads its answer
 * strictly. parse_intent sends what intent_request builds from the schema and the prompt, then
 * gives the text that comes back to read_intent, which fills the record from a JSON object or an
 * array. The positions in kFields tie the parts together: the schema, both readers and the switch
 * in optional_field rely on them, so a new or moved field has to be changed in all of them at
 * once. A failed request and an unreadable answer stay distinguishable by their error text.
 */
#include "voice/intent.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "core/text.h"

namespace q::voice {

namespace {

// Used for the schema alone. The readers don't check against it, so an action outside the list
// still comes through as written.
constexpr std::array<std::string_view, 7> kActions = {"open_site",    "search_web", "search_site", "compose_email",
                                                      "open_app",     "insert_text", "none"};

// Field order of the record, which is also the order of the array form.
constexpr std::array<std::string_view, 8> kFields = {"action", "site", "query", "to",
                                                     "subject", "body_instruction", "app", "text"};

// Maps a position in kFields to its member. Position 0 gives nullptr because action is a plain
// string, not an optional. The pointer is valid as long as the intent is.
std::optional<std::string>* optional_field(Intent& intent, std::size_t index) {
    switch (index) {
        case 1: return &intent.site;
        case 2: return &intent.query;
        case 3: return &intent.to;
        case 4: return &intent.subject;
        case 5: return &intent.body_instruction;
        case 6: return &intent.app;
        case 7: return &intent.text;
        default: return nullptr;
    }
}

// For {"app":5} the text ends in "expected a string or null"; the caller adds the field name or
// the element number.
std::string type_error(const json::Node& found, std::string_view expected) {
    return "invalid type: " + json::describe(found) + ", expected " + std::string(expected);
}

bool is_string(const json::Node& n) { return n.kind == json::Node::Kind::Scalar && n.scalar.is_string(); }
bool is_null(const json::Node& n) { return n.kind == json::Node::Kind::Scalar && n.scalar.is_null(); }

// One field's value into the record; an error text when the value has the wrong type.
Result<void> assign(Intent& intent, std::size_t index, const json::Node& value) {
    if (index == 0) {
        // Unlike the other fields, action may not be null.
        if (!is_string(value)) return fail(type_error(value, "a string"));
        intent.action = value.scalar.get<std::string>();
        return {};
    }
    // The dereference holds because 0 was handled above and both callers keep the index below
    // kFields.size().
    std::optional<std::string>& slot = *optional_field(intent, index);
    // Null leaves the field as if it had been absent, whereas an empty string is stored as a
    // present value.
    if (is_null(value)) {
        slot.reset();
        return {};
    }
    if (!is_string(value)) return fail(type_error(value, "a string or null"));
    slot = value.scalar.get<std::string>();
    return {};
}

// Unknown keys are skipped whatever they hold, even when one repeats; a known key may appear once.
Result<Intent> from_object(const json::Node& object) {
    Intent intent;
    std::array<bool, kFields.size()> seen{};
    for (const json::Member& member : object.members) {
        // The match is exact, so "Site" is an unknown key and is skipped.
        const auto* known = std::find(kFields.begin(), kFields.end(), member.key);
        if (known == kFields.end()) continue;
        const auto i = static_cast<std::size_t>(known - kFields.begin());
        // Tested before assigning, so a second "app" fails even when its value is null, instead of
        // clearing the first.
        if (seen[i]) return fail("duplicate field `" + member.key + "`");
        seen[i] = true;
        if (auto ok = assign(intent, i, member.value); !ok) return fail(ok.error() + " for field `" + member.key + "`");
    }
    // Presence is judged by seen, because an empty action string is accepted and could not be told
    // from a missing one.
    if (!seen[0]) return fail("missing field `action`");
    return intent;
}

Result<Intent> from_array(const json::Node& array) {
    // The length has to be exact: a shorter array is refused, not filled up with nulls, and the
    // loop below can index items without a further check.
    if (array.items.size() != kFields.size())
        return fail("invalid length " + std::to_string(array.items.size()) + ", expected an array of 8 elements");
    Intent intent;
    for (std::size_t i = 0; i < kFields.size(); ++i)
        if (auto ok = assign(intent, i, array.items[i]); !ok)
            return fail(ok.error() + " at element " + std::to_string(i));
    return intent;
}

}  // namespace

// Describes the object form only. Each optional field is a plain string, so leaving a field out is
// how the schema expresses absence, although the readers also take null.
json::Value intent_schema() {
    json::Value properties = json::Value::object();
    json::Value action = json::Value::object();
    action["type"] = "string";
    action["enum"] = json::Value::array();
    for (std::string_view a : kActions) action["enum"].push_back(std::string(a));
    properties["action"] = std::move(action);
    // Starts at 1 because action, with its list of allowed values, was added above. The order of
    // insertion shows in the request body, which the tests compare as text.
    for (std::size_t i = 1; i < kFields.size(); ++i) properties[std::string(kFields[i])] = {{"type", "string"}};

    json::Value schema = json::Value::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = json::Value::array({"action"});
    return schema;
}

std::string_view intent_prompt() {
    // Joined once, on the first call; the static string is what keeps the returned view valid.
    static const std::string prompt = [] {
        // The size has to follow the number of lines: too small does not compile, and too large
        // leaves empty lines at the end of the prompt.
        constexpr std::array<std::string_view, 21> lines = {
            "You turn one spoken command into one JSON intent.",
            "Rules:",
            R"(- search_site: the command names a website to search ("search <site> for", "open <site> and find", "look up X on <site>"). ALWAYS fill "site" (lowercase, e.g. "youtube", "amazon") and "query" (just the thing to find).)",
            R"(- search_web: a search with no website named. Fill "query".)",
            R"(- open_site: ONLY when the entire command is just opening the site and nothing else is wanted ("open YouTube", "go to Reddit"). If the command also names anything to find, watch, buy, or read, it is search_site — put that thing in "query".)",
            R"(- compose_email: fill "to" (the person), "subject" (short topic), "body_instruction" (ONLY what the message should say — never include instructions about sending, apps, or email itself).)",
            R"(- open_app: open a program on this computer. Fill "app".)",
            R"(- insert_text: the speaker explicitly asks to type/write/insert words ("type ...", "write down ..."). Fill "text" with those words only.)",
            R"(- none: the speech is NOT a clear imperative command to act — thinking aloud, notes, questions to themselves, anything ambiguous. When in doubt, choose none.)",
            "Prefer search_site over open_site whenever there is anything to find.",
            "Examples:",
            R"("find hiking boots on eBay" -> {"action":"search_site","site":"ebay","query":"hiking boots"})",
            R"("open Best Buy and find USB C cables" -> {"action":"search_site","site":"bestbuy","query":"USB C cables"})",
            R"("open YouTube and search and look for cooking tutorials" -> {"action":"search_site","site":"youtube","query":"cooking tutorials"})",
            R"("go to Amazon" -> {"action":"open_site","site":"amazon"})",
            R"("email Tobin about the invoice saying it was paid Monday" -> {"action":"compose_email","to":"Tobin","subject":"Invoice","body_instruction":"it was paid Monday"})",
            R"("open Notepad" -> {"action":"open_app","app":"notepad"})",
            R"("launch Spotify" -> {"action":"open_app","app":"spotify"})",
            R"("type sounds good see you then" -> {"action":"insert_text","text":"sounds good see you then"})",
            R"("hey I'm thinking about, you know, the deadline situation" -> {"action":"none"})",
            "Output only the JSON object.",
        };
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Line feeds go between lines, so the prompt does not end in one.
            if (i > 0) joined += '\n';
            joined += lines[i];
        }
        return joined;
    }();
    return prompt;
}

formatting::ChatCompletionRequest intent_request(std::string_view command) {
    formatting::ChatCompletionRequest request;
    // Looked up for each request, so a change of the environment takes effect with the next
    // command.
    request.model = formatting::llm_model();
    request.max_tokens = 220;
    // The system message is the same for every command and comes before it, which gives the server
    // a common beginning to reuse.
    request.cache_prompt = true;
    request.json_schema = intent_schema();
    request.messages = {{"system", std::string(intent_prompt())}, {"user", std::string(command)}};
    return request;
}

Result<Intent> read_intent(std::string_view answer) {
    // Text around the JSON, such as a code fence or a closing remark, makes the parse fail;
    // nothing is searched for or cut out. The tree keeps repeated keys, which from_object needs to
    // see in order to refuse them.
    auto value = json::parse_tree(text::trim(answer));
    if (!value) return fail("intent parse: " + value.error());
    using Kind = json::Node::Kind;
    // A bare string, number or null is valid JSON but no record, so it ends as a type error.
    Result<Intent> intent = value->kind == Kind::Object  ? from_object(*value)
                            : value->kind == Kind::Array ? from_array(*value)
                                                         : fail(type_error(*value, "struct Intent"));
    if (!intent) return fail("intent parse: " + intent.error());
    return intent;
}

Result<Intent> parse_intent(std::string_view command) {
    using namespace std::chrono_literals;
    // The last argument selects the quality endpoint. The call blocks until an answer, an error or
    // the 20 seconds are up.
    auto answer = formatting::call_local_llm(intent_request(command), 20'000ms, true);
    // Passed on without the "intent parse: " prefix, which is reserved for answers that arrived
    // but could not be read.
    if (!answer) return fail(answer.error());
    return read_intent(*answer);
}

}  // namespace q::voice
