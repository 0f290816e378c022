#pragma once
// A loopback HTTP/1.1 server for the language-model client's tests: it answers with scripted replies (status,
// body, a delay before answering, or a body that stalls half-way), records every request it received, and
// keeps connections alive like llama-server does.
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
    StubServer();  // listens on 127.0.0.1 at a port the kernel picks
    ~StubServer();
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;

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
    std::uint16_t port_ = 0;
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
