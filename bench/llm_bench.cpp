// The language-model client's own cost per request: building the JSON, posting it, parsing the answer and
// cleaning it, measured against a bare HTTP round trip of the same bytes to the same stub on its Unix socket.
// The difference between the two is the client's overhead (target: under 1 ms).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "formatting/compose.h"
#include "formatting/llm_client.h"
#include "stub_server.h"

namespace {

using namespace q::formatting;
using q::testing::StubServer;

// Destroyed at exit, which removes its socket and folder.
StubServer& stub() {
    static StubServer server;
    static const bool ready = [] {
        server.set_fallback(
            {200, StubServer::chat_answer("```\nSubject: Lunch\n\n- Milk\n- Eggs\n- Bread for the week\n```")});
        set_llm_endpoints(server.socket_path(), server.socket_path());
        return true;
    }();
    (void)ready;
    return server;
}

// A compose request of the "notes" profile: eight messages, the size the servers really get.
ChatCompletionRequest notes_request() {
    return build_chat_request("um remember to buy milk eggs and bread for the week", kDefaultLlmModel,
                              *find_activity_profile("notes"));
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void BM_RawHttpRoundTrip(benchmark::State& state) {
    StubServer& server = stub();
    const std::string socket = server.socket_path();
    const std::string body = serialize_request(notes_request());
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    std::string answer;
    for (auto _ : state) {
        answer.clear();
        curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socket.c_str());
        curl_easy_setopt(h, CURLOPT_URL, "http://localhost/v1/chat/completions");
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("raw request failed");
        benchmark::DoNotOptimize(answer.data());
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}
BENCHMARK(BM_RawHttpRoundTrip)->Unit(benchmark::kMicrosecond);

// Everything a compose call does around the same exchange: building the request from the profile,
// serialising, posting, parsing the answer and cleaning it.
void BM_ClientComposeCall(benchmark::State& state) {
    stub();
    const ActivityProfile& notes = *find_activity_profile("notes");
    for (auto _ : state) {
        const ChatCompletionRequest request =
            build_chat_request("um remember to buy milk eggs and bread for the week", kDefaultLlmModel, notes);
        auto answer = call_local_llm(request, std::chrono::milliseconds(5000), false);
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            break;
        }
        auto cleaned = clean_llm_output(*answer);
        benchmark::DoNotOptimize(cleaned);
    }
}
BENCHMARK(BM_ClientComposeCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
