// Password guessing: refused sign-ins are counted per account and address and per
// address, over TCP and the file service together, and slow down what follows.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include "ServerHarness.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"
#include "server/accounts/SignInThrottle.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;
using server::SignInLimits;
using server::SignInThrottle;
using Clock = SignInThrottle::Clock;
using std::chrono::milliseconds;

namespace {

// A throttle on a clock the test moves.
struct ThrottleFixture {
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1000);
    SignInThrottle throttle{SignInLimits{}, [this] { return now; }};

    // One attempt that is checked at once and refused or accepted; returns its wait.
    milliseconds attempt(const char* user, const char* address, bool refused = true)
    {
        auto t = throttle.begin(user, address);
        const milliseconds wait = t->wait();
        now += wait;
        t->finish(refused);
        return wait;
    }
};

milliseconds elapsedSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// An FTP sign-in from `source`; returns the reply to PASS (its code) and whether the
// server closed the connection afterwards.
struct FtpOutcome {
    std::string code;
    bool closed = false;
};
FtpOutcome ftpSignIn(std::uint16_t port, const char* source, const std::string& user, const std::string& password)
{
    TestClient c(port, source);
    FtpOutcome out;
    if (ftpReply(c.fd()).substr(0, 3) != "220")
        return out;
    ftpSend(c.fd(), "USER " + user + "\r\nPASS " + password + "\r\n");
    ftpReply(c.fd()); // 331
    out.code = ftpReply(c.fd()).substr(0, 3);
    if (out.code != "230")
        out.closed = closedByServer(c.fd());
    return out;
}

} // namespace

TEST(SignInThrottle, delays_grow_past_the_allowance_per_account_and_address_and_per_address)
{
    ThrottleFixture f;
    // Five failures per account and address are free, then 1 s doubling up to 30 s.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(f.attempt("alice", "10.0.0.1").count(), 0) << i;
    const long expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (long e : expected)
        EXPECT_EQ(f.attempt("alice", "10.0.0.1").count(), e);
    // The same account from another address, and another account from this one, are not held.
    EXPECT_EQ(f.attempt("alice", "10.0.0.2", false).count(), 0);
    EXPECT_EQ(f.attempt("bob", "10.0.0.1").count(), 0);

    // Fifty failures per address over any accounts are free, then the address waits too.
    ThrottleFixture spray;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(spray.attempt(("user" + std::to_string(i)).c_str(), "10.0.0.9").count(), 0) << i;
    EXPECT_EQ(spray.attempt("fresh", "10.0.0.9").count(), 1000);
    EXPECT_EQ(spray.attempt("other", "10.0.0.9").count(), 2000);
    EXPECT_EQ(spray.attempt("fresh", "10.0.0.10", false).count(), 0);
}

