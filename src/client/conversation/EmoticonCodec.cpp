/*
 * Converts between emoticon tokens in message text, image names in the send box, and picture
 * numbers. split cuts a received or stored text into text runs and pictures. ComposeMessageText
 * walks a send box document and writes each emoticon image back as its token.
 */
#include "client/conversation/EmoticonCodec.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

namespace oskel::client {

namespace {
const QString kImagePrefix = QStringLiteral("emoticon:");

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
} // namespace

QString EmoticonCodec::token(int picture)
{
    // The number always has two digits: picture 5 gives "/p05", which split reads back as 5.
    return QStringLiteral("/p%1").arg(picture, 2, 10, QLatin1Char('0'));
}

QString EmoticonCodec::imageName(int picture)
{
    return kImagePrefix + QStringLiteral("%1").arg(picture, 2, 10, QLatin1Char('0'));
}

int EmoticonCodec::pictureOf(const QString& name)
{
    if (!name.startsWith(kImagePrefix))
        return -1;
    bool ok = false;
    // Any text after the prefix that toInt accepts counts, so "emoticon:7" is picture 7 as well;
    // numbers out of range give -1.
    const int n = name.mid(kImagePrefix.size()).toInt(&ok);
    return ok && n >= 0 && n < kPictures ? n : -1;
}

std::vector<EmoticonCodec::Piece> EmoticonCodec::split(const QString& text, int lastPicture)
{
    std::vector<Piece> out;
    QString run;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype p = text.indexOf(QLatin1String("/p"), i);
        if (p < 0) {
            run += text.mid(i);
            break;
        }
        // One or two digits: two where the text goes on, one at its very end.
        const QString digits = text.mid(p + 2, 2);
        bool number = !digits.isEmpty();
        for (QChar c : digits)
            number = number && isDigit(c);
        // Example with lastPicture 60: "hi/p05x" gives "hi", picture 5, "x"; "/p7" at the very end
        // gives picture 7; "/p99" and "/p7a" stay text as typed.
        const int n = number ? digits.toInt() : -1;
        if (n < 0 || n > lastPicture) {
            run += text.mid(i, p + 2 - i); // "/p" as typed; the scan goes on after it
            i = p + 2;
            continue;
        }
        // Text before the token joins the pending run, which is flushed as one piece, so
        // neighbouring text (rejected "/p" included) never splits into several pieces.
        run += text.mid(i, p - i);
        if (!run.isEmpty())
            out.push_back({run, -1});
        run.clear();
        out.push_back({{}, n});
        i = p + 2 + digits.size();
    }
    if (!run.isEmpty())
        out.push_back({run, -1});
    return out;
}

QString EmoticonCodec::ComposeMessageText(const QTextDocument& sendBox)
{
    QString out;
    for (QTextBlock block = sendBox.begin(); block.isValid(); block = block.next()) {
        if (block != sendBox.begin())
            out += QLatin1String("\r\n");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // One object replacement character per picture in the fragment.
                const int n = pictureOf(format.toImageFormat().name());
                // An image whose name pictureOf rejects adds nothing to the text.
                if (n >= 0)
                    for (qsizetype k = 0; k < fragment.length(); ++k)
                        out += token(n);
                continue;
            }
            QString text = fragment.text();
            // Stray object replacement characters are dropped, so no image placeholder leaks into
            // the message text.
            text.remove(QChar::ObjectReplacementCharacter);
            // A line break inside a paragraph (Shift+Enter in a rich-text box).
            text.replace(QChar::LineSeparator, QLatin1String("\r\n"));
            out += text;
        }
    }
    return out;
}

} // namespace oskel::client
