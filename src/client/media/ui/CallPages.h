#pragma once

#include <QObject>
#include <QPointer>

class QLabel;
class QPushButton;
class QSlider;

namespace oskel::client {
class Call;
}

namespace oskel::client::ui {

class TfrmChat;

// The call's pages in a conversation window's side panel: the question with "Accept"
// and "Decline" (page 1), the voice page with the "Mic" and "Spk" sliders and "Stop"
// (page 2), and the video page with the peer's picture, the own preview, the sliders
// and "Stop" (page 3). The window shows the page the call names; its buttons are the
// call's commands.
class CallPages : public QObject {
    Q_OBJECT
public:
    CallPages(TfrmChat& window, Call& call);

    QLabel* question() const { return question_; }
    // What the voice and video pages say about the call: calling, or talking with whom.
    QLabel* voiceStatus() const { return voiceStatus_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* declineButton() const { return decline_; }
    QPushButton* voiceStopButton() const { return voiceStop_; }
    QPushButton* videoStopButton() const { return videoStop_; }
    QSlider* micSlider(bool videoPage) const { return videoPage ? videoMic_ : voiceMic_; }
    QSlider* speakerSlider(bool videoPage) const { return videoPage ? videoSpk_ : voiceSpk_; }
    // The places of the peer's picture and of the own camera's preview.
    QLabel* peerPicture() const { return peerPicture_; }
    QLabel* ownPreview() const { return ownPreview_; }

private:
    void buildQuestionPage(QWidget* page);
    void buildVoicePage(QWidget* page);
    void buildVideoPage(QWidget* page);
    void showPage(const QString& page);
    void showState();

    TfrmChat& window_;
    QPointer<Call> call_;
    QLabel* question_ = nullptr;
    QLabel* voiceStatus_ = nullptr;
    QLabel* videoStatus_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* decline_ = nullptr;
    QPushButton* voiceStop_ = nullptr;
    QPushButton* videoStop_ = nullptr;
    QSlider* voiceMic_ = nullptr;
    QSlider* voiceSpk_ = nullptr;
    QSlider* videoMic_ = nullptr;
    QSlider* videoSpk_ = nullptr;
    QLabel* peerPicture_ = nullptr;
    QLabel* ownPreview_ = nullptr;
};

} // namespace oskel::client::ui
