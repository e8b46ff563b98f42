/*
 * Wraps the protocol text cipher for message texts. encipher sends the UTF-8 bytes through it and
 * returns the cipher bytes as Latin-1 characters. readable reverses that, falling back to the
 * input whenever any step fails.
 */
#include "client/conversation/MessageCipher.h"

#include <QStringDecoder>

#include "protocol/PasswordCipher.h"

namespace oskel::client {

QString MessageCipher::encipher(const QString& plain)
{
    const QByteArray utf8 = plain.toUtf8();
    const std::string cipher = protocol::encipherText(std::string_view(utf8.constData(), utf8.size()));
    return QString::fromLatin1(cipher.data(), static_cast<qsizetype>(cipher.size()));
}

QString MessageCipher::readable(const QString& text)
{
    // Cipher text is Base64 of whole 8-byte blocks: at least 12 characters.
    if (text.size() < 12 || text.size() % 4 != 0)
        return text;
    const QByteArray latin = text.toLatin1();
    const auto plain = protocol::decipherText(std::string_view(latin.constData(), latin.size()));
    if (!plain)
        return text;
    // The decoder is stateless, so hasError reports only on this one decode.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = utf8.decode(QByteArrayView(plain->data(), static_cast<qsizetype>(plain->size())));
    return utf8.hasError() ? text : result;
}

} // namespace oskel::client
