/*
 * Builds the three call pages in a conversation window's side panel and keeps their labels in step
 * with the call. The constructor fills the invite, audio and video pages, then follows the call's
 * pageChanged and stateChanged signals. Every button, and the window's closing, reaches the call
 * only while the QPointer still holds it, so a destroyed call leaves the pages inert. showPage
 * refreshes the status text and, for the invite page, the question before the window switches
 * pages.
 */
#include "client/media/ui/CallPages.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "client/conversation/ui/TfrmChat.h"
#include "client/media/Call.h"

namespace oskel::client::ui {

namespace {

QSlider* volumeSlider(QWidget* parent, const char* name)
{
    // The page owns the slider as its parent, and the object name makes it findable with
    // findChild.
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(0, 65535);
    s->setValue(50);
    return s;
}

// "Mic" and "Spk" with their sliders.
void addVolumes(QGridLayout* grid, int row, QSlider* mic, QSlider* spk)
{
    // Each label takes its slider's parent, so it lives and dies with the same page. Labels go in
    // column 0 and sliders in column 1.
    grid->addWidget(new QLabel(QStringLiteral("Mic"), mic->parentWidget()), row, 0);
    grid->addWidget(mic, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Spk"), spk->parentWidget()), row + 1, 0);
    grid->addWidget(spk, row + 1, 1);
}

QLabel* picturePlace(QWidget* parent, const char* name, QSize size)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setMinimumSize(size);
    l->setAlignment(Qt::AlignCenter);
    // A still picture until the camera or the peer's picture fills it.
    l->setStyleSheet(QStringLiteral("background: #202a33; color: #8fa3b3; border-radius: 3px;"));
    return l;
}

} // namespace

// Parented to the window, so this object is destroyed with it. The call is held only weakly.
CallPages::CallPages(TfrmChat& window, Call& call) : QObject(&window), window_(window), call_(&call)
{
    buildQuestionPage(window.sidePage(TfrmChat::Invite));
    buildVoicePage(window.sidePage(TfrmChat::AudioPage));
    buildVideoPage(window.sidePage(TfrmChat::VideoPage));
    connect(&call, &Call::pageChanged, this, &CallPages::showPage);
    connect(&call, &Call::stateChanged, this, &CallPages::showState);
    // Closing the window tells the call, if it still exists.
    connect(&window, &TfrmChat::closing, this, [this] {
        if (call_)
            call_->windowClosed();
    });
    // When the call already names a page other than the member list, that page is shown at once
    // instead of waiting for the next pageChanged.
    if (call.SidePage() != QLatin1String("memberlist"))
        showPage(call.SidePage());
}

void CallPages::buildQuestionPage(QWidget* page)
{
    question_ = new QLabel(page);
    question_->setObjectName(QStringLiteral("lbQuestion"));
    question_->setWordWrap(true);
    question_->setAlignment(Qt::AlignCenter);
    accept_ = new QPushButton(QStringLiteral("Accept"), page);
    accept_->setObjectName(QStringLiteral("btnAccept"));
    decline_ = new QPushButton(QStringLiteral("Decline"), page);
    decline_->setObjectName(QStringLiteral("btnReject"));
    // A stretch of 1 above and 2 below keeps the question and buttons a little above the centre.
    auto* l = new QVBoxLayout(page);
    l->addStretch(1);
    l->addWidget(question_);
    l->addSpacing(12);
    l->addWidget(accept_);
    l->addWidget(decline_);
    l->addStretch(2);
    connect(accept_, &QPushButton::clicked, this, [this] { // btnAcceptClick
        if (call_)
            call_->accept();
    });
    connect(decline_, &QPushButton::clicked, this, [this] { // btnRejectClick
        if (call_)
            call_->decline();
    });
}

void CallPages::buildVoicePage(QWidget* page)
{
    voiceMic_ = volumeSlider(page, "tbMic");
    voiceSpk_ = volumeSlider(page, "tbSpk");
    voiceStop_ = new QPushButton(QStringLiteral("Stop"), page);
    voiceStop_->setObjectName(QStringLiteral("btnHangup"));
    auto* l = new QVBoxLayout(page);
    voiceStatus_ = new QLabel(page);
    voiceStatus_->setObjectName(QStringLiteral("lbVoiceState"));
    voiceStatus_->setAlignment(Qt::AlignCenter);
    voiceStatus_->setWordWrap(true);
    l->addStretch(1);
    l->addWidget(voiceStatus_);
    auto* grid = new QGridLayout;
    addVolumes(grid, 0, voiceMic_, voiceSpk_);
    l->addLayout(grid);
    l->addWidget(voiceStop_);
    l->addStretch(2);
    connect(voiceStop_, &QPushButton::clicked, this, [this] { // btnHangupClick
        if (call_)
            call_->hangUp();
    });
}

void CallPages::buildVideoPage(QWidget* page)
{
    peerPicture_ = picturePlace(page, "vdRemote", QSize(160, 120));
    ownPreview_ = picturePlace(page, "vdLocal", QSize(160, 120));
    // The own preview stays fixed at 160x120, while the peer picture, with stretch 1, takes the
    // spare height.
    ownPreview_->setFixedSize(160, 120);
    videoMic_ = volumeSlider(page, "tbVMic");
    videoSpk_ = volumeSlider(page, "tbVSpk");
    videoStop_ = new QPushButton(QStringLiteral("Stop"), page);
    videoStop_->setObjectName(QStringLiteral("btnVHangup"));
    videoStatus_ = new QLabel(page);
    videoStatus_->setObjectName(QStringLiteral("lbVideoState"));
    videoStatus_->setAlignment(Qt::AlignCenter);
    videoStatus_->setWordWrap(true);
    auto* l = new QVBoxLayout(page);
    l->addWidget(videoStatus_);
    l->addWidget(peerPicture_, 1);
    l->addWidget(ownPreview_, 0, Qt::AlignHCenter);
    auto* grid = new QGridLayout;
    addVolumes(grid, 0, videoMic_, videoSpk_);
    l->addLayout(grid);
    l->addWidget(videoStop_);
    connect(videoStop_, &QPushButton::clicked, this, [this] { // btnVHangupClick
        if (call_)
            call_->hangUp();
    });
}

void CallPages::showState()
{
    // Without a call, the labels keep their last text.
    if (!call_)
        return;
    const QString name = call_->peerName();
    QString text;
    // Only Calling and InConversation have a text; any other state clears both labels.
    if (call_->state() == CallState::Calling)
        text = QStringLiteral("Calling %1...").arg(name);
    else if (call_->state() == CallState::InConversation)
        text = QStringLiteral("In conversation with %1").arg(name);
    voiceStatus_->setText(text);
    videoStatus_->setText(text);
}

void CallPages::showPage(const QString& page)
{
    showState();
    // The question is refreshed only when the invite page is shown.
    if (page == QLatin1String("invite") && call_)
        question_->setText(call_->question());
    window_.ShowSidePage(page);
}

} // namespace oskel::client::ui
