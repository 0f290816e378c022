#include "core/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace q::files {
namespace {

// The file's own name and the system's description: these texts reach the user, who needs to know what went
// wrong and with which file, not where the program keeps its data.
std::string shown_name(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().empty() ? p.string() : p.filename().string();
}

std::string failure(std::string_view what, const std::filesystem::path& path, int err) {
    std::string m(what);
    m += ' ';
    m += shown_name(path);
    m += ": ";
    m += std::strerror(err);
    return m;
}

// Writes everything, resuming after short writes and signals.
bool write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(failure("could not write", tmp, errno));
    if (!write_fully(fd, bytes) || ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(failure("could not write", tmp, err));
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(failure("could not write", tmp, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(failure("could not replace", path, err));
    }
    // The rename is only durable once the folder entry is on disk too.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// True when the file holds bytes and the last of them is not a line break: a crash or a full disk cut the last
// record short.
bool ends_mid_line(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
    char last = '\n';
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && last != '\n';
}

Status append_line(const std::filesystem::path& path, std::string_view line) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return fail(failure("could not open", path, errno));
    // Appenders that find a cut-short last line must not both mend it: the check and the write are one step
    // among the program's writers.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string whole;
    whole.reserve(line.size() + 2);
    // A record glued onto a broken line would be lost with it: the new one starts on a line of its own.
    if (ends_mid_line(fd)) whole += '\n';
    whole += line;
    whole += '\n';
    // A single write on an O_APPEND descriptor lands as one piece at the end, so concurrent writers never
    // interleave inside a line; the loop only matters if the disk fills mid-line.
    bool ok = write_fully(fd, whole);
    int err = errno;
    ::close(fd);
    if (!ok) return fail(failure("could not append to", path, err));
    return {};
}

Result<std::string> read_all(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(failure("could not read", path, errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(failure("could not read", path, err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Status ensure_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("could not create folder " + shown_name(dir) + ": " + ec.message());
    if (!std::filesystem::is_directory(dir, ec)) return fail(failure("could not create folder", dir, ENOTDIR));
    return {};
}

}  // namespace q::files
