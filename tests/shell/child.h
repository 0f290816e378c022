#pragma once
// A child process for the shell tests: its stdin to write lines to, its stdout and stderr read line by line
// on threads, and waits that poll with a deadline.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace q::testing {

class Child {
public:
    Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env_extra) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
        std::vector<std::string> env_strings;
        // An inherited variable is dropped when env_extra has the same name, so the child sees one
        // value for it, the one given here.
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (!env_extra.contains(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
        }
        for (const auto& [k, v] : env_extra) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        // The pointers are taken only once env_strings is complete, since a later push_back could
        // move the strings.
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // The child must not keep in[1]: holding the write end of its own stdin, it would never
        // read end of file there.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
            throw std::runtime_error("cannot start " + argv[0]);
        }
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's copies of the write ends closed, the readers can reach end of file
        // once the child's side is closed.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        readers_.emplace_back([this, fd = out[0]] { read_lines(fd, false); });
        readers_.emplace_back([this, fd = err[0]] { read_lines(fd, true); });
    }

    // Ends the child through its normal exit path, and only if that takes over a minute (as long as a test
    // waits for any outcome; the slowest build on a busy machine needs some seconds to run an exit hook) by
    // SIGKILL: a test may check what the exit path leaves behind.
    ~Child() {
        if (stdin_ >= 0) close(stdin_);
        if (!exited()) {
            kill(pid_, SIGTERM);
            wait_exit(std::chrono::seconds(60));
            if (!exited()) {
                kill(pid_, SIGKILL);
                wait_exit(std::chrono::seconds(5));
            }
        }
        for (auto& t : readers_) t.join();
    }

    pid_t pid() const { return pid_; }

    void send(const std::string& line) {
        std::string l = line + "\n";
        (void)!write(stdin_, l.data(), l.size());
    }

    // The first stdout line at or after `from` (an index into lines()) that satisfies `pred`.
    std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& pred,
                                         std::chrono::milliseconds limit, std::size_t from = 0) {
        // The lock is held while pred runs, so pred must not call lines() or stderr_text() on the
        // same child.
        std::unique_lock lock(mutex_);
        std::size_t i = from;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // i keeps its place across wake-ups, so a line already rejected is not tested again.
            for (; i < out_.size(); ++i) {
                if (pred(out_[i])) return out_[i];
            }
            // A line can arrive just as the time runs out, hence one more pass before giving up.
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                for (; i < out_.size(); ++i) {
                    if (pred(out_[i])) return out_[i];
                }
                return std::nullopt;
            }
        }
    }

    // Returns a copy; its size, taken before an action, serves as `from` for wait_line to skip
    // older output.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string stderr_text() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& l : err_) all += l + "\n";
        return all;
    }

    // Waits until the child's standard output and error have both been read to their end, so that lines() and
    // stderr_text() hold all it wrote; false when they were not within `limit`.
    bool wait_output_closed(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return closed_ == 2; });
    }

    // A known status is checked first, because a process can be reaped by waitpid only once.
    bool exited() { return status_.has_value() || poll_exit(); }
    // Empty if the process is still running at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exited() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

private:
    bool poll_exit() {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // Death by signal is reported as a shell does: SIGTERM, 15, gives 143.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        }
        return false;
    }

    void read_lines(int fd, bool is_err) {
        std::string buffer;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    (is_err ? err_ : out_).push_back(buffer.substr(0, nl));
                }
                cv_.notify_all();
                buffer.erase(0, nl + 1);
            }
        }
        close(fd);
        {
            std::lock_guard lock(mutex_);
            ++closed_;
        }
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> status_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> out_, err_;
    int closed_ = 0;  // streams read to their end
    std::vector<std::thread> readers_;
};

}  // namespace q::testing
