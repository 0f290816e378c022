#include "shell/worker_pool.h"

namespace q::shell {

WorkerPool::WorkerPool(unsigned threads) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::submit(const std::string& line, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        auto [it, fresh] = lines_.try_emplace(line);
        it->second.push_back(std::move(task));
        // A line already running picks the task up when its current one ends.
        if (!fresh) return;
        tasks_.push_back([this, line] { run_line(line); });
    }
    wake_.notify_one();
}

// Runs the line's tasks until none is left; the line stays held meanwhile, so its next task cannot start on
// another thread before the current one ends.
void WorkerPool::run_line(const std::string& line) {
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            auto it = lines_.find(line);
            if (it == lines_.end()) return;
            if (it->second.empty()) {
                lines_.erase(it);
                return;
            }
            task = std::move(it->second.front());
            it->second.pop_front();
        }
        task();
    }
}

void WorkerPool::work() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace q::shell
