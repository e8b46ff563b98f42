#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace oskel::server {

// Counts the connections that have not signed in yet, per source address, over the TCP
// sessions and the file service together, and bounds them: one address cannot take all
// the descriptors that others need to sign in. Thread-safe.
class UnsignedConnections {
public:
    // A counted connection; it stops counting when the slot is released or destroyed
    // (signed in, or closed).
    class Slot {
    public:
        ~Slot() { release(); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        void release()
        {
            if (!shared_)
                return;
            std::lock_guard lock(shared_->mutex);
            if (auto it = shared_->counts.find(address_); it != shared_->counts.end() && --it->second == 0)
                shared_->counts.erase(it);
            shared_.reset();
        }

    private:
        friend class UnsignedConnections;
        struct Shared {
            std::mutex mutex;
            std::unordered_map<std::string, std::size_t> counts;
            std::atomic<std::size_t> maxPerAddress{0};
        };
        Slot(std::shared_ptr<Shared> shared, std::string address)
            : shared_(std::move(shared)), address_(std::move(address))
        {
        }
        std::shared_ptr<Shared> shared_;
        std::string address_;
    };

    // 0: no bound.
    explicit UnsignedConnections(std::size_t maxPerAddress = 0) { setMaxPerAddress(maxPerAddress); }
    void setMaxPerAddress(std::size_t n) { shared_->maxPerAddress = n; }
    std::size_t maxPerAddress() const { return shared_->maxPerAddress; }

    // A slot for a new connection from `address`; null when the address has its bound.
    std::shared_ptr<Slot> take(const std::string& address)
    {
        std::lock_guard lock(shared_->mutex);
        std::size_t& n = shared_->counts[address];
        const std::size_t max = shared_->maxPerAddress;
        if (max && n >= max)
            return nullptr;
        ++n;
        return std::shared_ptr<Slot>(new Slot(shared_, address));
    }

    std::size_t count(const std::string& address) const
    {
        std::lock_guard lock(shared_->mutex);
        const auto it = shared_->counts.find(address);
        return it == shared_->counts.end() ? 0 : it->second;
    }

private:
    std::shared_ptr<Slot::Shared> shared_ = std::make_shared<Slot::Shared>();
};

} // namespace oskel::server
