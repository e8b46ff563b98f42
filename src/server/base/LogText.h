#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oskel::server {

// How much the service log says: errors only, also warnings, also every sign-in and
// sign-out (the default), also what helps to find a fault.
enum class LogLevel { Error, Warning, Info, Debug };

// "error", "warning", "info", "debug" (letter case ignored); nullopt for anything else.
std::optional<LogLevel> parseLogLevel(std::string_view text);
const char* logLevelName(LogLevel level);

// A text that came from a peer, made safe for one log line: control characters (C0,
// DEL, C1) and bytes that are not UTF-8 are written as \xHH, and a backslash as \\, so
// that no text can start a line of its own or pass for another.
std::string escapeLogText(std::string_view text);

} // namespace oskel::server
