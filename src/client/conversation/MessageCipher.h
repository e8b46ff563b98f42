#pragma once

#include <QString>

namespace oskel::client {

// Message texts travel enciphered while the server asks for it, and the history keeps
// them as they travelled. What is shown is the plain text where the key reads it.
class MessageCipher {
public:
    static QString encipher(const QString& plain);
    // The plain text of a cipher text whose plain form is valid UTF-8; any other text
    // (plain, damaged, foreign) as it is.
    static QString readable(const QString& text);
};

} // namespace oskel::client
