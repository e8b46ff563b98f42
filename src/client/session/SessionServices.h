#pragma once

namespace oskel::client {

class ClientDatabase;
class Clock;
class RecordSender;
class ServerRoute;
class SessionEvents;
class UserDirectory;
class UserNotices;
class UserSettings;
struct SignInState;

// What the cores after the session (conversations, transfers, calls) are given of it:
// small parts, each of which a test can build or replace on its own. The session core
// hands out one that refers to its own parts; they outlive every core.
struct SessionServices {
    const SignInState& state;
    SessionEvents& events;
    RecordSender& sender;
    UserDirectory& directory;
    UserSettings& settings;
    UserNotices& notices;
    const Clock& clock;
    ClientDatabase& database;
    const ServerRoute& route;
};

} // namespace oskel::client
