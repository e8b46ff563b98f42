/*
 * Turns what a peer offers into local names and picks where the file service is reached. Each
 * function is static and reads only its arguments. receivedFileName reduces an offered path to one
 * file name, validRegisteredName screens offers before a transfer opens, screenShotName builds the
 * name a capture is offered under, and chooseFileServer picks among the answered server addresses.
 */
#include "client/transfer/TransferNames.h"

#include <QRegularExpression>

namespace oskel::client {

QString TransferNames::receivedFileName(const QString& offered)
{
    QString name = offered;
    // Either separator starts a new path part: only the last part is a name.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    // For "dir\sub/a.txt" the cut is the '/' at index 7, leaving "a.txt"; with no separator both
    // searches give -1 and the name stays whole.
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString clean;
    // Drops C0 control characters and DEL; every character above 0x7F, other scripts included,
    // passes.
    for (QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            clean += c;
    clean = clean.trimmed();
    // Trimming can empty a name made of spaces, and "." or ".." would name a directory, so all
    // three become "file".
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("file");
    // 255 bytes as the file system counts them, the extension kept where it fits.
    if (clean.toUtf8().size() > 255) {
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        // An extension counts only when the dot is not the first character and it is at most 16
        // characters with the dot; otherwise the whole name is stem and is cut from its end.
        const QString ext = dot > 0 && clean.size() - dot <= 16 ? clean.mid(dot) : QString();
        QString stem = clean.left(clean.size() - ext.size());
        // Removing both halves of a surrogate pair keeps the UTF-8 valid; the loop stops at 255
        // bytes or when the stem is gone, leaving only the extension.
        while (!stem.isEmpty() && (stem + ext).toUtf8().size() > 255)
            stem.chop(stem.back().isLowSurrogate() && stem.size() > 1 ? 2 : 1);
        clean = stem + ext;
    }
    return clean;
}

bool TransferNames::validRegisteredName(const QString& name)
{
    static const QRegularExpression guid(
        QStringLiteral("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    // The anchors make the whole text match or nothing; hex digits may be either case.
    return guid.match(name).hasMatch();
}

QString TransferNames::screenShotName(const QString& loginId, const QDateTime& at)
{
    const QDate d = at.date();
    const QTime t = at.time();
    return loginId + QString::number(d.year()) + QString::number(d.month()) + QString::number(d.day()) +
           QString::number(t.hour()) + QString::number(t.minute()) + QStringLiteral("ScreenShot.jpg");
}

std::optional<TransferNames::FileServer> TransferNames::chooseFileServer(const std::vector<TServerIP>& servers,
                                                                         bool viaProxy)
{
    // Each pass overwrites `chosen`, so the last matching entry wins; an empty list or one where
    // none answered gives nullopt.
    std::optional<FileServer> chosen;
    for (const auto& s : servers)
        if (s.Answered && s.SameAddr)
            chosen = FileServer{s.IP, false};
    if (!chosen)
        for (const auto& s : servers)
            if (s.Answered)
                chosen = FileServer{s.IP, true};
    if (chosen && viaProxy)
        chosen->passive = true; // a proxy takes no connections for us
    return chosen;
}

} // namespace oskel::client
