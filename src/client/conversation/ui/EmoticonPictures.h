#pragma once

#include <QIcon>
#include <QImage>

class QTextDocument;

namespace oskel::client::ui {

// The 61 pictures of messages, drawn in code so they stay sharp at every scale: 0 to 59
// the emoticons the user picks, 60 the picture in front of the program's own notices.
// Each is 20 by 20 at 100 %.
class EmoticonPictures {
public:
    static constexpr int kSize = 20;

    // Picture n at the given device pixel ratio; a null image outside 0..60.
    static QImage picture(int n, qreal devicePixelRatio = 2.0);
    static QIcon icon(int n);
    // Makes picture n known to a document under its image name ("emoticon:NN").
    static void addTo(QTextDocument& document, int n);
};

} // namespace oskel::client::ui
