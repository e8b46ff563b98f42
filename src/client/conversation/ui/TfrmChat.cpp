/*
 * Assembles the conversation window from a button row, a message view, the format bar, the send
 * box and the side panel, and wires them to the Conversation. Its appended texts, notices, caption
 * and members flow into the widgets, while SendMessage turns the send box's contents into text for
 * Conversation::SendMessage. Tools, file drops, picture pastes, the invite picker and the history
 * are supplied from outside as callables; where a user right applies, it is checked at the moment
 * of use. The window deletes itself on close and deletes the conversation in its destructor;
 * closing_ keeps the two paths from running each other again.
 */
#include "client/conversation/ui/TfrmChat.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/ui/FormatBar.h"
#include "client/conversation/ui/MessageView.h"
#include "client/conversation/ui/SendBox.h"
#include "client/conversation/ui/SidePanel.h"
#include "client/conversation/ui/TextButton.h"
#include "client/conversation/ui/TfrmFace.h"
#include "client/session/SessionEvents.h"
#include "client/session/SignInState.h"
#include "client/session/UserNotices.h"
#include "client/session/UserSettings.h"
#include "client/session/ui/Pictures.h"

namespace oskel::client::ui {

using protocol::Right;

namespace {
// The side panel's width in the splitter. With the 540-pixel default the left side gets 372
// pixels, and the window is never narrower than 548.
constexpr int kSidePanelWidth = 168;
} // namespace

TfrmChat::TfrmChat(const SessionServices& session, Conversation* conversation, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), conversation_(conversation)
{
    setObjectName(QStringLiteral("frmChat"));
    // Closing deletes the window, and the destructor then deletes the conversation.
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    setWindowIcon(Pictures::appIcon());

    buildButtonRow();
    auto* left = new QWidget(this);
    receiveView_ = new MessageView(EmoticonCodec::kLastInConversation, left);
    receiveView_->setObjectName(QStringLiteral("rzrcedtReceive"));
    receiveView_->setMinimumHeight(80);
    formatBar_ = new FormatBar(left);
    sendBox_ = new SendBox(left);
    sendBox_->setObjectName(QStringLiteral("rzrcedtSend"));
    sendBox_->setEnterSends(session_.settings.isOn(QStringLiteral("ENTERSEND"), true));
    sendButton_ = new QPushButton(QStringLiteral("Send"), left);
    sendButton_->setObjectName(QStringLiteral("btnSend"));
    // Stays off until updateSendEnabled finds text in a writable box.
    sendButton_->setEnabled(false);
    sendButton_->setMinimumHeight(44);
    auto* sendRow = new QHBoxLayout;
    sendRow->setContentsMargins(0, 0, 0, 0);
    sendRow->addWidget(sendBox_, 1);
    sendRow->addWidget(sendButton_, 0, Qt::AlignBottom);
    auto* sendArea = new QWidget(left);
    sendArea->setLayout(sendRow);
    auto* vsplit = new QSplitter(Qt::Vertical, left);
    auto* lower = new QWidget(vsplit);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(2);
    lowerLayout->addWidget(formatBar_);
    lowerLayout->addWidget(sendArea, 1);
    vsplit->addWidget(receiveView_);
    vsplit->addWidget(lower);
    vsplit->setStretchFactor(0, 3);
    vsplit->setStretchFactor(1, 1);
    vsplit->setChildrenCollapsible(false);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(vsplit);

    sidePanel_ = new SidePanel(this);
    sideSplitter_ = new QSplitter(Qt::Horizontal, this);
    sideSplitter_->addWidget(left);
    sideSplitter_->addWidget(sidePanel_);
    sideSplitter_->setStretchFactor(0, 1);
    sideSplitter_->setCollapsible(0, false);
    sideSplitter_->setSizes({540 - kSidePanelWidth, kSidePanelWidth});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(buttonRow_);
    layout->addWidget(sideSplitter_, 1);
    resize(544, 349);
    setMinimumWidth(kSidePanelWidth + 380);

    connect(sendBox_, &QTextEdit::textChanged, this, &TfrmChat::updateSendEnabled);
    // Keys send only under the same conditions as the button, so Enter in an empty or read-only
    // box does nothing.
    connect(sendBox_, &SendBox::sendRequested, this, [this] {
        if (sendButton_->isEnabled())
            SendMessage();
    });
    connect(sendButton_, &QPushButton::clicked, this, &TfrmChat::SendMessage);
    connect(formatBar_, &FormatBar::composingFontChanged, this, &TfrmChat::applyComposingFont);
    connect(formatBar_, &FormatBar::emoticonsClicked, this, &TfrmChat::btnFaceClick);

    // The buttons become usable a moment after the window is made.
    buttonRow_->setEnabled(false);
    QTimer::singleShot(300, this, [this] { buttonRow_->setEnabled(true); });

    // The timer ticks every 100 ms. attentionTick alerts once per 50 ticks, about every five
    // seconds, while the window is inactive.
    attentionTimer_.setInterval(100);
    connect(&attentionTimer_, &QTimer::timeout, this, &TfrmChat::attentionTick);

    connect(&session_.events, &SessionEvents::signedInChanged, this, &TfrmChat::signedInChanged);
    if (conversation_) {
        // Texts go straight into the message view; Qt drops the connection when either object is
        // destroyed.
        connect(conversation_, &Conversation::appended, receiveView_, &MessageView::AppendText);
        connect(conversation_, &Conversation::fileNoticeAppended, receiveView_, &MessageView::appendFolderNotice);
        connect(conversation_, &Conversation::captionChanged, this, &QWidget::setWindowTitle);
        connect(conversation_, &Conversation::membersChanged, this, &TfrmChat::fillMembers);
        connect(conversation_, &Conversation::attentionWanted, this, &TfrmChat::startAttention);
        // The conversation ended (a sign-in or sign-out by hand): the window goes.
        connect(conversation_, &QObject::destroyed, this, [this] {
            if (closing_)
                return;
            closing_ = true;
            // The window is hidden now but deleted later, because it is still inside the
            // conversation's destroyed signal.
            hide();
            deleteLater();
        });
        setWindowTitle(conversation_->caption());
        fillMembers();
    }
    // When the window opens signed out, the box is read-only and the Send button stays off.
    if (!session_.state.SignedIn)
        sendBox_->setReadOnly(true);
}

TfrmChat::~TfrmChat()
{
    closing_ = true;
    // closing_ is set first, so the destroyed handler above returns at once instead of scheduling
    // this window for deletion.
    delete conversation_.data();
}

void TfrmChat::buildButtonRow()
{
    buttonRow_ = new QWidget(this);
    buttonRow_->setObjectName(QStringLiteral("Panel5"));
    inviteButton_ = makeTextButton(buttonRow_, "btnInvite", QStringLiteral("Invite"));
    sendFileButton_ = makeTextButton(buttonRow_, "btnSendFile", QStringLiteral("Send a File"));
    audioButton_ = makeTextButton(buttonRow_, "btnAudio", QStringLiteral("Start Talking"));
    videoButton_ = makeTextButton(buttonRow_, "btnVideo", QStringLiteral("Start Camera"));
    screenshotButton_ = makeTextButton(buttonRow_, "btnCapScreen", QStringLiteral("Screenshot"));
    historyButton_ = makeTextButton(buttonRow_, "bsSkinSpeedButton2", QStringLiteral("History"));
    auto* l = new QHBoxLayout(buttonRow_);
    l->setContentsMargins(0, 0, 0, 0);
    for (QToolButton* b :
         {inviteButton_, sendFileButton_, audioButton_, videoButton_, screenshotButton_, historyButton_})
        l->addWidget(b);
    l->addStretch(1);
    // Registered by the transfer and call parts.
    for (QToolButton* b : {sendFileButton_, audioButton_, videoButton_, screenshotButton_})
        b->setVisible(false);
    connect(inviteButton_, &QToolButton::clicked, this, &TfrmChat::btnInviteClick);
    connect(historyButton_, &QToolButton::clicked, this, &TfrmChat::historyClick);
    connect(sendFileButton_, &QToolButton::clicked, this, [this] {
        // The right is checked at every click, not when the tool is registered. A tool with no
        // handler does nothing.
        if (session_.notices.allowed(Right::File) && tools_.count(Tool::SendFile))
            tools_[Tool::SendFile]();
    });
    connect(screenshotButton_, &QToolButton::clicked, this, [this] {
        if (session_.notices.allowed(Right::ScreenShot) && tools_.count(Tool::Screenshot))
            tools_[Tool::Screenshot]();
    });
    connect(audioButton_, &QToolButton::clicked, this, [this] {
        // Talking and the camera need only a registered handler, not a right.
        if (tools_.count(Tool::Audio))
            tools_[Tool::Audio]();
    });
    connect(videoButton_, &QToolButton::clicked, this, [this] {
        if (tools_.count(Tool::Video))
            tools_[Tool::Video]();
    });
}

QWidget* TfrmChat::sidePage(int page) const
{
    return sidePanel_->page(page);
}

void TfrmChat::ShowSidePage(const QString& name)
{
    static const QStringList names{QStringLiteral("memberlist"), QStringLiteral("invite"), QStringLiteral("audio"),
                                   QStringLiteral("video")};
    // The position in names is the page index, so "memberlist" is 0 and "video" is 3. Unknown
    // names change nothing.
    const int page = static_cast<int>(names.indexOf(name));
    if (page < 0)
        return;
    sidePanel_->setCurrentPage(page);
    if (!isMaximized())
        resize(std::max(width(), page <= Invite ? 540 : 548), height());
    const int total = sideSplitter_->width();
    // The panel keeps 168 pixels and the left side gets the rest: a splitter 536 wide splits into
    // 368 and 168.
    sideSplitter_->setSizes({std::max(0, total - kSidePanelWidth), kSidePanelWidth});
}

void TfrmChat::setTool(Tool tool, std::function<void()> handler)
{
    // A second call for the same tool replaces its handler.
    tools_[tool] = std::move(handler);
    toolButton(tool)->setVisible(true);
}

QToolButton* TfrmChat::toolButton(Tool tool) const
{
    switch (tool) {
    case Tool::SendFile:
        return sendFileButton_;
    case Tool::Screenshot:
        return screenshotButton_;
    case Tool::Audio:
        return audioButton_;
    case Tool::Video:
        return videoButton_;
    }
    return nullptr;
}

void TfrmChat::setFileDropHandler(std::function<void(const QStringList&)> handler)
{
    // Sending files needs its right; a pasted picture is a screen shot.
    dropFiles_ = [this, handler = std::move(handler)](const QStringList& files) {
        if (session_.notices.allowed(Right::File))
            handler(files);
    };
    // The same wrapped handler serves drops on the send box and drops on the window through
    // dropEvent.
    sendBox_->filesDropped = dropFiles_;
}

void TfrmChat::setImagePasteHandler(std::function<void(const QImage&)> handler)
{
    // Without the right, the send box still takes the pasted picture and returns, so nothing is
    // inserted.
    sendBox_->imagePasted = [this, handler = std::move(handler)](const QImage& image) {
        if (session_.notices.allowed(Right::ScreenShot))
            handler(image);
    };
}

void TfrmChat::setButtonRowVisible(bool visible)
{
    buttonRow_->setVisible(visible);
}

void TfrmChat::applyComposingFont()
{
    sendBox_->setComposingFont(formatBar_->composingFont());
}

void TfrmChat::fillMembers()
{
    if (conversation_)
        sidePanel_->showMembers(conversation_->memberNodes(), conversation_->memberCountText());
}

void TfrmChat::updateSendEnabled()
{
    // A read-only or empty box cannot send.
    sendButton_->setEnabled(!sendBox_->isReadOnly() && sendBox_->characterCount() > 0);
}

void TfrmChat::signedInChanged(bool signedIn)
{
    // The conversation appends its own notice when the connection is lost.
    sendBox_->setReadOnly(!signedIn);
    updateSendEnabled();
}

void TfrmChat::SendMessage()
{
    if (!conversation_)
        return;
    const QString text = EmoticonCodec::ComposeMessageText(*sendBox_->document());
    // Nothing is sent when neither the composed text nor the box holds anything.
    if (text.isEmpty() && sendBox_->characterCount() == 0)
        return;
    if (!conversation_->SendMessage(text, composingFont()))
        return; // the connection reports the loss; the text stays
    sendBox_->clear();
    // The bar's font is applied again after clearing, so the next message is typed in it.
    applyComposingFont();
}

void TfrmChat::btnInviteClick()
{
    if (!conversation_ || !session_.state.SignedIn)
        return;
    if (!session_.notices.allowed(Right::Invite))
        return;
    if (!picker_)
        return;
    // The picker leaves out those already in the conversation and the user's own login ID.
    QStringList leaveOut = conversation_->Members;
    leaveOut << session_.state.LoginID;
    // self turns null if the window goes while the picker is open, and the callback then does
    // nothing.
    QPointer<TfrmChat> self(this);
    picker_(this, leaveOut, [self](const QStringList& ids) {
        if (self && self->conversation_)
            self->conversation_->invite(ids);
    });
}

void TfrmChat::btnFaceClick()
{
    // A click while the picker is open closes it instead of opening another.
    if (facePicker_) {
        facePicker_->close();
        return;
    }
    facePicker_ = new TfrmFace(this);
    connect(facePicker_, &TfrmFace::chosen, this, [this](int picture) {
        sendBox_->insertEmoticon(picture);
        sendBox_->setFocus();
    });
    QToolButton* button = formatBar_->emoticonButton();
    // The picker opens just below the emoticon button, at its left edge.
    facePicker_->move(button->mapToGlobal(QPoint(0, button->height())));
    facePicker_->show();
}

void TfrmChat::historyClick()
{
    if (openHistory_ && conversation_)
        openHistory_(conversation_->kind() == Conversation::Kind::OneToOne ? conversation_->PeerID : QString());
}

void TfrmChat::bringToFront()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    sendBox_->setFocus();
}

