#pragma once

#include <QString>

namespace oskel::client {

// One server address of the sign-in reply and what its "cserver" probe found.
struct TServerIP {
    QString IP;
    bool SameAddr = false; // the server saw us at one of our own addresses and our port
    bool Answered = false;
};

} // namespace oskel::client