TEST(SignInThrottle, success_forgetting_and_logging)
{
    ThrottleFixture f;
    for (int i = 0; i < 6; ++i)
        f.attempt("alice", "10.0.0.1");
    // The right password waits out the current delay, then the count starts again.
    EXPECT_EQ(f.attempt("alice", "10.0.0.1", false).count(), 2000);
    EXPECT_EQ(f.attempt("alice", "10.0.0.1").count(), 0);

    // Fifteen quiet minutes and everything is forgotten; a minute less is not enough.
    for (int i = 0; i < 6; ++i)
        f.attempt("carol", "10.0.0.3");
    f.now += std::chrono::minutes(14);
    EXPECT_EQ(f.attempt("carol", "10.0.0.3").count(), 2000);
    f.now += std::chrono::minutes(15);
    EXPECT_EQ(f.attempt("carol", "10.0.0.3").count(), 0);
    f.now += std::chrono::minutes(16);
    EXPECT_EQ(f.throttle.entries(), 0u);

    // Throttling is reported once per account and address per minute.
    ThrottleFixture g;
    for (int i = 0; i < 5; ++i)
        g.attempt("dave", "10.0.0.4");
    int logged = 0;
    for (int i = 0; i < 4; ++i) {
        auto t = g.throttle.begin("dave", "10.0.0.4");
        logged += t->logIt();
        g.now += milliseconds(10'000);
        t->finish(true);
    }
    EXPECT_EQ(logged, 1);
    g.now += std::chrono::seconds(60);
    EXPECT_TRUE(g.throttle.begin("dave", "10.0.0.4")->logIt());
}

TEST(SignInThrottle, parallel_attempts_queue_and_given_up_ones_free_their_slots)
{
    ThrottleFixture f;
    for (int i = 0; i < 5; ++i)
        f.attempt("alice", "10.0.0.1");
    // Three connections guess at once: each waits after the one before it.
    auto a = f.throttle.begin("alice", "10.0.0.1");
    auto b = f.throttle.begin("alice", "10.0.0.1");
    auto c = f.throttle.begin("alice", "10.0.0.1");
    EXPECT_EQ(a->wait().count(), 1000);
    EXPECT_EQ(b->wait().count(), 1000 + 2000);
    EXPECT_EQ(c->wait().count(), 1000 + 2000 + 4000);
    // b and c are given up (their connections closed): the next one queues behind a only.
    b.reset();
    c.reset();
    auto d = f.throttle.begin("alice", "10.0.0.1");
    EXPECT_EQ(d->wait().count(), 1000 + 2000);
}

namespace {
using TicketPtr = std::shared_ptr<SignInThrottle::Ticket>;

// `n` attempts begun at once from `address` as user0, user1, ...
std::vector<TicketPtr> burst(ThrottleFixture& f, int n, const char* address)
{
    std::vector<TicketPtr> tickets;
    for (int i = 0; i < n; ++i)
        tickets.push_back(f.throttle.begin("user" + std::to_string(i), address));
    return tickets;
}
} // namespace

TEST(SignInThrottle, a_burst_from_one_address_waits_for_outcomes_and_successes_make_room_at_once)
{
    ThrottleFixture f;
    const milliseconds poll = SignInLimits{}.outcomePoll;
    auto tickets = burst(f, 100, "10.0.0.1");
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(tickets[i]->wait(), i < 50 ? milliseconds(0) : poll) << i;
        EXPECT_EQ(tickets[i]->waitsForOutcomes(), i >= 50) << i;
    }
    // A newcomer queues behind those waiting, even when a success made room.
    tickets[0]->finish(false);
    auto late = f.throttle.begin("late", "10.0.0.1");
    EXPECT_TRUE(late->waitsForOutcomes());

    // Honest users: ten succeed per round, the waiting ones look again; they are let
    // through in arrival order, never given a delay, never more than fifty at a time.
    std::vector<int> checked;
    for (int i = 0; i < 50; ++i)
        checked.push_back(i);
    std::size_t done = 1;
    for (int round = 0; round < 20 && checked.size() < 100; ++round) {
        for (; done < checked.size() && done < std::size_t(round + 1) * 10; ++done)
            tickets[checked[done]]->finish(false);
        f.now += poll;
        for (int i = 0; i < 100; ++i) {
            if (!tickets[i]->waitsForOutcomes())
                continue;
            const milliseconds wait = tickets[i]->recheck();
            EXPECT_TRUE(wait == poll || wait == milliseconds(0)) << i << " waits " << wait.count();
            if (wait == milliseconds(0))
                checked.push_back(i);
        }
        EXPECT_LE(checked.size() - done, 50u);
    }
    ASSERT_EQ(checked.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(checked[i], i);
    EXPECT_EQ(late->recheck(), poll); // fifty still in flight
    for (; done < checked.size(); ++done)
        tickets[checked[done]]->finish(false);
    EXPECT_EQ(late->recheck(), milliseconds(0));
    EXPECT_EQ(late->addressFailures(), 0);
}

TEST(SignInThrottle, a_guessers_burst_learns_its_failures_before_more_guesses_are_checked)
{
    ThrottleFixture f;
    const milliseconds poll = SignInLimits{}.outcomePoll;
    auto tickets = burst(f, 100, "10.0.0.9");
    // Fifty wrong guesses are checked; until the last of them is out, nothing more is.
    for (int i = 0; i < 49; ++i)
        tickets[i]->finish(true);
    f.now += poll;
    for (int i = 50; i < 100; ++i)
        EXPECT_EQ(tickets[i]->recheck(), poll) << i;
    tickets[49]->finish(true);
    // Then the address is past its allowance: the waiting guesses queue with the
    // doubling delays, each after the one before it, as parallel guesses did before.
    f.now += poll;
    const long expected[] = {1000, 1000 + 2000, 1000 + 2000 + 4000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tickets[50 + i]->recheck().count(), expected[i]);
        EXPECT_FALSE(tickets[50 + i]->waitsForOutcomes());
        EXPECT_EQ(tickets[50 + i]->addressFailures(), 50);
    }
    // Once its slot has come, a ticket is checked; its refusal doubles the next delay.
    tickets.resize(53);
    tickets[51].reset();
    tickets[52].reset();
    f.now += milliseconds(1000);
    EXPECT_EQ(tickets[50]->recheck(), milliseconds(0));
    tickets[50]->finish(true);
    EXPECT_EQ(f.attempt("fresh", "10.0.0.9").count(), 2000);
    EXPECT_EQ(f.attempt("fresh", "10.0.0.10", false).count(), 0);
}

