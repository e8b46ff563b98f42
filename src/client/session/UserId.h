#pragma once

#include <QString>

namespace oskel::client {

// User ids are compared with ASCII letters folded and every other character exact.
class UserId {
public:
    static QString fold(const QString& id)
    {
        QString out = id;
        for (QChar& c : out)
            if (c.unicode() >= 'a' && c.unicode() <= 'z')
                c = QChar(c.unicode() - 'a' + 'A');
        return out;
    }
    static bool same(const QString& a, const QString& b) { return a.size() == b.size() && fold(a) == fold(b); }
};

} // namespace oskel::client
