#pragma once

#include <QHostAddress>
#include <QString>

namespace oskel::client {

// What the owner of a session core decides: where the local database lies, which UDP
// ports it may take, and the timer intervals (tests shorten them).
struct SessionOptions {
    QString databasePath; // empty: ClientDatabase::defaultPath()
    quint16 udpPortFirst = 1974;
    quint16 udpPortLast = 1984;
    QHostAddress udpBindAddress = QHostAddress::AnyIPv4;
    int logIntervalMs = 10000;    // tmLog: automatic re-sign-in
    int aliveIntervalMs = 30000;  // tmAlive: keep-alive while signed in
    int connectTimeoutMs = 15000; // a connect attempt that hangs is given up
    int inactivityCheckMs = 1000; // the inactivity rule
    int networkDebounceMs = 0;    // network back -> re-sign-in
    bool watchNetwork = true;     // follow QNetworkInformation's reachability
};

} // namespace oskel::client