// One account from one address: one person's transfer windows sign in to the file
// service together (succeeding) or a guesser tries one account on parallel connections
// (failing). Five are checked at a time; the rest wait for their outcomes, and only
// failures earn delays.
TEST(SignInThrottle, parallel_attempts_on_one_account_wait_for_outcomes_below_its_allowance)
{
    const milliseconds poll = SignInLimits{}.outcomePoll;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "guesser" : "transfer windows");
        ThrottleFixture f;
        std::vector<TicketPtr> tickets;
        for (int i = 0; i < 8; ++i)
            tickets.push_back(f.throttle.begin("alice", "10.0.0.1"));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(tickets[i]->wait(), i < 5 ? milliseconds(0) : poll) << i;
        for (int i = 0; i < 5; ++i)
            tickets[i]->finish(refused);
        f.now += poll;
        if (!refused) {
            for (int i = 5; i < 8; ++i)
                EXPECT_EQ(tickets[i]->recheck(), milliseconds(0)) << i;
            continue;
        }
        const long expected[] = {1000, 1000 + 2000, 1000 + 2000 + 4000};
        for (int i = 5; i < 8; ++i)
            EXPECT_EQ(tickets[i]->recheck().count(), expected[i - 5]) << i;
    }
}

TEST(SignInThrottle, given_up_attempts_free_their_place_in_the_line_and_in_flight)
{
    ThrottleFixture f;
    auto tickets = burst(f, 53, "10.0.0.1");
    ASSERT_TRUE(tickets[50]->waitsForOutcomes());
    // A waiting attempt given up leaves the line; a checked one given up (its check went
    // nowhere) frees its place and counts as no failure.
    tickets[50].reset();
    tickets[0].reset();
    EXPECT_EQ(tickets[52]->recheck(), SignInLimits{}.outcomePoll);
    EXPECT_EQ(tickets[51]->recheck(), milliseconds(0));
    EXPECT_EQ(tickets[51]->addressFailures(), 0);
    tickets[1].reset();
    EXPECT_EQ(tickets[52]->recheck(), milliseconds(0));
    tickets.clear();
    EXPECT_EQ(f.throttle.entries(), 0u);
}

