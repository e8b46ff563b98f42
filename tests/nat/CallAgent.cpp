// oskel-call-agent: one client core with its calls, for the NAT tests and the call
// benchmark, which run it inside network namespaces. It signs in, reads commands from
// standard input and prints what happens on standard output, one line each:
//
//   commands: invite USER voice|video, accept, decline, hangup, close, flow, quit
//   events:   signedin | signedout
//             presence USER STATUS
//             call ID                   a call's id, whenever it changes
//             state PEER STATE PAGE T   T: CLOCK_MONOTONIC in ms
//             page PEER PAGE T          the side panel's page changed
//             media IP PORT LAN         a call's media address or PeerViaLan changed
//             notice TEXT               appended to a conversation
//             box TEXT                  a message box the user would see
//             accepted T                "accept" was executed at T
//             flow SENT RECEIVED        audio datagrams of the running call (or "flow none")
//
//   oskel-call-agent --server HOST --port PORT --user ID --password PW [--udp-ports FIRST-LAST]
//
// Its data lives in a temporary folder of its own, removed at the end.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QPointer>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include "client/conversation/Conversation.h"
#include "client/conversation/ConversationCore.h"
#include "client/media/Call.h"
#include "client/media/CallCore.h"
#include "client/media/StandInChannel.h"
#include "client/session/SessionEvents.h"
#include "client/session/SignInState.h"
#include "client/session/TUser.h"
#include "client/session/TdmMain.h"
#include "client/session/UserNotices.h"

using namespace oskel::client;

