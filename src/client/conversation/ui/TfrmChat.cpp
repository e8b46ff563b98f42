#include "client/conversation/ui/TfrmChat.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/ui/EmoticonPictures.h"
#include "client/conversation/ui/MessageView.h"
#include "client/conversation/ui/SendBox.h"
#include "client/conversation/ui/TfrmFace.h"
#include "client/session/SessionEvents.h"
#include "client/session/SignInState.h"
#include "client/session/TUser.h"
#include "client/session/UserNotices.h"
#include "client/session/UserSettings.h"
#include "client/session/ui/Pictures.h"

namespace oskel::client::ui {

using protocol::Right;

namespace {
constexpr int kSidePanelWidth = 168;

QToolButton* makeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    return b;
}

QIcon swatch(const QColor& colour)
{
    QPixmap pm(14, 14);
    pm.fill(colour);
    return QIcon(pm);
}
} // namespace

TfrmChat::TfrmChat(const SessionServices& session, Conversation* conversation, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), conversation_(conversation)
{
    setObjectName(QStringLiteral("frmChat"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    setWindowIcon(Pictures::appIcon());

    buildButtonRow();
    auto* left = new QWidget(this);
    rzrcedtReceive = new MessageView(EmoticonCodec::kLastInConversation, left);
    rzrcedtReceive->setObjectName(QStringLiteral("rzrcedtReceive"));
    rzrcedtReceive->setMinimumHeight(80);
    auto* formatBar = new QWidget(left);
    buildFormatBar(formatBar);
    rzrcedtSend = new SendBox(left);
    rzrcedtSend->setObjectName(QStringLiteral("rzrcedtSend"));
    rzrcedtSend->setEnterSends(session_.settings.isOn(QStringLiteral("ENTERSEND"), true));
    btnSend = new QPushButton(QStringLiteral("Send"), left);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setEnabled(false);
    btnSend->setMinimumHeight(44);
    auto* sendRow = new QHBoxLayout;
    sendRow->setContentsMargins(0, 0, 0, 0);
    sendRow->addWidget(rzrcedtSend, 1);
    sendRow->addWidget(btnSend, 0, Qt::AlignBottom);
    auto* sendArea = new QWidget(left);
    sendArea->setLayout(sendRow);
    auto* vsplit = new QSplitter(Qt::Vertical, left);
    auto* lower = new QWidget(vsplit);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(2);
    lowerLayout->addWidget(formatBar);
    lowerLayout->addWidget(sendArea, 1);
    vsplit->addWidget(rzrcedtReceive);
    vsplit->addWidget(lower);
    vsplit->setStretchFactor(0, 3);
    vsplit->setStretchFactor(1, 1);
    vsplit->setChildrenCollapsible(false);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(vsplit);

    buildSidePanel();
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->addWidget(left);
    split_->addWidget(RzSizePanel1);
    split_->setStretchFactor(0, 1);
    split_->setCollapsible(0, false);
    split_->setSizes({540 - kSidePanelWidth, kSidePanelWidth});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(Panel5);
    layout->addWidget(split_, 1);
    resize(544, 349);
    setMinimumWidth(kSidePanelWidth + 380);

    connect(rzrcedtSend, &QTextEdit::textChanged, this, &TfrmChat::updateSendEnabled);
    connect(rzrcedtSend, &SendBox::sendRequested, this, [this] {
        if (btnSend->isEnabled())
            SendMessage();
    });
    connect(btnSend, &QPushButton::clicked, this, &TfrmChat::SendMessage);

    // The buttons become usable a moment after the window is made.
    Panel5->setEnabled(false);
    QTimer::singleShot(300, this, [this] { Panel5->setEnabled(true); });

    tmNotify_.setInterval(100);
    connect(&tmNotify_, &QTimer::timeout, this, &TfrmChat::attentionTick);

    connect(&session_.events, &SessionEvents::signedInChanged, this, &TfrmChat::signedInChanged);
    if (conversation_) {
        connect(conversation_, &Conversation::appended, rzrcedtReceive, &MessageView::AppendText);
        connect(conversation_, &Conversation::captionChanged, this, &QWidget::setWindowTitle);
        connect(conversation_, &Conversation::membersChanged, this, &TfrmChat::fillMembers);
        connect(conversation_, &Conversation::attentionWanted, this, &TfrmChat::startAttention);
        // The conversation ended (a sign-in or sign-out by hand): the window goes.
        connect(conversation_, &QObject::destroyed, this, [this] {
            if (closing_)
                return;
            closing_ = true;
            hide();
            deleteLater();
        });
        setWindowTitle(conversation_->caption());
        fillMembers();
    }
    if (!session_.state.SignedIn)
        rzrcedtSend->setReadOnly(true);
}

TfrmChat::~TfrmChat()
{
    closing_ = true;
    delete conversation_.data();
}

void TfrmChat::buildButtonRow()
{
    Panel5 = new QWidget(this);
    Panel5->setObjectName(QStringLiteral("Panel5"));
    btnInvite = makeButton(Panel5, "btnInvite", QStringLiteral("Invite"));
    btnSendFile = makeButton(Panel5, "btnSendFile", QStringLiteral("Send a File"));
    btnAudio = makeButton(Panel5, "btnAudio", QStringLiteral("Start Talking"));
    btnVideo = makeButton(Panel5, "btnVideo", QStringLiteral("Start Camera"));
    btnCapScreen = makeButton(Panel5, "btnCapScreen", QStringLiteral("Screenshot"));
    bsSkinSpeedButton2 = makeButton(Panel5, "bsSkinSpeedButton2", QStringLiteral("History"));
    auto* l = new QHBoxLayout(Panel5);
    l->setContentsMargins(0, 0, 0, 0);
    for (QToolButton* b : {btnInvite, btnSendFile, btnAudio, btnVideo, btnCapScreen, bsSkinSpeedButton2})
        l->addWidget(b);
    l->addStretch(1);
    // Registered by the transfer and call parts.
    for (QToolButton* b : {btnSendFile, btnAudio, btnVideo, btnCapScreen})
        b->setVisible(false);
    connect(btnInvite, &QToolButton::clicked, this, &TfrmChat::btnInviteClick);
    connect(bsSkinSpeedButton2, &QToolButton::clicked, this, &TfrmChat::historyClick);
    connect(btnSendFile, &QToolButton::clicked, this, [this] {
        if (session_.notices.allowed(Right::File) && tools_.count(Tool::SendFile))
            tools_[Tool::SendFile]();
    });
    connect(btnCapScreen, &QToolButton::clicked, this, [this] {
        if (session_.notices.allowed(Right::ScreenShot) && tools_.count(Tool::Screenshot))
            tools_[Tool::Screenshot]();
    });
    connect(btnAudio, &QToolButton::clicked, this, [this] {
        if (tools_.count(Tool::Audio))
            tools_[Tool::Audio]();
    });
    connect(btnVideo, &QToolButton::clicked, this, [this] {
        if (tools_.count(Tool::Video))
            tools_[Tool::Video]();
    });
}

void TfrmChat::buildFormatBar(QWidget* bar)
{
    RzFontComboBox1 = new QFontComboBox(bar);
    RzFontComboBox1->setObjectName(QStringLiteral("RzFontComboBox1"));
    RzFontComboBox1->setCurrentFont(QFont(QStringLiteral("Arial")));
    RzFontComboBox1->setMaximumWidth(150);
    RzComboBox1 = new QComboBox(bar);
    RzComboBox1->setObjectName(QStringLiteral("RzComboBox1"));
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22})
        RzComboBox1->addItem(QString::number(size), size);
    btnBold = makeButton(bar, "btnBold", QStringLiteral("B"));
    btnItalic = makeButton(bar, "btnItalic", QStringLiteral("I"));
    btnUnderLine = makeButton(bar, "btnUnderLine", QStringLiteral("U"));
    QFont f = btnBold->font();
    f.setBold(true);
    btnBold->setFont(f);
    f.setBold(false);
    f.setItalic(true);
    btnItalic->setFont(f);
    f.setItalic(false);
    f.setUnderline(true);
    btnUnderLine->setFont(f);
    btnBold->setToolTip(QStringLiteral("Bold"));
    btnItalic->setToolTip(QStringLiteral("Italic"));
    btnUnderLine->setToolTip(QStringLiteral("Underline"));
    cbbColor = new QComboBox(bar);
    cbbColor->setObjectName(QStringLiteral("cbbColor"));
    for (const QString& name : MessageFont::namedColours()) {
        const QColor c = *MessageFont::colourFromText(name);
        cbbColor->addItem(swatch(c), name.mid(2), c);
    }
    btnFace = makeButton(bar, "btnFace", QString());
    btnFace->setIcon(EmoticonPictures::icon(0));
    btnFace->setToolTip(QStringLiteral("Emoticons"));
    for (QToolButton* b : {btnBold, btnItalic, btnUnderLine})
        b->setCheckable(true);
    auto* l = new QHBoxLayout(bar);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(RzFontComboBox1);
    l->addWidget(RzComboBox1);
    l->addWidget(btnBold);
    l->addWidget(btnItalic);
    l->addWidget(btnUnderLine);
    l->addWidget(cbbColor);
    l->addWidget(btnFace);
    l->addStretch(1);

    connect(RzFontComboBox1, &QFontComboBox::currentFontChanged, this, &TfrmChat::applyComposingFont);
    connect(RzComboBox1, &QComboBox::currentIndexChanged, this, &TfrmChat::applyComposingFont);
    connect(cbbColor, &QComboBox::currentIndexChanged, this, &TfrmChat::applyComposingFont);
    connect(btnBold, &QToolButton::clicked, this, [this] {
        FontBold = !FontBold;
        applyComposingFont();
    });
    connect(btnItalic, &QToolButton::clicked, this, [this] {
        FontItalic = !FontItalic;
        applyComposingFont();
    });
    connect(btnUnderLine, &QToolButton::clicked, this, [this] {
        FontUnderline = !FontUnderline;
        applyComposingFont();
    });
    connect(btnFace, &QToolButton::clicked, this, &TfrmChat::btnFaceClick);
}