namespace {
ServerOptions withDelays(milliseconds first)
{
    ServerOptions o;
    o.change = [first](server::ServerSettings& s) {
        s.signInLimits.firstDelay = first;
        s.signInLimits.maxDelay = first * 4;
    };
    return o;
}

// A TCP sign-in from `source`: the reply's command, how long it took, whether the server
// closed the connection after it.
struct Outcome {
    Command command = Command::Unknown;
    milliseconds took{0};
    bool closed = false;
};
Outcome tcpSignIn(std::uint16_t port, const char* source, const std::string& user, const std::string& password)
{
    TestClient c(port, source);
    const auto start = std::chrono::steady_clock::now();
    const auto reply = c.login(user, password);
    Outcome out;
    out.took = elapsedSince(start);
    if (reply)
        out.command = reply->command;
    if (out.command == Command::FailLog)
        out.closed = c.closedByServer(5000ms);
    return out;
}
} // namespace

TEST(SignInThrottle, tcp_guessing_is_held_back_while_the_owner_signs_in)
{
    const milliseconds first(1000);
    TestServer server(withDelays(first));
    server.addUser("alice", "right");
    server.addUser("carol", "pw");
    server.admin().setDisabled("carol", true);

    // Every refusal closes the connection; the allowance goes fast.
    for (int i = 0; i < 5; ++i) {
        const Outcome o = tcpSignIn(server.port(), "127.0.0.1", "alice", "guess" + std::to_string(i));
        EXPECT_EQ(o.command, Command::FailLog) << i;
        EXPECT_TRUE(o.closed) << i;
    }
    // The sixth guess waits before it is even checked.
    const Outcome sixth = tcpSignIn(server.port(), "127.0.0.1", "alice", "guess5");
    EXPECT_EQ(sixth.command, Command::FailLog);
    EXPECT_GE(sixth.took, first);

    // The owner, from another address, signs in without waiting for the guesser's delay
    // (now 2 s), and from the guesser's address after it, not refused.
    const Outcome owner = tcpSignIn(server.port(), "127.0.0.2", "alice", "right");
    EXPECT_EQ(owner.command, Command::SucLog);
    EXPECT_LT(owner.took, 2 * first);
    const Outcome same = tcpSignIn(server.port(), "127.0.0.1", "alice", "right");
    EXPECT_EQ(same.command, Command::SucLog);
    EXPECT_GE(same.took, 2 * first);

    // Unknown ids and disabled accounts count as failures of that address and id too.
    for (const char* user : {"ghost", "carol"}) {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(tcpSignIn(server.port(), "127.0.0.3", user, "x").command, Command::FailLog) << user;
        const Outcome o = tcpSignIn(server.port(), "127.0.0.3", user, user == std::string("carol") ? "pw" : "x");
        EXPECT_EQ(o.command, Command::FailLog) << user;
        EXPECT_GE(o.took, first) << user;
    }
}

TEST(SignInThrottle, many_people_behind_one_address_sign_in_at_once)
{
    // A terminal server: more people than the address's allowance of failures sign in at
    // the same moment, all with the right password.
    TestServer server;
    constexpr int kUsers = 80;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < kUsers; ++i)
        server.addUser("user" + std::to_string(i), "pw" + std::to_string(i));
    for (int i = 0; i < kUsers; ++i) {
        clients.push_back(std::make_unique<TestClient>(server.port(), "127.0.0.1"));
        protocol::TLoginRecord r;
        r.UserID = "user" + std::to_string(i);
        r.Password = protocol::encipherText("pw" + std::to_string(i));
        r.NoDirectory = true;
        clients.back()->send(protocol::buildLogin(r));
    }
    // A generous bound: the hashes take a few seconds; delays would take minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < kUsers; ++i) {
        const auto left = std::max(
            milliseconds(1), std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()));
        EXPECT_TRUE(clients[i]->nextOf(Command::SucLog, left)) << i;
    }

    // The same over the file service, from another address, as other users (a verified
    // password is remembered and would not be hashed again).
    for (int i = 0; i < 60; ++i)
        server.addUser("ftp" + std::to_string(i), "pw" + std::to_string(i));
    std::vector<std::unique_ptr<TestClient>> ftpClients;
    for (int i = 0; i < 60; ++i) {
        ftpClients.push_back(std::make_unique<TestClient>(server.core().ftpPort(), "127.0.0.2"));
        const int fd = ftpClients.back()->fd();
        ASSERT_EQ(ftpReply(fd).substr(0, 3), "220");
    }
    for (int i = 0; i < 60; ++i)
        ftpSend(ftpClients[i]->fd(), "USER ftp" + std::to_string(i) + "\r\nPASS pw" + std::to_string(i) + "\r\n");
    for (int i = 0; i < 60; ++i) {
        const int fd = ftpClients[i]->fd();
        EXPECT_EQ(ftpReply(fd).substr(0, 3), "331") << i;
        EXPECT_EQ(ftpReply(fd).substr(0, 3), "230") << i;
    }
}

