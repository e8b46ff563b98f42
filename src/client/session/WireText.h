#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace oskel::client {

// Texts between the records' UTF-8 fields and the client's QStrings.
inline QString fromWire(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string toWire(const QString& s)
{
    return s.toStdString();
}

} // namespace oskel::client
