#pragma once

#include <functional>
#include <map>

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "client/conversation/Conversation.h"
#include "client/conversation/ui/TfrmFace.h"
#include "client/session/SessionServices.h"

class QComboBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

namespace oskel::client::ui {

class MessageView;
class SendBox;

// The conversation window: a view on one Conversation. The button row, the received
// view, the format bar, the send box and the side panel with the member page. Tools of
// later parts (files, screen shots, voice, video) are registered per window; their
// buttons are hidden until then. The window closes when its conversation ends, and
// ends its conversation when it is closed.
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
    void setUserDetails(std::function<void(TUser* user)> show) { showDetails_ = std::move(show); }
    // Files dropped on the window and pictures pasted into the send box.
    void setFileDropHandler(std::function<void(const QStringList& files)> handler);
    void setImagePasteHandler(std::function<void(const QImage& image)> handler);
    // A broadcast has no button row.
    void setButtonRowVisible(bool visible);

    // Pages 1 to 3 of the side panel, filled by the calls.
    QWidget* sidePage(int page) const;
    void ShowSidePage(const QString& name);

    // The composing font as the format bar shows it.
    MessageFont composingFont() const;
    void SendMessage();
    void btnInviteClick();
    void btnFaceClick();
    void historyClick();

    // Brings the window up: shown, restored, in front, focused.
    void bringToFront();
    // The attention signal of a received message: flashes and sounds every 5.1 s until
    // the window is in front.
    void startAttention();
    bool attentionRunning() const { return tmNotify_.isActive(); }

    // Controls, for tests and the later parts.
    MessageView* receiveView() const { return rzrcedtReceive; }
    SendBox* sendBox() const { return rzrcedtSend; }
    QPushButton* sendButton() const { return btnSend; }
    QWidget* buttonRow() const { return Panel5; }
    QToolButton* toolButton(Tool tool) const;
    QTreeWidget* memberTree() const { return tvMembers; }
    QLabel* memberLabel() const { return lbCyry; }
    QComboBox* colourList() const { return cbbColor; }
    QComboBox* sizeList() const { return RzComboBox1; }
    QFontComboBox* fontList() const { return RzFontComboBox1; }
    QToolButton* boldButton() const { return btnBold; }
    TfrmFace* facePicker() const { return face_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildButtonRow();
    void buildFormatBar(QWidget* parent);
    void buildSidePanel();
    void applyComposingFont();
    void fillMembers();
    void signedInChanged(bool signedIn);
    void updateSendEnabled();
    void attentionTick();
    void memberMenu(const QPoint& pos);

    SessionServices session_;
    QPointer<Conversation> conversation_;
    Picker picker_;
    std::function<void(const QString&)> openHistory_;
    std::function<void(TUser*)> showDetails_;
    std::function<void(const QStringList&)> dropFiles_;
    std::map<Tool, std::function<void()>> tools_;

    QWidget* Panel5 = nullptr;
    QToolButton* btnInvite = nullptr;
    QToolButton* btnSendFile = nullptr;
    QToolButton* btnAudio = nullptr;
    QToolButton* btnVideo = nullptr;
    QToolButton* btnCapScreen = nullptr;
    QToolButton* bsSkinSpeedButton2 = nullptr;
    MessageView* rzrcedtReceive = nullptr;
    QFontComboBox* RzFontComboBox1 = nullptr;
    QComboBox* RzComboBox1 = nullptr;
    QToolButton* btnBold = nullptr;
    QToolButton* btnItalic = nullptr;
    QToolButton* btnUnderLine = nullptr;
    QComboBox* cbbColor = nullptr;
    QToolButton* btnFace = nullptr;
    SendBox* rzrcedtSend = nullptr;
    QPushButton* btnSend = nullptr;
    QSplitter* split_ = nullptr;
    QWidget* RzSizePanel1 = nullptr;
    QStackedWidget* Notebook1 = nullptr;
    QLabel* lbCyry = nullptr;
    QTreeWidget* tvMembers = nullptr;
    QPointer<TfrmFace> face_;
    QTimer tmNotify_;
    int notifyCount_ = 50;
    bool FontBold = false;
    bool FontItalic = false;
    bool FontUnderline = false;
    bool closing_ = false;
};

} // namespace oskel::client::ui
