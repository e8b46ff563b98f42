#pragma once

#include <QHash>
#include <QString>

namespace oskel::client {

// The texts the session core shows, by key (English is the active language).
class SessionTexts {
public:
    static QString text(const QString& key)
    {
        static const QHash<QString, QString> table = {
            {QStringLiteral("s_reinstall"),
             QStringLiteral("Critical error occured. Please re-install the application.")},
            {QStringLiteral("s_udpfail"),
             QStringLiteral("Fail to start UDP client. You maybe can not use some function.")},
            {QStringLiteral("s_cntfail"), QStringLiteral("Server connection can not be established. ")},
            {QStringLiteral("s_chkset"), QStringLiteral("Please check your connection setting.")},
            {QStringLiteral("s_wronguser"), QStringLiteral("Invalid Username or Password.")},
            {QStringLiteral("s_signin"), QStringLiteral(" has just sign in.")},
            {QStringLiteral("s_signout"), QStringLiteral(" has just sign out.")},
            {QStringLiteral("s_chgpasswd"), QStringLiteral("Password successfully updated.")},
            {QStringLiteral("s_ChgDetails"), QStringLiteral("Your details have been successfully updated.")},
            {QStringLiteral("s_disconnect"), QStringLiteral("Disconnection")},
            {QStringLiteral("s_noright"), QStringLiteral("You are not allowed to do this action.")},
            {QStringLiteral("s_log"), QStringLiteral("Click here to sign in")},
            {QStringLiteral("s_signing"), QStringLiteral("Signing In...")},
        };
        return table.value(key);
    }
};

} // namespace oskel::client