namespace {

qint64 now()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void say(const QString& line)
{
    QString oneLine = line;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::fputs(oneLine.trimmed().toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// What the agent last printed of a call, to print changes only.
struct Shown {
    QString callId;
    QString mediaIp;
    quint16 mediaPort = 0;
    bool lan = false;
};

class Agent;
Agent* theAgent = nullptr;

class Agent : public QObject {
public:
    Agent(TdmMain& core, ConversationCore& conversations, CallCore& calls) : calls_(calls)
    {
        SessionEvents& events = core.events();
        connect(&events, &SessionEvents::signedInChanged, this,
                [](bool in) { say(in ? QStringLiteral("signedin") : QStringLiteral("signedout")); });
        connect(&events, &SessionEvents::userStatusChanged, this, [](TUser* u) {
            if (u)
                say(QStringLiteral("presence %1 %2").arg(u->UserLog, u->Status));
        });
        connect(&core.notices(), &UserNotices::boxRequested, this,
                [](UserNotices::BoxKind, const QString& text) { say(QStringLiteral("box ") + text); });
        connect(&conversations, &ConversationCore::conversationOpened, this,
                [this](Conversation* c, bool) { follow(c); });
        connect(&calls, &CallCore::callMade, this, [this](Call* call) {
            follow(&call->conversation());
            calls_made_.push_back(call);
            connect(call, &Call::stateChanged, this, [this, call](CallState s) {
                current_ = call;
                check(); // a new media address is printed before the state it led to
                say(QStringLiteral("state %1 %2 %3 %4")
                        .arg(call->conversation().PeerID, QString::fromLatin1(callStateName(s)), call->SidePage())
                        .arg(now()));
            });
            connect(call, &Call::pageChanged, this, [call](const QString& page) {
                say(QStringLiteral("page %1 %2 %3").arg(call->conversation().PeerID, page).arg(now()));
            });
        });
    }

    // After every event: a call whose id or media address changed is printed.
    void check()
    {
        for (const QPointer<Call>& call : calls_made_) {
            if (!call)
                continue;
            Shown& shown = shown_[call.data()];
            if (call->CallID != shown.callId) {
                shown.callId = call->CallID;
                if (!shown.callId.isEmpty())
                    say(QStringLiteral("call ") + shown.callId);
            }
            const QString ip = call->MediaIP.isNull() ? QString() : call->MediaIP.toString();
            if (std::tie(ip, call->MediaPort, call->PeerViaLan) !=
                std::tie(shown.mediaIp, shown.mediaPort, shown.lan)) {
                shown.mediaIp = ip;
                shown.mediaPort = call->MediaPort;
                shown.lan = call->PeerViaLan;
                if (!ip.isEmpty() && call->MediaPort != 0)
                    say(QStringLiteral("media %1 %2 %3").arg(ip).arg(call->MediaPort).arg(call->PeerViaLan ? 1 : 0));
            }
        }
    }

    void command(const QString& line)
    {
        const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString verb = w.value(0);
        if (verb == QLatin1String("invite") && w.size() == 3) {
            Conversation* c = calls_.conversationWith(w[1]);
            Call* call = c ? calls_.callOf(c) : nullptr;
            if (!call) {
                say(QStringLiteral("error no call with ") + w[1]);
                return;
            }
            current_ = call;
            call->invite(w[2] == QLatin1String("video"));
        } else if (verb == QLatin1String("accept")) {
            if (Call* call = callIn({CallState::Asked})) {
                say(QStringLiteral("accepted %1").arg(now()));
                call->accept();
            } else {
                say(QStringLiteral("error nothing to accept"));
            }
        } else if (verb == QLatin1String("decline")) {
            if (Call* call = callIn({CallState::Asked}))
                call->decline();
        } else if (verb == QLatin1String("hangup")) {
            if (Call* call = callIn({CallState::InConversation, CallState::Calling, CallState::Accepted}))
                call->hangUp();
        } else if (verb == QLatin1String("close")) {
            if (current_)
                current_->windowClosed();
        } else if (verb == QLatin1String("flow")) {
            const auto* channel = current_ ? dynamic_cast<StandInChannel*>(current_->channel()) : nullptr;
            if (channel)
                say(QStringLiteral("flow %1 %2").arg(channel->audioSent()).arg(channel->audioReceived()));
            else
                say(QStringLiteral("flow none"));
        } else if (verb == QLatin1String("quit")) {
            QCoreApplication::quit();
        } else if (!verb.isEmpty()) {
            say(QStringLiteral("error unknown command ") + line);
        }
    }

private:
    void follow(Conversation* c)
    {
        if (!c || followed_.contains(c))
            return;
        followed_.insert(c, true);
        connect(c, &Conversation::appended, this,
                [](const QString& text, const MessageFont&) { say(QStringLiteral("notice ") + text); });
    }

    // The current call if it is in one of `states`, else the first such call.
    Call* callIn(std::initializer_list<CallState> states)
    {
        const auto in = [&](Call* c) {
            return c && std::find(states.begin(), states.end(), c->state()) != states.end();
        };
        if (in(current_))
            return current_;
        for (const QPointer<Call>& c : calls_made_)
            if (in(c)) {
                current_ = c;
                return c;
            }
        return nullptr;
    }

    CallCore& calls_;
    QPointer<Call> current_;
    std::vector<QPointer<Call>> calls_made_;
    std::map<const Call*, Shown> shown_;
    QMap<Conversation*, bool> followed_;
};

// Looks at the calls after every event, so that no change of a media address is missed.
class AgentApp : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool r = QCoreApplication::notify(receiver, event);
        if (theAgent)
            theAgent->check();
        return r;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // HOME and the XDG folders in a temporary folder of our own (under TMPDIR).
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/oskel-call-agent-XXXXXX"));
    if (!home.isValid()) {
        std::fputs("oskel-call-agent: no temporary folder\n", stderr);
        return 1;
    }
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());

    AgentApp app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("server"), QStringLiteral("server address"), QStringLiteral("HOST")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("server TCP port"), QStringLiteral("PORT")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("user id"), QStringLiteral("ID")});
    parser.addOption({QStringLiteral("password"), QStringLiteral("password"), QStringLiteral("PW")});
    parser.addOption({QStringLiteral("udp-ports"), QStringLiteral("UDP port range"), QStringLiteral("FIRST-LAST")});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("server")) || !parser.isSet(QStringLiteral("user"))) {
        std::fputs("usage: oskel-call-agent --server HOST --port PORT --user ID --password PW "
                   "[--udp-ports FIRST-LAST]\n",
                   stderr);
        return 2;
    }

    SessionOptions options;
    options.databasePath = home.path() + QStringLiteral("/data/client.db");
    options.watchNetwork = false;
    if (parser.isSet(QStringLiteral("udp-ports"))) {
        const QStringList range = parser.value(QStringLiteral("udp-ports")).split(QLatin1Char('-'));
        options.udpPortFirst = static_cast<quint16>(range.value(0).toUInt());
        options.udpPortLast = static_cast<quint16>(range.value(1, range.value(0)).toUInt());
    }

    int status = 0;
    {
        TdmMain core(options);
        if (!core.DataModuleCreate())
            return 1;
        ConversationCore conversations(core.services());
        CallCore calls(core.services(), core.rendezvous(), conversations);
        calls.setChannelFactory([](MediaOut& out) { return std::make_unique<StandInChannel>(out); });
        Agent agent(core, conversations, calls);
        theAgent = &agent;

        // Commands: whole lines from standard input; its end ends the agent.
        QByteArray input;
        QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&stdinReady, &QSocketNotifier::activated, &agent, [&] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                stdinReady.setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            input.append(buffer, n);
            qsizetype end;
            while ((end = input.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(input.left(end)).trimmed();
                input.remove(0, end + 1);
                agent.command(line);
            }
        });

        SignInRequest request;
        request.userId = parser.value(QStringLiteral("user"));
        request.password = parser.value(QStringLiteral("password"));
        request.host = parser.value(QStringLiteral("server"));
        request.port = static_cast<quint16>(parser.value(QStringLiteral("port")).toUInt());
        core.signIn(request);

        status = QCoreApplication::exec();
        theAgent = nullptr;
    }
    return status;
}
