// A connection and its listener, over loopback, without a session server: what the
// listener queues before a send goes first, a drain mark is reported once the queue
// falls below it, and a paused connection hands over nothing until it resumes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "protocol/MessageBuilder.h"
#include "server/session/TClient.h"

using namespace oskel;
using oskel::server::ClientListener;
using oskel::server::OutItem;
using oskel::server::TClient;

namespace {
// Copies the text's characters one byte each into a shared, immutable vector, the payload type
// that `send` and `enqueue` take here.
oskel::server::SharedBytes bytesOf(const std::string& text)
{
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Keeps the client's frame commands and drain reports, and closes the client on a protocol
// violation, a queue overflow or a sign-in timeout.
struct Listener final : ClientListener {
    // Optional hook run at the start of every `beforeSend`, so a test can queue its own items just
    // before the send's item.
    std::function<void(TClient&)> before;
    std::vector<protocol::Command> frames;
    int drained = 0;
    bool closed = false;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);

    void onFrame(TClient&, const protocol::Frame& f) override { frames.push_back(f.command); }
    void onProtocolViolation(TClient& c, const std::string&) override { c.close(); }
    void onSendQueueOverflow(TClient& c) override { c.close(); }
    void onSignInTimeout(TClient& c) override { c.close(); }
    // The hook runs before the open check, so anything it enqueues is queued ahead of the item
    // being sent.
    bool beforeSend(TClient& c) override
    {
        if (before)
            before(c);
        return c.open();
    }
    void onStoredRowHandedOver(TClient&, std::int64_t) override {}
    void onSendQueueDrained(TClient&) override { ++drained; }
    // The unsent items arrive by value and are dropped; only the flag is kept.
    void onClosed(TClient&, std::deque<OutItem>) override { closed = true; }
    // 64 KiB buffer that the client reads into.
    std::vector<std::uint8_t>& readBuffer() override { return buffer; }
};

// A TClient on the accepted end of a loopback connection, and the peer's socket.
struct Pair {
    // Declaration order matters: `listener` is declared before `client`, so it outlives the client
    // that holds it, and `io` is destroyed last.
    asio::io_context io;
    Listener listener;
    asio::ip::tcp::socket peer{io};
    std::shared_ptr<TClient> client;

    Pair()
    {
        // Port 0 takes any free loopback port; `local_endpoint` reports the one chosen, and the
        // connect completes against the backlog before `accept` runs.
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        peer.connect(acceptor.local_endpoint());
        client = std::make_shared<TClient>(listener, acceptor.accept(), 1);
        client->start(std::chrono::seconds(60));
    }
    // Closes the client before the members are torn down.
    ~Pair() { client->close(); }

    // Runs the io_context in 10 ms slices until the condition holds or 5 s pass; a timeout is
    // silent, so the check that follows reports it.
    void runUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end)
            io.run_for(std::chrono::milliseconds(10));
    }
    std::string readPeer(std::size_t n)
    {
        std::string out(n, '\0');
        // `asio::read` blocks until all `n` bytes have arrived, however the sends were split.
        asio::read(peer, asio::buffer(out));
        return out;
    }
};
} // namespace

TEST(TClient, what_the_listener_queues_before_a_send_goes_out_first)
{
    Pair p;
    p.listener.before = [](TClient& c) { c.enqueue({bytesOf("presence;")}); };
    ASSERT_TRUE(p.client->send({bytesOf("message;")}));
    p.listener.before = nullptr;
    ASSERT_TRUE(p.client->send({bytesOf("next;")}));
    p.runUntil([&] { return p.client->queuedBytes() == 0; });
    // 22 bytes = "presence;" (9) + "message;" (8) + "next;" (5), the hook's item first.
    EXPECT_EQ(p.readPeer(22), "presence;message;next;");
}

TEST(TClient, a_drain_mark_is_reported_once_the_queue_falls_below_it)
{
    Pair p;
    ASSERT_TRUE(p.client->send({bytesOf("unmarked")}));
    p.runUntil([&] { return p.client->queuedBytes() == 0; });
    EXPECT_EQ(p.listener.drained, 0) << "no mark, no report";

    // With a mark of 1, the report comes only when the queue drops below one byte, that is when it
    // is empty.
    p.client->setDrainMark(1);
    ASSERT_TRUE(p.client->send({bytesOf("a")}));
    ASSERT_TRUE(p.client->send({bytesOf("b")}));
    p.runUntil([&] { return p.listener.drained > 0; });
    EXPECT_EQ(p.listener.drained, 1) << "one report for one drain, however many items left";
    // 10 bytes = "unmarked" (8) + "a" + "b".
    EXPECT_EQ(p.readPeer(10), "unmarkedab");
}

TEST(TClient, a_paused_connection_reads_nothing_until_it_resumes)
{
    Pair p;
    // Paused before the peer writes, so the status frame waits unread in the socket.
    p.client->pauseReading();
    protocol::TStatusRecord status;
    status.UserID = "alice";
    status.Status = "Away";
    asio::write(p.peer, asio::buffer(protocol::buildStatus(status)));
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // The loop ends early only if a frame arrives, which would fail the next check; otherwise it
    // ends after 200 ms.
    p.runUntil([&] { return !p.listener.frames.empty() || std::chrono::steady_clock::now() > waitUntil; });
    EXPECT_TRUE(p.listener.frames.empty());
    p.client->resumeReading();
    p.runUntil([&] { return !p.listener.frames.empty(); });
    ASSERT_EQ(p.listener.frames.size(), 1u);
    EXPECT_EQ(p.listener.frames[0], protocol::Command::Status);
}
