/*
 * Compares and normalises user ids by upper-casing only ASCII a to z, so every other byte, UTF-8
 * included, must match exactly.
 */
#include "server/base/UserId.h"

namespace oskel::server {

namespace {
char foldAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

std::string foldUserId(std::string_view userId)
{
    std::string out(userId);
    for (char& c : out)
        c = foldAscii(c);
    return out;
}

bool sameUserId(std::string_view a, std::string_view b)
{
    // Folding never changes length, so ids of different lengths can never match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}

} // namespace oskel::server
