#pragma once

#include <functional>
#include <mutex>

#include <asio.hpp>

namespace oskel::server {

// Posts to an io_context from any thread while it is open; once closed it drops what it
// is given. Shared by whoever may answer late (a password check on another thread), so
// it outlives the service whose context it posts to.
class PostGate {
public:
    void open(asio::io_context& io)
    {
        std::lock_guard lock(mutex_);
        io_ = &io;
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        io_ = nullptr;
    }
    void post(std::function<void()> f)
    {
        std::lock_guard lock(mutex_);
        if (io_)
            asio::post(*io_, std::move(f));
    }

private:
    std::mutex mutex_;
    asio::io_context* io_ = nullptr;
};

} // namespace oskel::server
