/*
 * Maps log level names to levels and back, and makes peer text fit for one log line. ASCII control
 * bytes, DEL and backslash are escaped, well-formed UTF-8 passes through except for C1 controls,
 * and every other byte is written as \xHH.
 */
#include "server/base/LogText.h"

#include "server/base/UserId.h"

namespace oskel::server {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char byte)
{
    // Upper-case hex: byte 0x1B becomes \x1B.
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// The length of the well-formed UTF-8 sequence at `s`, or 0.
std::size_t utf8Length(std::string_view s)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    // C0 and C1 would only begin overlong two-byte forms, and lead bytes from F5 up would go
    // beyond U+10FFFF, so those are refused here.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is not UTF-8.
    if (s.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives U+D800)
    // and values past U+10FFFF (F4 90 80 80).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}
} // namespace

std::optional<LogLevel> parseLogLevel(std::string_view text)
{
    // Letter case is ignored through sameUserId.
    for (LogLevel l : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug})
        if (sameUserId(text, logLevelName(l)))
            return l;
    return std::nullopt;
}

const char* logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "error";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        // Info, and any value outside the enum, is named "info".
        break;
    }
    return "info";
}

std::string escapeLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                appendEscaped(out, c);
            else if (c == '\\')
                out += "\\\\";
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t n = utf8Length(text.substr(i));
        // A bad byte escapes only itself, so the scan resumes at the next byte and a valid
        // sequence after a stray byte still passes.
        if (n == 0 || (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            // Not UTF-8, or a C1 control character (U+0080 to U+009F): its bytes escaped.
            const std::size_t bytes = n == 0 ? 1 : n;
            for (std::size_t k = 0; k < bytes; ++k)
                appendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += bytes;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace oskel::server
