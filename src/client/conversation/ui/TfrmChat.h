#pragma once

#include <functional>
#include <map>

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "client/conversation/Conversation.h"
#include "client/conversation/ui/FormatBar.h"
#include "client/conversation/ui/SidePanel.h"
#include "client/conversation/ui/TfrmFace.h"
#include "client/session/SessionServices.h"

class QComboBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeWidget;

namespace oskel::client::ui {

class MessageView;
class SendBox;

// The conversation window: a view on one Conversation. The button row, the received
// view, the format bar (FormatBar), the send box and the side panel with the member page
// (SidePanel). Tools of later parts (files, screen shots, voice, video) are registered
// per window; their buttons are hidden until then. The window closes when its
// conversation ends, and ends its conversation when it is closed. Handler names such as
// btnInviteClick are the system's own names for these commands; they are kept so that a
// reader finds them.
class TfrmChat : public QWidget {
    Q_OBJECT
public:
    enum class Tool { SendFile, Screenshot, Audio, Video };
    // The side panel's pages: 0 the members; 1 to 3 belong to the calls.
    enum SidePage { MemberList = 0, Invite = 1, AudioPage = 2, VideoPage = 3 };

    // Opens the user picker for the Invite button: calls back with the chosen ids.
    using Picker = std::function<void(QWidget* parent, const QStringList& leaveOut, std::function<void(QStringList)>)>;

    TfrmChat(const SessionServices& session, Conversation* conversation, QWidget* parent = nullptr);
    ~TfrmChat() override;

    Conversation* conversation() const { return conversation_; }

    // A tool's button is shown once it has a handler; the window tests the tool's right
    // (files, screen shots) before calling it.
    void setTool(Tool tool, std::function<void()> handler);
    void setPicker(Picker picker) { picker_ = std::move(picker); }
    void setHistoryOpener(std::function<void(const QString& filter)> opener) { openHistory_ = std::move(opener); }
    void setUserDetails(std::function<void(TUser* user)> show) { sidePanel_->setUserDetails(std::move(show)); }
    // Files dropped on the window and pictures pasted into the send box.
    void setFileDropHandler(std::function<void(const QStringList& files)> handler);
    void setImagePasteHandler(std::function<void(const QImage& image)> handler);
    // A broadcast has no button row.
    void setButtonRowVisible(bool visible);

    // Pages 1 to 3 of the side panel, filled by the calls.
    QWidget* sidePage(int page) const;
    void ShowSidePage(const QString& name);

    // The composing font as the format bar shows it.
    MessageFont composingFont() const { return formatBar_->composingFont(); }
    void SendMessage();
    void btnInviteClick();
    void btnFaceClick();
    void historyClick();

    // Brings the window up: shown, restored, in front, focused.
    void bringToFront();
    // The attention signal of a received message: flashes and sounds every 5.1 s until
    // the window is in front.
    void startAttention();
    bool attentionRunning() const { return attentionTimer_.isActive(); }

    // Controls, for tests and the later parts.
    MessageView* receiveView() const { return receiveView_; }
    SendBox* sendBox() const { return sendBox_; }
    QPushButton* sendButton() const { return sendButton_; }
    QWidget* buttonRow() const { return buttonRow_; }
    QToolButton* toolButton(Tool tool) const;
    QTreeWidget* memberTree() const { return sidePanel_->memberTree(); }
    QLabel* memberLabel() const { return sidePanel_->memberCount(); }
    QComboBox* colourList() const { return formatBar_->colourList(); }
    QComboBox* sizeList() const { return formatBar_->sizeList(); }
    QFontComboBox* fontList() const { return formatBar_->fontList(); }
    QToolButton* boldButton() const { return formatBar_->boldButton(); }
    TfrmFace* facePicker() const { return facePicker_; }

signals:
    // The user closes the window (not emitted when the window goes with its conversation
    // at a sign-in or sign-out by hand): a call in it declines or hangs up.
    void closing();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildButtonRow();
    void applyComposingFont();
    void fillMembers();
    void signedInChanged(bool signedIn);
    void updateSendEnabled();
    void attentionTick();

    SessionServices session_;
    QPointer<Conversation> conversation_;
    Picker picker_;
    std::function<void(const QString&)> openHistory_;
    std::function<void(const QStringList&)> dropFiles_;
    std::map<Tool, std::function<void()>> tools_;

    QWidget* buttonRow_ = nullptr;
    QToolButton* inviteButton_ = nullptr;
    QToolButton* sendFileButton_ = nullptr;
    QToolButton* audioButton_ = nullptr;
    QToolButton* videoButton_ = nullptr;
    QToolButton* screenshotButton_ = nullptr;
    QToolButton* historyButton_ = nullptr;
    MessageView* receiveView_ = nullptr;
    FormatBar* formatBar_ = nullptr;
    SendBox* sendBox_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QSplitter* sideSplitter_ = nullptr;
    SidePanel* sidePanel_ = nullptr;
    QPointer<TfrmFace> facePicker_;
    QTimer attentionTimer_;
    int ticksSinceAlert_ = 50;
    bool closing_ = false;
};

} // namespace oskel::client::ui
