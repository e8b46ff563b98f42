#pragma once

#include <vector>

#include <QString>

class QTextDocument;

namespace oskel::client {

// Emoticons in message texts: the token "/p" and two decimal digits stands for picture
// 0 to 59; picture 60 marks the program's own notices. In the send box a picture is an
// image whose name carries its number ("emoticon:NN"); on the wire and in the history it
// is its token.
class EmoticonCodec {
public:
    static constexpr int kPictures = 61; // 0..59 emoticons, 60 the notice picture
    static constexpr int kNoticePicture = 60;
    static constexpr int kLastInConversation = 60;
    static constexpr int kLastInHistory = 59;

    // A run of text, or one picture.
    struct Piece {
        QString text;
        int picture = -1; // -1: text
        bool operator==(const Piece&) const = default;
    };

    static QString token(int picture);
    // The image name under which the send box keeps picture n.
    static QString imageName(int picture);
    // The picture number of an image name, or -1 for an image that is no emoticon.
    static int pictureOf(const QString& imageName);

    // Splits a text at its tokens. After "/p" the next two characters (one at the very
    // end) must be decimal digits naming a picture up to `lastPicture`; anything else
    // after "/p" is text as typed, and the scan goes on after the "/p".
    static std::vector<Piece> split(const QString& text, int lastPicture);

    // The send box as message text: text runs as they are, every emoticon picture as
    // its token, other pictures dropped, paragraphs separated by CR LF.
    static QString ComposeMessageText(const QTextDocument& sendBox);
};

} // namespace oskel::client
