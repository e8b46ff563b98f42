#pragma once

#include <optional>
#include <vector>

#include "client/session/ProxyConnector.h"
#include "client/session/TServerIP.h"

namespace oskel::client {

// How the server's other services (the file service) are reached: the server addresses
// of the sign-in reply with what their probes found, and the proxy the session
// connection took.
class ServerRoute {
public:
    virtual ~ServerRoute() = default;
    virtual const std::vector<TServerIP>& serverIPs() const = 0;
    virtual const std::optional<ProxySettings>& proxySettings() const = 0;
};

} // namespace oskel::client
