/*
 * Turns box, notice and sound requests into signals for whichever listener is connected, and
 * checks rights against a SignInState held by reference, which must therefore outlive this object.
 */
#include "client/session/UserNotices.h"

#include "client/session/SessionTexts.h"
#include "client/session/SignInState.h"

namespace oskel::client {

UserNotices::UserNotices(const SignInState& state, QObject* parent) : QObject(parent), state_(state) {}

void UserNotices::box(BoxKind kind, const QString& text)
{
    emit boxRequested(kind, text);
}

void UserNotices::notice(const QString& title, const QString& text, NoticeIcon icon, int seconds,
                         const NoticeSubject& subject)
{
    emit noticeRequested(title, text, icon, seconds, subject);
}

void UserNotices::sound(const QString& file)
{
    emit soundRequested(file);
}

QString UserNotices::noRightText()
{
    return SessionTexts::text(QStringLiteral("s_noright"));
}

bool UserNotices::allowed(protocol::Right right)
{
    // The warning box is raised here, so a caller only has to stop when the result is false.
    if (state_.hasRight(right))
        return true;
    box(BoxKind::Warning, noRightText());
    return false;
}

} // namespace oskel::client
