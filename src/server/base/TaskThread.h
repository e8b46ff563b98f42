/*
 * Runs posted tasks one at a time, in posting order, on a single thread started by the
 * constructor, and post() may be called from any thread. The destructor sets stopping_ and joins,
 * and the thread empties the queue before it returns, so everything posted before destruction
 * still runs.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace oskel::server {

// One thread that runs posted tasks in order; for work that must stay off the network
// thread, such as password hashing.
class TaskThread {
public:
    // thread_ is declared last, so the mutex, condition variable and queue exist before run()
    // starts.
    TaskThread() : thread_([this] { run(); }) {}
    ~TaskThread()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                // Returns only when stopping and nothing is left to run.
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs outside the lock, so post() does not block while a task runs.
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace oskel::server