void TfrmChat::buildSidePanel()
{
    RzSizePanel1 = new QWidget(this);
    RzSizePanel1->setObjectName(QStringLiteral("RzSizePanel1"));
    Notebook1 = new QStackedWidget(RzSizePanel1);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    auto* members = new QWidget(Notebook1);
    lbCyry = new QLabel(members);
    lbCyry->setObjectName(QStringLiteral("lbCyry"));
    tvMembers = new QTreeWidget(members);
    tvMembers->setObjectName(QStringLiteral("tvMembers"));
    tvMembers->setHeaderHidden(true);
    tvMembers->setRootIsDecorated(false);
    tvMembers->setIconSize(QSize(20, 20));
    tvMembers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvMembers, &QWidget::customContextMenuRequested, this, &TfrmChat::memberMenu);
    auto* ml = new QVBoxLayout(members);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->addWidget(lbCyry);
    ml->addWidget(tvMembers, 1);
    Notebook1->addWidget(members);
    for (int i = 1; i <= 3; ++i) {
        auto* page = new QWidget(Notebook1);
        page->setObjectName(QStringLiteral("Page%1").arg(i));
        Notebook1->addWidget(page);
    }
    auto* l = new QVBoxLayout(RzSizePanel1);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(Notebook1);
    RzSizePanel1->setMinimumWidth(120);
}