void TfrmChat::startAttention()
{
    // A running timer is left alone, so repeated requests do not restart its count.
    if (!attentionTimer_.isActive())
        attentionTimer_.start();
}

void TfrmChat::attentionTick()
{
    if (isActiveWindow()) {
        attentionTimer_.stop();
        // Set to 50 so the next attention request alerts at its first tick rather than five
        // seconds later.
        ticksSinceAlert_ = 50;
        return;
    }
    if (ticksSinceAlert_ < 50) {
        ++ticksSinceAlert_;
        return;
    }
    QApplication::alert(this);
    session_.notices.sound(QStringLiteral("Sent.wav"));
    // Starting from 0, the count needs 50 more ticks before the next alert.
    ticksSinceAlert_ = 0;
}

void TfrmChat::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyComposingFont();
    // Each time the window is shown with the member page on top, the member page's widths are
    // applied again.
    if (sidePanel_->currentPage() == MemberList)
        ShowSidePage(QStringLiteral("memberlist"));
}

void TfrmChat::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Whenever the window becomes active, typing goes to the send box.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        sendBox_->setFocus();
}

void TfrmChat::closeEvent(QCloseEvent* event)
{
    // closing is emitted at most once, since closing_ stays set afterwards.
    if (!closing_)
        emit closing();
    closing_ = true;
    if (facePicker_)
        facePicker_->close();
    QWidget::closeEvent(event);
}

void TfrmChat::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags are accepted only when a drop handler is set and the data holds URLs.
    if (dropFiles_ && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfrmChat::dropEvent(QDropEvent* event)
{
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    // Drops with no local file, or with no handler set, are left unaccepted.
    if (dropFiles_ && !files.isEmpty()) {
        dropFiles_(files);
        event->acceptProposedAction();
    }
}

} // namespace oskel::client::ui
