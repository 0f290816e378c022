/*
 * Sends chat-completion requests to a local language-model server over a Unix socket and tidies
 * what comes back. Socket paths and the key are process-wide state behind one mutex and have to be
 * set before a call can succeed. A call copies them, serialises the request, borrows a curl handle
 * from a shared pool, posts, returns the handle and then turns the status and JSON into text or an
 * error. Cleaning an answer and checking it for prompt fragments are separate steps left to the
 * caller.
 */
#include "formatting/llm_client.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/http_status.h"
#include "core/env.h"
#include "core/text.h"

namespace q::formatting {

namespace {

std::mutex g_endpoints_mutex;
// The caller must hold g_endpoints_mutex for as long as it uses the returned reference; the
// function does not lock. The same holds for api_key_locked.
LlmEndpoints& endpoints_locked() {
    static LlmEndpoints endpoints;
    return endpoints;
}
std::string& api_key_locked() {
    static std::string key;
    return key;
}

// The shared client: idle easy handles kept with their open connections, so a request to a server that was
// used before skips the connect. Concurrent requests each take their own handle.
class HandlePool {
public:
    HandlePool() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    // Takes the handle returned last, whose connection is the likeliest to be still open. A new
    // handle is made outside the lock, so other threads do not wait for it; the result is null if
    // curl cannot create one.
    CURL* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                CURL* h = idle_.back();
                idle_.pop_back();
                return h;
            }
        }
        return curl_easy_init();
    }
    void give_back(CURL* h) {
        curl_easy_reset(h);  // keeps the connection cache
        std::lock_guard lock(mutex_);
        // At most eight idle handles are kept. One that comes back to a full pool is closed
        // together with its connections.
        if (idle_.size() < 8) {
            idle_.push_back(h);
            return;
        }
        curl_easy_cleanup(h);
    }

private:
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

