/*
 * Serves one in-memory file over loopback HTTP from a single background thread, so connections are
 * answered one after another. The accept loop takes a connection and passes it to serve, which
 * parses the head, records the request, copies the current options and sends the response in
 * pieces. One mutex guards the options, the recorded requests, the open descriptors and the hold,
 * release and stop flags; one condition variable announces changes to those flags. The destructor
 * raises the stop flag and shuts the sockets down before it joins the thread.
 */
#include "file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace q::testing {

namespace {

// send may accept fewer bytes than offered, so the loop continues from the first unsent byte.
// MSG_NOSIGNAL turns a vanished peer into a false return; without it SIGPIPE could end the whole
// test process.
bool send_all(int fd, const char* data, std::size_t n) {
    std::size_t sent = 0;
    while (sent < n) {
        const ssize_t w = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (w <= 0) return false;
        sent += static_cast<std::size_t>(w);
    }
    return true;
}

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
// which a signed char can hold.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The request head up to the blank line, or nothing when the peer went away first.
std::optional<std::string> read_head(int fd) {
    std::string head;
    char buf[1024];
    // The blank line can arrive split across two reads, so the whole accumulated head is searched
    // each time.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

// Relies on read_head having returned a head that contains CRLF, so line_end is a real position.
// For "GET /m.gguf HTTP/1.1" the spaces are at 3 and 11, and the path is the 7 characters from
// index 4.
SeenRequest parse_head(const std::string& head) {
    SeenRequest r;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = first.find(' ', sp1 + 1);
    r.method = first.substr(0, sp1);
    r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        const std::size_t end = head.find("\r\n", pos);
        // An empty line (end == pos) marks the end of the headers.
        if (end == std::string::npos || end == pos) break;
        const std::string line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == "range") {
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.range = line.substr(v);
        }
        pos = end + 2;
    }
    return r;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Whatever";
    }
}

}  // namespace

FileServer::FileServer(FileServerOptions options) : options_(std::move(options)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname reads
    // back below.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("file server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses listen_fd_ as soon as it runs.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FileServer::~FileServer() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Wakes a serve call blocked in recv or send. Descriptors leave this list under the same
        // lock before they are closed, so a reused number is never shut down here.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // On Linux the shutdown above makes a blocked accept4 fail, which ends the loop. The listening
    // descriptor is closed only after the join, while nothing uses it any more.
    acceptor_.join();
    ::close(listen_fd_);
}

std::string FileServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FileServer::set_options(FileServerOptions options) {
    std::lock_guard lock(mu_);
    // A response already under way keeps its own copy of the old options. Clearing both flags
    // re-arms the hold for the next one.
    options_ = std::move(options);
    holding_ = false;
    released_ = false;
}

std::vector<SeenRequest> FileServer::requests() {
    std::lock_guard lock(mu_);
    return requests_;
}

bool FileServer::wait_until_holding(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return holding_; });
}

void FileServer::release() {
    {
        std::lock_guard lock(mu_);
        // Stays set until set_options, so a release that comes before the hold lets that response
        // pass straight through.
        released_ = true;
    }
    cv_.notify_all();
}

void FileServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        {
            std::lock_guard lock(mu_);
            // A connection accepted after the destructor walked open_fds_ would miss its shutdown,
            // so it is dropped here.
            if (stopping_) {
                ::close(fd);
                return;
            }
            open_fds_.push_back(fd);
        }
        serve(fd);
        {
            std::lock_guard lock(mu_);
            open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
        }
        ::close(fd);
    }
}

void FileServer::serve(int fd) {
    auto head = read_head(fd);
    if (!head) return;
    SeenRequest request = parse_head(*head);
    FileServerOptions o;
    {
        std::lock_guard lock(mu_);
        // Recorded before any byte is sent, so a test can inspect a request whose response is
        // still held.
        requests_.push_back(request);
        o = options_;
    }

    int status = 200;
    std::string extra;
    std::size_t from = 0;
    std::string body;
    if (o.fixed_status != 0) {
        status = o.fixed_status;
        body = "no file here";
    } else {
        if (o.honour_range && request.range && request.range->rfind("bytes=", 0) == 0) {
            // stoull stops at the dash, so only the start offset counts. With 10 bytes of content,
            // "bytes=4-" gives from = 4, "bytes 4-9/10" and a 6-byte body.
            from = std::stoull(request.range->substr(6));
            if (from >= o.content.size()) {
                status = 416;
                extra = "Content-Range: bytes */" + std::to_string(o.content.size()) + "\r\n";
            } else {
                status = 206;
                extra = "Content-Range: bytes " + std::to_string(from) + "-" +
                        std::to_string(o.content.size() - 1) + "/" + std::to_string(o.content.size()) + "\r\n";
            }
        }
        if (status != 416) body = o.content.substr(from);
    }

    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + extra;
    // Statuses other than 200 and 206 carry a length even when declare_length is false; a 416
    // declares 0.
    if (o.declare_length || (status != 200 && status != 206))
        response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    if (!send_all(fd, response.data(), response.size())) return;

    std::size_t sent = 0;
    while (sent < body.size()) {
        std::size_t n = std::min(o.piece, body.size() - sent);
        // Trims the piece so that sent lands exactly on hold_after. With pieces of 16384 and a
        // hold at 20000, the second piece is 3616 bytes.
        if (o.hold_after && sent < *o.hold_after) n = std::min(n, *o.hold_after - sent);
        if (!send_all(fd, body.data() + sent, n)) return;
        sent += n;
        if (o.hold_after && sent == *o.hold_after) {
            std::unique_lock lock(mu_);
            holding_ = true;
            cv_.notify_all();
            // Waiting releases mu_, so requests(), release() and the destructor can still take it
            // during a hold.
            cv_.wait(lock, [this] { return released_ || stopping_; });
            if (stopping_) return;
        }
        if (o.pace.count() > 0 && sent < body.size()) {
            std::unique_lock lock(mu_);
            // Doubles as the pause: it times out with false after o.pace, or returns early when
            // the server is stopping.
            if (cv_.wait_for(lock, o.pace, [this] { return stopping_; })) return;
        }
    }
}

}  // namespace q::testing
