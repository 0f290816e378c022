#pragma once
// Threads that run command bodies, so a slow body never holds the main loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace q::shell {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);
    // Tasks of one line run one at a time, in the order they were submitted; different lines run side by
    // side. A window's calls form one line, so a setter sent after another is never applied before it.
    void submit(const std::string& line, std::function<void()> task);

private:
    void work();
    void run_line(const std::string& line);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    // Tasks waiting behind the running one of their line; a line is here while one of its tasks runs.
    std::map<std::string, std::deque<std::function<void()>>> lines_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace q::shell
