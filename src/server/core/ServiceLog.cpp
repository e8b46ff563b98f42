/*
 * Builds the server's spdlog logger on a sink that escapes each message's payload before
 * formatting it to standard error, and filters observer lines by a stored level before escaping
 * and forwarding them. setLevel keeps the two paths under one threshold by storing the level and
 * mapping it onto spdlog's own.
 */
#include "server/core/ServiceLog.h"

#include <cstdio>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace oskel::server {

namespace {
// Standard error, each message escaped before the pattern is applied.
class EscapingStderrSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::string escaped = escapeLogText(std::string_view(msg.payload.data(), msg.payload.size()));
        // The formatter reads the payload from the message, so a copy carries the escaped text;
        // `escaped` lives until format returns, which the copy's payload view needs.
        spdlog::details::log_msg copy = msg;
        copy.payload = escaped;
        spdlog::memory_buf_t formatted;
        formatter_->format(copy, formatted);
        std::fwrite(formatted.data(), 1, formatted.size(), stderr);
        std::fflush(stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

spdlog::level::level_enum spdlogLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return spdlog::level::err;
    case LogLevel::Warning:
        return spdlog::level::warn;
    case LogLevel::Debug:
        return spdlog::level::debug;
    // Info and any value outside the listed cases fall through to spdlog's info level.
    case LogLevel::Info:
        break;
    }
    return spdlog::level::info;
}
} // namespace

ServiceLog::ServiceLog(ServerObserver& target)
    : target_(target), logger_(std::make_shared<spdlog::logger>("server", std::make_shared<EscapingStderrSink>()))
{
    logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
    // Goes through setLevel so the stored level and the logger's level start in step.
    setLevel(LogLevel::Info);
}

void ServiceLog::setLevel(LogLevel level)
{
    level_ = level;
    logger_->set_level(spdlogLevel(level));
}

void ServiceLog::logLine(const std::string& line)
{
    if (level_ >= LogLevel::Info)
        target_.logLine(escapeLogText(line));
}

void ServiceLog::warningLine(const std::string& line)
{
    if (level_ >= LogLevel::Warning)
        target_.logLine(escapeLogText(line));
}

} // namespace oskel::server