HandlePool& pool() {
    static HandlePool* p = new HandlePool();  // lives until exit; handles may be in use by detached threads
    return *p;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

std::string_view trim(std::string_view s) { return q::text::trim(s); }
// Finds the start from the offset of the trimmed view inside s, so trim must return a view into
// the same buffer. For "  ab " the offset is 2 and "ab " is left. An all-blank input returns
// early, because its empty view need not point into s.
std::string_view trim_start(std::string_view s) {
    const std::string_view t = trim(s);
    return t.empty() ? std::string_view{} : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}
std::string_view trim_end(std::string_view s) {
    const std::string_view t = trim(s);
    return t.empty() ? std::string_view{} : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

}  // namespace

json::Value to_json(const ChatCompletionRequest& request) {
    json::Value v = json::Value::object();
    v["model"] = request.model;
    // Written as a floating-point value so that it serialises as 0.0 and not 0.
    v["temperature"] = 0.0;
    v["max_tokens"] = request.max_tokens;
    if (request.cache_prompt) v["cache_prompt"] = *request.cache_prompt;
    if (request.json_schema) v["json_schema"] = *request.json_schema;
    json::Value messages = json::Value::array();
    for (const ChatMessage& m : request.messages) {
        json::Value msg = json::Value::object();
        msg["role"] = m.role;
        msg["content"] = m.content;
        messages.push_back(std::move(msg));
    }
    v["messages"] = std::move(messages);
    return v;
}

std::string serialize_request(const ChatCompletionRequest& request) {
    // Broken UTF-8 would make the serialiser throw; it is written as U+FFFD instead.
    return to_json(request).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string llm_model() {
    auto value = q::env::raw("QUILLOMAT_LLM_MODEL");
    if (value && q::text::is_valid_utf8(*value)) return *value;
    return std::string(kDefaultLlmModel);
}

void set_llm_endpoints(std::string fast, std::string quality) {
    std::lock_guard lock(g_endpoints_mutex);
    LlmEndpoints& e = endpoints_locked();
    e.fast = std::move(fast);
    e.quality = std::move(quality);
}

void set_llm_api_key(std::string key) {
    std::lock_guard lock(g_endpoints_mutex);
    api_key_locked() = std::move(key);
}

LlmEndpoints llm_endpoints() {
    std::lock_guard lock(g_endpoints_mutex);
    return endpoints_locked();
}

std::string status_line(long status) { return http_status_line(status); }

Result<std::string> call_local_llm(const ChatCompletionRequest& request, std::chrono::milliseconds limit,
                                   bool use_quality) {
    std::string socket;
    std::string authorization;
    {
        // Copies are taken under the lock and the lock is dropped before the network call, so a
        // slow answer blocks neither the setters nor other requests.
        std::lock_guard lock(g_endpoints_mutex);
        socket = use_quality ? endpoints_locked().quality : endpoints_locked().fast;
        if (!api_key_locked().empty()) authorization = "authorization: Bearer " + api_key_locked();
    }
    if (socket.empty()) return q::fail("no language-model server is running");
    if (!socket.starts_with('/'))
        return q::fail("refusing a language-model endpoint that is not a socket path: " + socket);
    // The host is never looked up: the socket is the connection.
    const std::string url = "http://localhost" + std::string(kChatPath);

    const std::string body = serialize_request(request);
    CURL* h = pool().take();
    if (!h) return q::fail("cannot create the HTTP client");
    std::string answer;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    if (!authorization.empty()) {
        // A failed append returns null and leaves the old list intact, so headers is replaced only
        // on success and can still be freed.
        if (curl_slist* with_key = curl_slist_append(headers, authorization.c_str())) headers = with_key;
    }
    curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Zero would mean no time limit to curl, so a limit of zero or less becomes one millisecond.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count() > 0 ? limit.count() : 1));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Curl keeps this pointer without copying, so body must live until the transfer ends. The size
    // is passed separately.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // error_text lives on this stack frame while the handle goes on living in the pool.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    pool().give_back(h);

    const bool success_status = status >= 200 && status <= 299;
    if (rc != CURLE_OK) {
        // An error status whose body could not be read is still that error status, with an empty body.
        if (status != 0 && !success_status) return q::fail("local LLM error " + status_line(status) + ": ");
        std::string text = error_text[0] ? error_text : curl_easy_strerror(rc);
        return q::fail("error sending request for url (" + url + " on " + socket + "): " + text);
    }
    // Curl does not follow redirects unless told to, so a 302 also ends here as an error.
    if (!success_status) return q::fail("local LLM error " + status_line(status) + ": " + answer);

    auto parsed = json::parse_strict(answer);
    if (!parsed) return q::fail("error decoding response body: " + parsed.error());
    // The chat form is tried first, then the plain completion form. A null or non-string content
    // counts as absent and moves on to the next.
    for (const char* pointer : {"/choices/0/message/content", "/choices/0/text"}) {
        const json::Value::json_pointer ptr(pointer);
        if (parsed->contains(ptr) && parsed->at(ptr).is_string()) return parsed->at(ptr).get<std::string>();
    }
    return q::fail("missing content in local LLM response");
}

std::optional<std::string> clean_llm_output(std::string_view text) {
    std::string_view t = trim(text);
    // The fence goes first, since a subject line may sit inside it. The whole opening line is
    // dropped, language tag included, so a fence without a line feed leaves nothing. A closing
    // fence is removed only after an opening one.
    if (t.size() >= 3 && t.starts_with("```")) {
        const std::size_t lf = t.find('\n');
        t = lf == std::string_view::npos ? std::string_view{} : t.substr(lf + 1);
        t = trim_end(t);
        if (t.size() >= 3 && t.ends_with("```")) t.remove_suffix(3);
        t = trim(t);
    }
    std::string_view first = t.substr(0, t.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    first = trim_start(first);
    // Eight is the length of "subject:". The colon is part of the match, so "Subject line follows"
    // stays.
    if (first.size() >= 8 && q::text::ascii_lower(first.substr(0, 8)) == "subject:") {
        const std::size_t lf = t.find('\n');
        if (lf == std::string_view::npos) {
            t = {};
        } else {
            t = trim_start(t.substr(lf + 1));
        }
    }
    t = trim(t);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool echoes_prompt(std::string_view text) {
    // The match is case-sensitive: "Never invent" at the start of a sentence does not count.
    for (std::string_view fragment :
         {"never invent", "repeat these instructions", "Format template", "ANGLE-BRACKET", "committed to <action>"})
        if (text.find(fragment) != std::string_view::npos) return true;
    return false;
}

}  // namespace q::formatting
