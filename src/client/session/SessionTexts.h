/*
 * Looks up the English text the session core shows for a key, from a table built once; a key that
 * is not in the table gives an empty string instead of an error.
 */
#pragma once

#include <QHash>
#include <QString>

namespace oskel::client {

// The texts the session core shows, by key (English is the active language).
class SessionTexts {
public:
    // Keys are matched exactly, case included: "s_ChgDetails" has a capital C and the others do
    // not. "s_signin" and "s_signout" begin with a space because they are meant to follow a user's
    // name, as in name + text("s_signin").
    static QString text(const QString& key)
    {
        // A function-local static is initialized once, on the first call, and C++ guarantees that
        // even when first calls happen at the same time; every later call only does a hash lookup.
        static const QHash<QString, QString> table = {
            {QStringLiteral("s_reinstall"),
             QStringLiteral("A critical error occurred. Please reinstall the application.")},
            {QStringLiteral("s_udpfail"),
             QStringLiteral("The UDP client could not be started. Some functions may not work.")},
            {QStringLiteral("s_cntfail"), QStringLiteral("The connection to the server cannot be established.")},
            {QStringLiteral("s_chkset"), QStringLiteral("Please check your connection settings.")},
            {QStringLiteral("s_wronguser"), QStringLiteral("Invalid Username or Password.")},
            {QStringLiteral("s_signin"), QStringLiteral(" has just signed in.")},
            {QStringLiteral("s_signout"), QStringLiteral(" has just signed out.")},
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