QWidget* TfrmChat::sidePage(int page) const
{
    return Notebook1->widget(page);
}

void TfrmChat::ShowSidePage(const QString& name)
{
    static const QStringList names{QStringLiteral("memberlist"), QStringLiteral("invite"), QStringLiteral("audio"),
                                   QStringLiteral("video")};
    const int page = static_cast<int>(names.indexOf(name));
    if (page < 0)
        return;
    Notebook1->setCurrentIndex(page);
    if (!isMaximized())
        resize(std::max(width(), page <= Invite ? 540 : 548), height());
    const int total = split_->width();
    split_->setSizes({std::max(0, total - kSidePanelWidth), kSidePanelWidth});
}

void TfrmChat::setTool(Tool tool, std::function<void()> handler)
{
    tools_[tool] = std::move(handler);
    toolButton(tool)->setVisible(true);
}

QToolButton* TfrmChat::toolButton(Tool tool) const
{
    switch (tool) {
    case Tool::SendFile:
        return btnSendFile;
    case Tool::Screenshot:
        return btnCapScreen;
    case Tool::Audio:
        return btnAudio;
    case Tool::Video:
        return btnVideo;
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
    rzrcedtSend->filesDropped = dropFiles_;
}

void TfrmChat::setImagePasteHandler(std::function<void(const QImage&)> handler)
{
    rzrcedtSend->imagePasted = [this, handler = std::move(handler)](const QImage& image) {
        if (session_.notices.allowed(Right::ScreenShot))
            handler(image);
    };
}

void TfrmChat::setButtonRowVisible(bool visible)
{
    Panel5->setVisible(visible);
}

MessageFont TfrmChat::composingFont() const
{
    MessageFont f;
    f.name = RzFontComboBox1->currentFont().family();
    f.size = RzComboBox1->currentData().toInt();
    f.colour = cbbColor->currentData().value<QColor>();
    f.bold = FontBold;
    f.italic = FontItalic;
    f.underline = FontUnderline;
    return f;
}

void TfrmChat::applyComposingFont()
{
    const MessageFont f = composingFont();
    QFont font(f.name);
    font.setPointSize(f.size);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    rzrcedtSend->document()->setDefaultFont(font);
    QPalette p = rzrcedtSend->palette();
    p.setColor(QPalette::Text, f.colour);
    rzrcedtSend->setPalette(p);
    // Text typed so far takes the font too: the whole message travels in one font.
    QTextCursor all(rzrcedtSend->document());
    all.select(QTextCursor::Document);
    QTextCharFormat cf;
    cf.setFont(font);
    cf.setForeground(f.colour);
    all.mergeCharFormat(cf);
    QTextCharFormat typing = rzrcedtSend->currentCharFormat();
    typing.merge(cf);
    rzrcedtSend->setCurrentCharFormat(typing);
    btnBold->setChecked(f.bold);
    btnItalic->setChecked(f.italic);
    btnUnderLine->setChecked(f.underline);
}

void TfrmChat::fillMembers()
{
    tvMembers->clear();
    if (!conversation_)
        return;
    const auto& icons = Pictures::treeIcons();
    for (const auto& m : conversation_->memberNodes()) {
        auto* item = new QTreeWidgetItem(tvMembers, {m.text});
        item->setIcon(0, icons.value(m.icon));
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(m.user)));
    }
    lbCyry->setText(conversation_->memberCountText());
}

