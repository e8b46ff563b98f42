/*
 * Holds the fixed English texts of calls, each as an inline function returning a QString. Several
 * begin with a space so that they can follow a user's name directly, and noPath puts the name in
 * itself.
 */
#pragma once

#include <QString>

namespace oskel::client {

// What the calls tell the user. Texts shown to users are corrected for spelling and
// grammar where the originals had faults (docs/texts.md lists them).
namespace CallTexts {
inline QString closeOther()
{
    return QStringLiteral("In order to start a voice or video conversation, you must first close the other "
                          "conversation window that uses voice or video.");
}
inline QString inviteAudio()
{
    // The leading space lets it follow the inviter's name; the video text below works the same
    // way.
    return QStringLiteral(" would like to have a voice conversation with you.");
}
inline QString inviteVideo()
{
    return QStringLiteral(" would like to have a video conversation with you.");
}
inline QString voiceInvitation()
{
    return QStringLiteral("Voice Invitation");
}
inline QString videoInvitation()
{
    return QStringLiteral("Video Invitation");
}
inline QString declined()
{
    // Also begins with a space, to follow the name of the one who declined.
    return QStringLiteral(" has declined the invitation from you.");
}
inline QString voiceEnded()
{
    return QStringLiteral("Voice conversation has ended.");
}
inline QString videoEnded()
{
    return QStringLiteral("Video conversation has ended.");
}
inline QString voiceStarted()
{
    return QStringLiteral("Voice conversation has started...");
}
inline QString videoStarted()
{
    return QStringLiteral("Video conversation has started...");
}
inline QString micFailed()
{
    return QStringLiteral("Failed to initialize the microphone.");
}
inline QString speakersFailed()
{
    return QStringLiteral("Failed to initialize the speakers.");
}
inline QString cameraFailed()
{
    return QStringLiteral("Failed to initialize the camera.");
}
inline QString notSignedIn()
{
    return QStringLiteral("You cannot start a call because you are not signed in.");
}
inline QString noAnswer()
{
    return QStringLiteral("No answer.");
}
inline QString noPath(const QString& name)
{
    // arg replaces %1 with the name, so "Bob" gives "The connection to Bob could not be made."
    return QStringLiteral("The connection to %1 could not be made.").arg(name);
}
} // namespace CallTexts

} // namespace oskel::client
