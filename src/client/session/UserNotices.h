#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include "protocol/Rights.h"

namespace oskel::client {

struct SignInState;

// What a notice is about; a click on the notice brings that up. Two notices about the
// same thing share it, two about different things never do, whatever their texts.
struct NoticeSubject {
    enum class Kind { None, User, Conversation };
    Kind kind = Kind::None;
    QString id; // the user id, or the conversation's serial number

    static NoticeSubject user(const QString& userId) { return {Kind::User, userId}; }
    static NoticeSubject conversation(quint64 serial) { return {Kind::Conversation, QString::number(serial)}; }
    bool operator==(const NoticeSubject&) const = default;
};

// Message boxes, notices and sounds, requested by whichever core needs one and shown by
// whoever listens (the windows, a test's recorder). Every core is given this object
// instead of emitting another class's signals.
class UserNotices : public QObject {
    Q_OBJECT
public:
    enum class BoxKind { Warning, Error, Information, Confirm };
    Q_ENUM(BoxKind)
    enum class NoticeIcon { Information, Warning };
    Q_ENUM(NoticeIcon)

    explicit UserNotices(const SignInState& state, QObject* parent = nullptr);

    void box(BoxKind kind, const QString& text);
    void notice(const QString& title, const QString& text, NoticeIcon icon, int seconds,
                const NoticeSubject& subject = {});
    void sound(const QString& file);

    // True when the signed-in user holds `right`; otherwise the warning box "You are not
    // allowed to do this action." and false.
    bool allowed(protocol::Right right);
    static QString noRightText();

signals:
    void boxRequested(oskel::client::UserNotices::BoxKind kind, const QString& text);
    void noticeRequested(const QString& title, const QString& text, oskel::client::UserNotices::NoticeIcon icon,
                         int seconds, const oskel::client::NoticeSubject& subject);
    void soundRequested(const QString& file);

private:
    const SignInState& state_;
};

} // namespace oskel::client

Q_DECLARE_METATYPE(oskel::client::NoticeSubject)