TEST(SignInThrottle, a_refused_connection_reads_nothing_more_and_the_wait_does_not_count_against_the_timeout)
{
    ServerOptions options = withDelays(milliseconds(1500));
    options.signInTimeout = 1;
    TestServer server(options);
    server.addUser("alice", "right");
    server.addUser("bob", "b");
    TestClient bob(server.port());
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);

    // A second "login" and a chat behind a refused one are not read: closed after "kikout".
    {
        TestClient c(server.port());
        protocol::TLoginRecord wrong;
        wrong.UserID = "alice";
        wrong.Password = protocol::encipherText("wrong");
        protocol::TLoginRecord good = wrong;
        good.Password = protocol::encipherText("right");
        auto bytes = protocol::buildLogin(wrong);
        const auto second = protocol::buildLogin(good);
        bytes.insert(bytes.end(), second.begin(), second.end());
        c.send(bytes);
        c.sendChat("alice", "bob", "sneaked in");
        const auto fail = c.next();
        ASSERT_TRUE(fail);
        EXPECT_EQ(fail->command, Command::FailLog);
        EXPECT_EQ(c.next()->command, Command::KikOut);
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_TRUE(bob.silent(300ms));

    // With the allowance used up, the next attempt waits 1.5 s, longer than the 1 s
    // sign-in timeout: the wait is the server's, and the sign-in still succeeds.
    for (int i = 0; i < 4; ++i)
        tcpSignIn(server.port(), "127.0.0.1", "alice", "wrong");
    const Outcome o = tcpSignIn(server.port(), "127.0.0.1", "alice", "right");
    EXPECT_EQ(o.command, Command::SucLog);
    EXPECT_GE(o.took, milliseconds(1500));
}

TEST(SignInThrottle, the_file_service_shares_the_counts_and_closes_after_a_refusal)
{
    const milliseconds first(1000);
    TestServer server(withDelays(first));
    server.addUser("alice", "right");
    const std::uint16_t ftp = server.core().ftpPort();

    for (int i = 0; i < 3; ++i) {
        const FtpOutcome o = ftpSignIn(ftp, "127.0.0.1", "alice", "guess");
        EXPECT_EQ(o.code, "530") << i;
        EXPECT_TRUE(o.closed) << i;
    }
    // Two more over TCP: the five are used up for both services.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(tcpSignIn(server.port(), "127.0.0.1", "alice", "guess").command, Command::FailLog);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftpSignIn(ftp, "127.0.0.1", "ALICE", "guess").code, "530");
    EXPECT_GE(elapsedSince(start), first);

    // The owner from another address at once; from this one after the delay.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftpSignIn(ftp, "127.0.0.2", "alice", "right").code, "230");
    EXPECT_LT(elapsedSince(start), 2 * first);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftpSignIn(ftp, "127.0.0.1", "alice", "right").code, "230");
    EXPECT_GE(elapsedSince(start), 2 * first);
}
