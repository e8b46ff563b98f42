#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace oskel::server {

// What a sign-in reply carries from the settings of the latest start.
struct ReplySettings {
    std::string serverAddrs; // CR LF-ended lines
    std::string organisation;
    std::uint16_t tcpPort = 0;
    std::uint16_t ftpPort = 0;
    std::uint16_t udpPort = 0;
    bool encryptMsg = true;
    std::int32_t fileSizeLimit = 0; // megabytes, 0 = none
    std::chrono::seconds signInTimeout{60};
};

} // namespace oskel::server
