#pragma once
// A loopback HTTP/1.1 server that hands out one file, the way a model host does: it honours "Range: bytes=N-"
// with 206 (or 416 past the end), can ignore ranges, leave out the length, answer with a fixed status, pace the
// body, or stop after a given number of body bytes until the test releases it. Every request is recorded.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace q::testing {

struct FileServerOptions {
    std::string content;
    int fixed_status = 0;         // answer every request with this status and a short body
    bool honour_range = true;     // false: answer 200 with the whole file whatever the request says
    bool declare_length = true;   // false: no Content-Length, the body ends when the connection closes
    std::size_t piece = 16384;    // body bytes per send
    std::chrono::milliseconds pace{0};          // pause between pieces
    std::optional<std::size_t> hold_after;      // after this many body bytes, wait for release()
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::optional<std::string> range;  // the Range header, when sent
};

class FileServer {
public:
    explicit FileServer(FileServerOptions options);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    std::string url(const std::string& path) const;
    void set_options(FileServerOptions options);

    std::vector<SeenRequest> requests();
    // True once a response has stopped at hold_after (waits up to `limit`).
    bool wait_until_holding(std::chrono::milliseconds limit);
    void release();

private:
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mu_;
    std::condition_variable cv_;
    FileServerOptions options_;
    std::vector<SeenRequest> requests_;
    std::vector<int> open_fds_;
    bool holding_ = false;
    bool released_ = false;
    bool stopping_ = false;
};

}  // namespace q::testing
