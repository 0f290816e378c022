#pragma once
// An HTTP/1.1 server on a Unix socket for the language-model client's tests, where the program's own servers
// listen too: it answers with scripted replies (status, body, a delay before answering, or a body that stalls
// half-way), records every request it received, and keeps connections alive like llama-server does. Each stub
// has its own socket in a folder of its own, so tests never share a path.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace q::testing {

struct StubReply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // before the status line is sent
    bool stall = false;                  // send the headers and half the body, then nothing until stopped
};

struct StubRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    std::string header(const std::string& lower_name) const;
};

class StubServer {
public:
    StubServer();  // listens on a socket in a new private folder under the temp folder
    ~StubServer();
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    // The socket's path: what set_llm_endpoints takes.
    const std::string& socket_path() const { return socket_path_; }

    // Replies are used in order; when none is queued, the fallback answers.
    void push(StubReply reply);
    void set_fallback(StubReply reply);

    std::vector<StubRequest> requests();
    // Waits (with a deadline) until at least n requests have arrived.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit);

    // A well-formed chat-completion answer carrying `content`.
    static std::string chat_answer(const std::string& content);

private:
    void accept_loop();
    void serve(int fd);
    StubReply next_reply();

    int listen_fd_ = -1;
    std::string folder_;
    std::string socket_path_;
    std::thread acceptor_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::deque<StubReply> queue_;
    StubReply fallback_;
    std::vector<StubRequest> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
};

}  // namespace q::testing
