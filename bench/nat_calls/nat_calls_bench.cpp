// oskel-nat-calls-bench: voice calls between two call agents, each behind a router that
// translates addresses, with the real OskelServer on the public side (the NAT rig of
// tests/nat). One run without loss and one with 20% of the packets dropped at random
// each way in both routers. For every call it takes the time from Accept (the acceptor's
// "accepted" stamp) to InConversation on each side and prints the median, the worst and
// how many calls got there within 3 s. A figure, not a test: it never fails on a number.
// Needs root.
//   oskel-nat-calls-bench [CALLS]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QCoreApplication>

#include "NatRig.h"

using namespace oskel::test::nat;

namespace {

struct Times {
    std::vector<std::optional<std::int64_t>> inviter; // ms from Accept; nullopt: never got there
    std::vector<std::optional<std::int64_t>> acceptor;
};

void print(const char* side, const std::vector<std::optional<std::int64_t>>& times)
{
    std::vector<std::int64_t> reached;
    for (const auto& t : times)
        if (t)
            reached.push_back(*t);
    std::sort(reached.begin(), reached.end());
    const auto within = std::count_if(reached.begin(), reached.end(), [](std::int64_t t) { return t <= 3000; });
    if (reached.empty()) {
        std::printf("  %-9s none of %zu reached InConversation\n", side, times.size());
        return;
    }
    // The median over all calls; calls that never got there count as slower than any.
    const std::size_t mid = times.size() / 2;
    const auto median = mid < reached.size() ? std::to_string(reached[mid]) + " ms" : std::string("not reached");
    std::printf("  %-9s median %s, worst %lld ms, within 3 s %ld of %zu (reached %zu)\n", side, median.c_str(),
                static_cast<long long>(reached.back()), static_cast<long>(within), times.size(), reached.size());
}

// One rig, `calls` calls from alice to bob; std::nullopt when the rig could not be built.
std::optional<Times> runCalls(int lossPercent, int calls)
{
    NatRig rig;
    const int ra = rig.addRouter({.lossPercent = lossPercent});
    const int rb = rig.addRouter({.lossPercent = lossPercent});
    const QString nsA = rig.addClient(ra);
    const QString nsB = rig.addClient(rb);
    rig.startServer(
        {{QStringLiteral("alice"), QStringLiteral("alice-pw")}, {QStringLiteral("bob"), QStringLiteral("bob-pw")}});
    if (!rig.error().empty()) {
        std::fprintf(stderr, "rig: %s\n", rig.error().c_str());
        return std::nullopt;
    }
    Agent& alice = rig.startAgent(nsA, QStringLiteral("alice"), QStringLiteral("alice-pw"));
    Agent& bob = rig.startAgent(nsB, QStringLiteral("bob"), QStringLiteral("bob-pw"));
    if (!alice.waitSignedIn(60s) || !bob.waitSignedIn(60s) || !alice.waitOnline(QStringLiteral("bob"), 60s) ||
        !bob.waitOnline(QStringLiteral("alice"), 60s)) {
        std::fprintf(stderr, "sign-in failed\n%s\n", rig.transcripts().c_str());
        return std::nullopt;
    }

    Times times;
    for (int i = 0; i < calls; ++i) {
        const std::size_t aMark = alice.lines().size();
        const std::size_t bMark = bob.lines().size();
        alice.command(QStringLiteral("invite bob voice"));
        std::optional<std::int64_t> inviter;
        std::optional<std::int64_t> acceptor;
        if (bob.waitState(QStringLiteral("Asked"), 30s, bMark)) {
            bob.command(QStringLiteral("accept"));
            // Past the 5 s path timer: a call that has not come up by then never will.
            spinUntil(
                [&] {
                    return (alice.everIn(QStringLiteral("InConversation"), aMark) &&
                            bob.everIn(QStringLiteral("InConversation"), bMark)) ||
                           (alice.state() == QLatin1String("Idle") && bob.state() == QLatin1String("Idle"));
                },
                15s);
            const auto accepted = bob.acceptedAt(bMark);
            if (accepted) {
                if (const auto t = alice.stateAt(QStringLiteral("InConversation"), aMark))
                    inviter = *t - *accepted;
                if (const auto t = bob.stateAt(QStringLiteral("InConversation"), bMark))
                    acceptor = *t - *accepted;
            }
        } else {
            std::fprintf(stderr, "call %d: the invitation never arrived\n", i + 1);
        }
        times.inviter.push_back(inviter);
        times.acceptor.push_back(acceptor);

        // Both hang up (an end lost on the way must not spill into the next call) and
        // the next call starts once both are idle.
        alice.command(QStringLiteral("hangup"));
        bob.command(QStringLiteral("hangup"));
        if (!spinUntil([&] { return alice.state() == QLatin1String("Idle") && bob.state() == QLatin1String("Idle"); },
                       20s))
            std::fprintf(stderr, "call %d: not idle again (alice %s, bob %s)\n", i + 1, qPrintable(alice.state()),
                         qPrintable(bob.state()));
    }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    if (const std::string why = rigUnavailable(); !why.empty()) {
        std::fprintf(stderr, "oskel-nat-calls-bench: %s\n", why.c_str());
        return 1;
    }
    std::printf("Voice calls across two NATs, Accept to InConversation (%d calls per run)\n", calls);
    for (const int loss : {0, 20}) {
        const auto times = runCalls(loss, calls);
        if (!times)
            return 1;
        std::printf("loss %d%% each way in both routers:\n", loss);
        print("inviter", times->inviter);
        print("acceptor", times->acceptor);
        std::fflush(stdout);
    }
    return 0;
}
