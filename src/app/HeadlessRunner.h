#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "server/base/LogText.h"

namespace oskel::server {

// Runs the services without a window until SIGINT or SIGTERM, writing the service log
// to `out`. Reads the settings file and never rewrites it; `logLevel` overrides its
// LogLevel.
int runHeadless(const std::string& configPath, std::ostream& out, std::ostream& err,
                std::optional<LogLevel> logLevel = std::nullopt);

} // namespace oskel::server
