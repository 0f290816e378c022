#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/process.h"

extern char** environ;

namespace q::platform {

namespace {
std::mutex g_servers_mutex;
std::vector<pid_t> g_servers;

std::vector<char*> arg_pointers(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Between fork and exec only async-signal-safe calls: everything is prepared before the fork, and a failure
// travels back as an errno through a close-on-exec pipe.
Result<pid_t> fork_exec_tied(const std::vector<std::string>& argv, const SpawnOptions& options) {
    std::vector<char*> args = arg_pointers(argv);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(errno));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail("cannot start " + argv[0] + ": " + std::strerror(err));
    }
    if (pid == 0) {
        ::close(report[0]);
        int err = 0;
        // The signal comes when the thread that forked ends, which is why one long-lived thread forks; and if
        // this process already ended before the request took effect, nobody would send it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
        if (err == 0 && ::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
        if (options.quiet) {
            const int null_out = ::open("/dev/null", O_WRONLY);
            if (null_out >= 0) {
                ::dup2(null_out, STDOUT_FILENO);
                ::dup2(null_out, STDERR_FILENO);
            }
        }
        if (err == 0) {
            ::execvp(args[0], args.data());
            err = errno;
        }
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail("cannot start " + argv[0] + ": " + std::strerror(err));
    }
    return pid;
}

// The thread that forks every child tied to this process. The kernel's parent-death signal fires when the
// forking thread ends, not the process: a child forked by a short-lived worker would be killed with it.
class TiedSpawner {
public:
    TiedSpawner() { std::thread([this] { serve(); }).detach(); }

    Result<pid_t> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
        Job job{&argv, &options, {}, false};
        std::unique_lock lock(mu_);
        jobs_.push_back(&job);
        wake_.notify_all();
        done_.wait(lock, [&job] { return job.finished; });
        return std::move(job.result);
    }

private:
    struct Job {
        const std::vector<std::string>* argv;
        const SpawnOptions* options;
        Result<pid_t> result;
        bool finished;
    };

    [[noreturn]] void serve() {
        pthread_setname_np(pthread_self(), "child-spawner");
        std::unique_lock lock(mu_);
        while (true) {
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            Result<pid_t> result = fork_exec_tied(*job->argv, *job->options);
            lock.lock();
            job->result = std::move(result);
            job->finished = true;
            done_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_, done_;
    std::deque<Job*> jobs_;
};

}  // namespace

Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return fail("no program to start");
    if (options.die_with_us) {
        static TiedSpawner* spawner = new TiedSpawner();  // lives as long as the process, as its thread does
        return spawner->spawn(argv, options);
    }
    std::vector<char*> args = arg_pointers(argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling whatever this process has blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

void terminate_and_wait(pid_t pid, int grace_ms) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void track_server(pid_t pid) {
    std::lock_guard lock(g_servers_mutex);
    g_servers.push_back(pid);
}

std::vector<pid_t> take_tracked_servers() {
    std::lock_guard lock(g_servers_mutex);
    return std::exchange(g_servers, {});
}

}  // namespace q::platform
