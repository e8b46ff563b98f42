/*
 * Receives one UDP datagram at a time into a single buffer and sender endpoint, lets
 * rendezvousStep decide what it is, and either answers the sender or hands a relayed invitation to
 * the SessionServer when the limiter allows it. Each completed receive arms the next one, so the
 * loop runs until close resets the socket or the receive is aborted.
 */
#include "server/core/UdpRendezvous.h"

#include "protocol/Rendezvous.h"
#include "server/base/UserId.h"
#include "server/session/SessionServer.h"

namespace oskel::server {

using namespace protocol;

UdpRendezvous::UdpRendezvous(asio::io_context& io, SessionServer& sessions, std::shared_ptr<spdlog::logger> log)
    : io_(io), sessions_(sessions), log_(std::move(log))
{
}

void UdpRendezvous::open(const asio::ip::udp::endpoint& endpoint)
{
    // socket_ is replaced only after open and bind succeed; when bind throws, no receive is
    // started.
    auto socket = std::make_unique<asio::ip::udp::socket>(io_);
    socket->open(endpoint.protocol());
    socket->bind(endpoint);
    socket_ = std::move(socket);
    doReceive();
}

void UdpRendezvous::close()
{
    if (socket_) {
        asio::error_code ec;
        // The error-code overload keeps close from throwing; the pending receive then completes
        // with operation_aborted and the handler stops the loop.
        socket_->close(ec);
        socket_.reset();
    }
}

std::uint16_t UdpRendezvous::port() const
{
    asio::error_code ec;
    return socket_ ? socket_->local_endpoint(ec).port() : 0;
}

void UdpRendezvous::doReceive()
{
    if (!socket_)
        return;
    socket_->async_receive_from(asio::buffer(buffer_), sender_, [this](const asio::error_code& ec, std::size_t n) {
        if (ec == asio::error::operation_aborted || !socket_)
            return;
        // Any other receive error drops only that datagram; the loop keeps listening.
        if (!ec)
            handle(n);
        doReceive();
    });
}

void UdpRendezvous::handle(std::size_t size)
{
    const std::string ip = sender_.address().to_string();
    const auto step = rendezvousStep(std::span<const std::uint8_t>(buffer_.data(), size), ip, sender_.port());
    if (const auto* answer = std::get_if<RendezvousAnswer>(&step)) {
        asio::error_code ec;
        // Sent synchronously with an error code, so a failed answer is logged at debug level and
        // never throws out of the handler.
        socket_->send_to(asio::buffer(answer->bytes), sender_, 0, ec);
        if (ec)
            log_->debug("cserver answer to {}:{} failed: {}", ip, sender_.port(), ec.message());
    } else if (const auto* relay = std::get_if<RendezvousRelay>(&step)) {
        const auto now = std::chrono::steady_clock::now();
        // The limiter counts per source IP and per folded addressee id, and counts what it
        // refuses.
        if (limiter_.allow(ip, foldUserId(relay->invite.ToID), now)) {
            sessions_.relayInvite(relay->invite);
        } else if (now - lastDropLog_ >= std::chrono::seconds(1)) {
            // Summed up at most once a second.
            log_->warn("avinvite from {} to {} dropped: over the bound ({} dropped so far)", ip, relay->invite.ToID,
                       limiter_.dropped());
            // lastDropLog_ starts at the clock's epoch, so the first drop is always logged; later
            // drops within a second of it are only counted.
            lastDropLog_ = now;
        }
    }
}

} // namespace oskel::server
