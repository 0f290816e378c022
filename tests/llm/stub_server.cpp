/*
 * Plays an HTTP server for tests on a Unix socket in a temporary folder, giving scripted replies
 * and recording what it was asked. The constructor listens and starts an accept thread, which
 * hands each connection to a worker thread running serve. A worker parses one request after
 * another, takes the next queued reply or else the fallback, records the request and answers,
 * perhaps late or cut off halfway. mu_ guards the state these threads share with the test, and cv_
 * announces both a new request and the shutdown.
 */
#include "stub_server.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace q::testing {

namespace {

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
    // byte above 127 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error here instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// Names are compared as serve stores them, in lower case, so the argument must be lower case too.
// The first match wins; an absent header looks the same as an empty one.
std::string StubRequest::header(const std::string& lower_name) const {
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return {};
}

StubServer::StubServer() {
    fallback_ = {200, chat_answer("stub answer")};
    // /tmp rather than TMPDIR: a socket path must stay short.
    char folder[] = "/tmp/q-llm-stub-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("stub server has no folder");
    folder_ = folder;
    socket_path_ = folder_ + "/llm.sock";
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The + 1 copies the terminating NUL. The path is 31 characters long, well within sun_path.
    std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("stub server cannot listen");
    acceptor_ = std::thread([this] { accept_loop(); });
}

StubServer::~StubServer() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Wakes workers blocked in recv, which then see the end of the stream. The descriptors
        // listed here are still open, because serve removes and closes its own under this same
        // lock.
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // The acceptor goes first: it alone adds to workers_, so the list is final after this join.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        // The threads are joined outside the lock, since each worker needs mu_ to finish.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void StubServer::push(StubReply reply) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(reply));
}

void StubServer::set_fallback(StubReply reply) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(reply);
}

std::vector<StubRequest> StubServer::requests() {
    std::lock_guard lock(mu_);
    return requests_;
}

// n is a total since the server started, not a number of new requests; if it is already reached,
// this returns true at once. False means the limit passed first.
bool StubServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::string StubServer::chat_answer(const std::string& content) {
    // The extra braces make "choices" an array holding one object: nlohmann reads a braced list as
    // an object only if its elements are all pairs starting with a string.
    nlohmann::json answer = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
    return answer.dump();
}

StubReply StubServer::next_reply() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return fallback_;
    StubReply r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

void StubServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mu_);
        // A connection accepted after the destructor's sweep was not shut down by it, and its
        // worker could wait in recv forever, so it gets none.
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void StubServer::serve(int fd) {
    // Outlives a single request: bytes read past the end of one request are the start of the next
    // on the same connection.
    std::string buffer;
    char chunk[8192];
    for (;;) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) goto done;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        {
            StubRequest req;
            const std::string head = buffer.substr(0, head_end);
            std::size_t line_end = head.find("\r\n");
            const std::string request_line = head.substr(0, line_end);
            // For "POST /v1/chat/completions HTTP/1.1" the spaces are at 4 and 25, so the path is
            // the 20 characters from 5.
            const std::size_t sp1 = request_line.find(' '), sp2 = request_line.find(' ', sp1 + 1);
            req.method = request_line.substr(0, sp1);
            req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t content_length = 0;
            // line_end stands on the CRLF before the header to read; after the last header next is
            // npos, which ends the loop.
            while (line_end != std::string::npos && line_end < head.size()) {
                const std::size_t next = head.find("\r\n", line_end + 2);
                const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
                const std::size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    req.headers.emplace_back(lower(line.substr(0, colon)), value);
                    if (lower(line.substr(0, colon)) == "content-length") content_length = std::stoul(value);
                }
                line_end = next;
            }
            buffer.erase(0, head_end + 4);
            while (buffer.size() < content_length) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) goto done;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            req.body = buffer.substr(0, content_length);
            buffer.erase(0, content_length);
            // The reply is taken before the request is counted, so a test that waited for the request knows
            // which reply it got.
            const StubReply reply = next_reply();
            {
                std::lock_guard lock(mu_);
                requests_.push_back(req);
            }
            // Tests and delayed or stalled workers wait on the same cv_, so waking just one could
            // miss the test.
            cv_.notify_all();
            if (reply.delay.count() > 0) {
                std::unique_lock lock(mu_);
                // Other requests' notifications don't shorten the delay; only the shutdown does,
                // and then no reply is sent.
                if (cv_.wait_for(lock, reply.delay, [this] { return stopping_; })) goto done;
            }
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n" +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
                              "\r\n\r\n";
            // The head promises the full length but half the body follows, 5 bytes of 10 for
            // example, and the connection stays open until the destructor runs, so the client is
            // left waiting for the rest.
            if (reply.stall) {
                send_all(fd, out + reply.body.substr(0, reply.body.size() / 2));
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return stopping_; });
                goto done;
            }
            if (!send_all(fd, out + reply.body)) goto done;
        }
    }
done:
    std::lock_guard lock(mu_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
    ::close(fd);
}

}  // namespace q::testing
