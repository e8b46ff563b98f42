#pragma once

#include <cstdint>

#include <QString>

#include "protocol/Rights.h"

namespace oskel::client {

// Who is signed in, with which status, department and rights.
struct SignInState {
    QString LoginID;                             // user id of the current or last sign-in; per-user settings use it
    QString LoginName;                           // own display name
    QString LoginPassword;                       // in memory only
    QString MyStatus = QStringLiteral("Online"); // kept while signed out, restored at re-sign-in
    QString SavedStatus;                         // set by the inactivity rule
    QString MyDeptID;
    QString MyDeptName;
    QString Rights; // character N is "1" when right N is granted
    bool SignedIn = false;
    bool StayOffline = false;
    bool UseProxy = false;
    int LocalUdpPort = 0;
    std::uint16_t ServerTcpPort = 0;
    std::uint16_t ServerFtpPort = 0;
    std::uint16_t ServerUdpPort = 0;
    std::uint8_t MsgEncrypted = 0;
    std::int32_t FileLimitMB = 0;

    bool hasRight(protocol::Right right) const
    {
        const auto i = static_cast<qsizetype>(right);
        return i < Rights.size() && Rights.at(i) == QLatin1Char('1');
    }
};

} // namespace oskel::client
