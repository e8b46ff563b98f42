// The presence batches' catch-up and flush rules, without a network: each connection
// gets every change once, in order, from the position it signed in at, also when
// batches are sealed while it is being caught up or while a flush runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/session/PresenceBatcher.h"

using oskel::server::PresenceBatcher;

namespace {
std::vector<std::uint8_t> change(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A connection's queue: the batches it was handed, as text.
struct Queue {
    std::uint64_t position = 0;
    std::vector<std::string> got;

    bool catchUp(PresenceBatcher& p)
    {
        return p.catchUp(position, [this](const PresenceBatcher::Batch& b) {
            got.emplace_back(b->begin(), b->end());
            return true;
        });
    }
};
} // namespace

TEST(PresenceBatcher, catch_up_hands_every_change_once_in_order_and_seals_the_open_batch_first)
{
    PresenceBatcher p;
    Queue q;
    q.position = p.seal();
    p.add(change("a1"));
    p.add(change("a2"));
    p.seal();
    p.add(change("b")); // still open: a send after it must carry it
    ASSERT_TRUE(q.catchUp(p));
    EXPECT_EQ(q.got, (std::vector<std::string>{"a1a2", "b"}));
    ASSERT_TRUE(q.catchUp(p));
    EXPECT_EQ(q.got.size(), 2u) << "a second catch-up hands nothing again";
    EXPECT_EQ(q.position, p.position());
}

TEST(PresenceBatcher, a_connection_signed_in_now_gets_only_later_changes)
{
    PresenceBatcher p;
    Queue early;
    early.position = p.seal();
    p.add(change("before")); // open when the second connection signs in: in its online list
    Queue late;
    late.position = p.seal();
    p.add(change("after"));
    ASSERT_TRUE(early.catchUp(p));
    ASSERT_TRUE(late.catchUp(p));
    EXPECT_EQ(early.got, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(late.got, (std::vector<std::string>{"after"}));
}

// Handing a batch over may close a connection, whose "Offline" is sealed meanwhile; the
// loop goes on by index and hands those over too, also when the list grows.
TEST(PresenceBatcher, batches_sealed_during_a_catch_up_are_handed_over_in_the_same_catch_up)
{
    PresenceBatcher p;
    std::uint64_t position = p.seal();
    p.add(change("first"));
    std::vector<std::string> got;
    int added = 0;
    ASSERT_TRUE(p.catchUp(position, [&](const PresenceBatcher::Batch& b) {
        got.emplace_back(b->begin(), b->end());
        if (added < 40) { // enough to make the list of batches grow and move
            p.add(change("x" + std::to_string(added++)));
            p.seal();
        }
        return true;
    }));
    ASSERT_EQ(got.size(), 41u);
    EXPECT_EQ(got.front(), "first");
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i) + 1], "x" + std::to_string(i));
    EXPECT_EQ(position, p.position());
}

TEST(PresenceBatcher, a_refused_batch_stops_the_catch_up)
{
    PresenceBatcher p;
    std::uint64_t position = p.seal();
    for (const char* c : {"a", "b", "c"}) {
        p.add(change(c));
        p.seal();
    }
    std::vector<std::string> got;
    EXPECT_FALSE(p.catchUp(position, [&](const PresenceBatcher::Batch& b) {
        got.emplace_back(b->begin(), b->end());
        return got.size() < 2; // the second closes the connection
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(PresenceBatcher, a_flush_drops_what_everybody_had_and_keeps_what_was_sealed_meanwhile)
{
    PresenceBatcher p;
    Queue a, b;
    a.position = b.position = p.seal();
    p.add(change("one"));
    const std::uint64_t end = p.beginFlush();
    ASSERT_TRUE(a.catchUp(p));
    // A connection closed while b was caught up: its "Offline" is sealed on the way.
    p.add(change("offline"));
    p.seal();
    ASSERT_TRUE(b.catchUp(p));
    EXPECT_TRUE(p.endFlush(end)) << "the batch sealed during the flush waits for the next one";
    EXPECT_TRUE(p.hasSealed());
    // The next flush brings it to a, which has not had it; b is not given it twice.
    const std::uint64_t next = p.beginFlush();
    ASSERT_TRUE(a.catchUp(p));
    ASSERT_TRUE(b.catchUp(p));
    EXPECT_FALSE(p.endFlush(next));
    EXPECT_FALSE(p.hasSealed());
    EXPECT_EQ(a.got, (std::vector<std::string>{"one", "offline"}));
    EXPECT_EQ(b.got, (std::vector<std::string>{"one", "offline"}));
}

TEST(PresenceBatcher, a_flush_with_nothing_open_or_sealed_has_nothing_to_do)
{
    PresenceBatcher p;
    const std::uint64_t end = p.beginFlush();
    EXPECT_FALSE(p.hasSealed());
    EXPECT_EQ(end, p.position());
    p.add(change("x"));
    EXPECT_TRUE(p.hasOpen());
    p.beginFlush();
    EXPECT_FALSE(p.hasOpen());
    EXPECT_TRUE(p.hasSealed());
}

TEST(PresenceBatcher, the_pause_after_a_flush_grows_with_its_connections_up_to_200_ms)
{
    using std::chrono::microseconds;
    const struct {
        std::size_t targets;
        microseconds pause;
    } cases[] = {{0, microseconds(0)},
                 {1, microseconds(20)},
                 {1000, microseconds(20'000)},
                 {10'000, microseconds(200'000)},
                 {50'000, microseconds(200'000)}};
    for (const auto& c : cases)
        EXPECT_EQ(PresenceBatcher::pauseAfter(c.targets), c.pause) << c.targets << " connections";
}