void TfrmChat::updateSendEnabled()
{
    btnSend->setEnabled(!rzrcedtSend->isReadOnly() && rzrcedtSend->characterCount() > 0);
}

void TfrmChat::signedInChanged(bool signedIn)
{
    // The conversation appends its own notice when the connection is lost.
    rzrcedtSend->setReadOnly(!signedIn);
    updateSendEnabled();
}

void TfrmChat::SendMessage()
{
    if (!conversation_)
        return;
    const QString text = EmoticonCodec::ComposeMessageText(*rzrcedtSend->document());
    if (text.isEmpty() && rzrcedtSend->characterCount() == 0)
        return;
    if (!conversation_->SendMessage(text, composingFont()))
        return; // the connection reports the loss; the text stays
    rzrcedtSend->clear();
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
    QStringList leaveOut = conversation_->Members;
    leaveOut << session_.state.LoginID;
    QPointer<TfrmChat> self(this);
    picker_(this, leaveOut, [self](const QStringList& ids) {
        if (self && self->conversation_)
            self->conversation_->invite(ids);
    });
}

void TfrmChat::btnFaceClick()
{
    if (face_) {
        face_->close();
        return;
    }
    face_ = new TfrmFace(this);
    connect(face_, &TfrmFace::chosen, this, [this](int picture) {
        rzrcedtSend->insertEmoticon(picture);
        rzrcedtSend->setFocus();
    });
    face_->move(btnFace->mapToGlobal(QPoint(0, btnFace->height())));
    face_->show();
}

void TfrmChat::historyClick()
{
    if (openHistory_ && conversation_)
        openHistory_(conversation_->kind() == Conversation::Kind::OneToOne ? conversation_->PeerID : QString());
}

void TfrmChat::memberMenu(const QPoint& pos)
{
    QTreeWidgetItem* item = tvMembers->itemAt(pos);
    if (!item)
        return;
    tvMembers->setCurrentItem(item);
    auto* user = static_cast<TUser*>(item->data(0, Qt::UserRole).value<void*>());
    if (!user || !showDetails_)
        return;
    QMenu menu(this);
    QAction* details = menu.addAction(QStringLiteral("Show User Details"));
    details->setObjectName(QStringLiteral("nInfo"));
    if (menu.exec(tvMembers->viewport()->mapToGlobal(pos)) == details)
        showDetails_(user);
}

void TfrmChat::bringToFront()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    rzrcedtSend->setFocus();
}

void TfrmChat::startAttention()
{
    if (!tmNotify_.isActive())
        tmNotify_.start();
}

void TfrmChat::attentionTick()
{
    if (isActiveWindow()) {
        tmNotify_.stop();
        notifyCount_ = 50;
        return;
    }
    if (notifyCount_ < 50) {
        ++notifyCount_;
        return;
    }
    QApplication::alert(this);
    session_.notices.sound(QStringLiteral("Sent.wav"));
    notifyCount_ = 0;
}

void TfrmChat::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyComposingFont();
    if (Notebook1->currentIndex() == MemberList)
        ShowSidePage(QStringLiteral("memberlist"));
}

void TfrmChat::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        rzrcedtSend->setFocus();
}

void TfrmChat::closeEvent(QCloseEvent* event)
{
    closing_ = true;
    if (face_)
        face_->close();
    QWidget::closeEvent(event);
}

void TfrmChat::dragEnterEvent(QDragEnterEvent* event)
{
    if (dropFiles_ && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfrmChat::dropEvent(QDropEvent* event)
{
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    if (dropFiles_ && !files.isEmpty()) {
        dropFiles_(files);
        event->acceptProposedAction();
    }
}

} // namespace oskel::client::ui
