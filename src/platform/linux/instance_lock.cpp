// The data folder's lock is a POSIX record lock on one file in it: the kernel drops it when the process ends,
// however it ends, it is not handed to children (the language-model servers must not keep a folder locked), and
// it stays through an exec while its descriptor stays open. F_GETLK names the process that holds it, so a later
// start knows whom it may believe.
//
// Later starts reach the holder on an abstract Unix socket named after the lock file's inode: no file to leave
// behind or to find in a folder too deep for a socket path. Anyone on the machine can bind or connect to an
// abstract name, so each side checks the other's credentials: the holder only listens to its own user, and a
// later start only believes the process that holds the lock.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/files.h"
#include "core/format.h"
#include "platform/instance.h"

namespace q::platform::instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Names the kept descriptor to the program run again in this process.
constexpr const char* kKeptVariable = "QUILLOMAT_INSTANCE_LOCK_FD";
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kReply = "shown\n";
// How long a later start tries to reach a holder whose address is not open (yet).
constexpr std::chrono::milliseconds kListenWait{1500};

int g_lock_fd = -1;
// The address later starts ask at, while this copy still answers them.
std::atomic<int> g_listening{-1};

std::string system_error(std::string_view what) {
    return q::format("{}: {}", what, std::strerror(errno));
}

flock whole_file(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// The abstract address of the copy that holds the lock file with this identity.
sockaddr_un address_of(const struct stat& lock_file, socklen_t& length) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = q::format("quillomat-instance/{}/{:x}-{:x}", ::geteuid(),
                                       static_cast<unsigned long long>(lock_file.st_dev),
                                       static_cast<unsigned long long>(lock_file.st_ino));
    // sun_path[0] stays NUL: the name lives in the abstract namespace, not on disk.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return addr;
}

bool peer(int fd, ucred& who) {
    socklen_t size = sizeof who;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0;
}

// The descriptor a restart kept for us, when it is the lock of this data folder: we hold the lock through it
// already, and opening the file again and closing it would let go of it.
bool adopt_kept(const fs::path& lock_path) {
    const char* named = std::getenv(kKeptVariable);
    if (!named) return false;
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    ::unsetenv(kKeptVariable);  // not for the children
    if (end == named || *end != '\0' || fd < 3 || fd > 1 << 20) return false;
    struct stat kept {}, there {};
    if (::fstat(static_cast<int>(fd), &kept) != 0 || ::stat(lock_path.c_str(), &there) != 0) return false;
    if (!S_ISREG(kept.st_mode) || kept.st_dev != there.st_dev || kept.st_ino != there.st_ino) return false;
    flock lock = whole_file(F_WRLCK);
    if (::fcntl(static_cast<int>(fd), F_SETLK, &lock) != 0) return false;
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    g_lock_fd = static_cast<int>(fd);
    return true;
}

void serve(int listening, std::function<bool()> show) {
    while (true) {
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (g_listening.load() != listening) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                errno == ENOMEM) {
                if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return;
        }
        ucred who{};
        if (peer(fd, who) && who.uid == ::geteuid()) {
            // A caller that sends nothing holds up no one for long.
            timeval wait{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char request[16];
            std::size_t got = 0;
            while (got < kRequest.size()) {
                const ssize_t n = ::recv(fd, request + got, kRequest.size() - got, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (std::string_view(request, got) == kRequest && show())
                (void)::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }
}

}  // namespace

Claim claim(const fs::path& data_dir) {
    const fs::path lock_path = data_dir / kLockFile;
    if (adopt_kept(lock_path)) return {Claim::Outcome::ours, 0, {}};
    if (auto made = q::files::ensure_dir(data_dir); !made) return {Claim::Outcome::unchecked, 0, made.error()};
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {Claim::Outcome::unchecked, 0, system_error(lock_path.string())};
    // The holder may let go between the two calls; then the lock is tried again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        flock lock = whole_file(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            g_lock_fd = fd;
            return {Claim::Outcome::ours, 0, {}};
        }
        if (errno != EAGAIN && errno != EACCES) break;
        flock held = whole_file(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &held) != 0) break;
        if (held.l_type == F_UNLCK) continue;
        ::close(fd);
        return {Claim::Outcome::taken, held.l_pid, {}};
    }
    Claim unchecked{Claim::Outcome::unchecked, 0, system_error("cannot lock " + lock_path.string())};
    ::close(fd);
    return unchecked;
}

Status serve_later_starts(std::function<bool()> show) {
    struct stat lock_file {};
    if (g_lock_fd < 0 || ::fstat(g_lock_fd, &lock_file) != 0) return fail("the data folder is not locked");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(system_error("socket"));
    socklen_t length = 0;
    const sockaddr_un addr = address_of(lock_file, length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, 16) != 0) {
        const std::string why = errno == EADDRINUSE ? "another process holds the address later starts ask at"
                                                    : system_error("bind");
        ::close(fd);
        return fail(why);
    }
    g_listening = fd;
    std::thread(serve, fd, std::move(show)).detach();
    return {};
}

void stop_serving() {
    const int fd = g_listening.exchange(-1);
    // Wakes the serving thread's accept; the descriptor itself goes with the process.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

Status ask_to_show(const fs::path& data_dir, pid_t holder, std::chrono::milliseconds limit) {
    struct stat lock_file {};
    if (::stat((data_dir / kLockFile).c_str(), &lock_file) != 0) return fail(system_error("the lock file"));
    socklen_t length = 0;
    const sockaddr_un addr = address_of(lock_file, length);
    const auto deadline = Clock::now() + limit;
    // A holder that does not listen for this long is not about to: it is ending, or never will.
    const auto connect_deadline = Clock::now() + std::min(limit, kListenWait);
    std::string last = "it does not listen";
    while (true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(system_error("socket"));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
            ucred who{};
            if (!peer(fd, who) || who.uid != ::geteuid() || (holder > 0 && who.pid != holder)) {
                ::close(fd);
                return fail(q::format("a process that is not pid {} answers in its place", holder));
            }
            std::string reply;
            bool hung_up = ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
                           static_cast<ssize_t>(kRequest.size());
            while (!hung_up && reply.size() < kReply.size()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
                char buffer[16];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) continue;
                hung_up = n <= 0;
                if (n > 0) reply.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
            if (reply == kReply) return {};
            return fail(hung_up ? "it hung up without an answer" : "it did not answer in time");
        }
        if (errno != ECONNREFUSED && errno != ENOENT && errno != EAGAIN && errno != EINTR)
            last = system_error("connect");
        ::close(fd);
        // The holder may be starting this very moment, its address not yet open.
        if (Clock::now() >= connect_deadline) return fail(last);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Kept keep_across_exec() {
    if (g_lock_fd < 0) return {};
    ::fcntl(g_lock_fd, F_SETFD, 0);
    return {g_lock_fd, q::format("{}={}", kKeptVariable, g_lock_fd)};
}

std::string_view kept_variable() { return kKeptVariable; }

}  // namespace q::platform::instance
