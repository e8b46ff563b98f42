#pragma once

#include <QString>

namespace oskel::client {

// The presence names and what each one means for counts, node texts and icons.
class Presence {
public:
    static inline const QString Online = QStringLiteral("Online");
    static inline const QString Away = QStringLiteral("Away");
    static inline const QString Busy = QStringLiteral("Busy");
    static inline const QString NotAvailable = QStringLiteral("N/A");
    static inline const QString Invisible = QStringLiteral("Invisible");
    static inline const QString Offline = QStringLiteral("Offline");

    // "Online", "Away", "Busy" and "N/A" count as online; every other name (an unknown
    // one included) counts as offline.
    static bool countsAsOnline(const QString& s) { return s == Online || hasSuffix(s); }
    // "Away", "Busy" and "N/A" are shown after the name in parentheses.
    static bool hasSuffix(const QString& s) { return s == Away || s == Busy || s == NotAvailable; }
    static QString nodeText(const QString& name, const QString& status)
    {
        return hasSuffix(status) ? name + QLatin1Char('(') + status + QLatin1Char(')') : name;
    }
    // Index into the 20x20 image list. A name other than the six gets the offline icon.
    static int treeIcon(const QString& status, bool woman)
    {
        if (status == Online)
            return woman ? 0 : 6;
        if (status == Away)
            return woman ? 14 : 13;
        if (status == Busy)
            return woman ? 16 : 15;
        if (status == NotAvailable)
            return woman ? 18 : 17;
        return woman ? 2 : 8;
    }
    static constexpr int kRootIconSignedIn = 10;
    static constexpr int kRootIconSignedOut = 11;
    // Index into the tray icon list.
    static int trayIcon(const QString& status)
    {
        if (status == Online)
            return 0;
        if (status == Away)
            return 1;
        if (status == Busy)
            return 4;
        if (status == NotAvailable)
            return 5;
        return status == Invisible ? 2 : 3;
    }
    // The own picture in "bmp".
    static QString ownPicture(const QString& status, bool woman)
    {
        const QString base = woman ? QStringLiteral("girl32") : QStringLiteral("man32");
        if (status == Online)
            return base + QStringLiteral(".bmp");
        if (hasSuffix(status))
            return base + QStringLiteral("NA.bmp");
        if (status == Invisible)
            return base + QStringLiteral("IV.bmp");
        return base + QStringLiteral("Offline.bmp");
    }
};

} // namespace oskel::client
