// The conversation windows, the emoticon picker and the history window on the real
// server, driven through their widgets.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QToolButton>
#include <QTreeWidget>

#include "WindowFixture.h"
#include "client/conversation/ConversationCore.h"
#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/HistoryStore.h"
#include "client/conversation/ui/ConversationWindows.h"
#include "client/conversation/ui/FormatBar.h"
#include "client/conversation/ui/MessageView.h"
#include "client/conversation/ui/SendBox.h"
#include "client/conversation/ui/TfrmChat.h"
#include "client/conversation/ui/TfrmFace.h"
#include "client/conversation/ui/TfrmHisMsg.h"
#include "client/session/ClientDatabase.h"

namespace oskel::test {
namespace {

using client::ui::ConversationWindows;
using client::ui::TfrmChat;

// What a view shows: its text runs with their formats and its pictures.
struct Shown {
    QString text;       // pictures as "[NN]"
    QStringList links;  // hrefs
    QTextCharFormat at; // format of the run that holds `probe`
};
// Walks every block and fragment of the document. An image fragment becomes "[n]", with n taken
// from EmoticonCodec::pictureOf of the image name; anchors add their href, and each block ends
// with '\n'. Example: a picture 7 followed by " hi" gives "[7] hi\n". at keeps the format of the
// last fragment that contains probe; an empty probe leaves it default.
Shown shown(const QTextDocument& doc, const QString& probe = {})
{
    Shown s;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat()) {
                const int n = client::EmoticonCodec::pictureOf(f.charFormat().toImageFormat().name());
                s.text += QStringLiteral("[%1]").arg(n);
                continue;
            }
            s.text += f.text();
            if (f.charFormat().isAnchor())
                s.links << f.charFormat().anchorHref();
            if (!probe.isEmpty() && f.text().contains(probe))
                s.at = f.charFormat();
        }
        s.text += QLatin1Char('\n');
    }
    return s;
}

class ConversationWindowTest : public WindowTest {
protected:
    struct ChatClient {
        std::unique_ptr<Client> c;
        std::unique_ptr<ConversationWindows> chats;
    };
    // The before callback runs on the core before the windows exist and before sign-in, so
    // settings such as POPMSG apply from the start. The windows are attached before sign-in, so
    // messages that arrive right after it find them.
    ChatClient signedInWithChats(const QString& user, const QString& password,
                                 const std::function<void(client::TdmMain&)>& before = {})
    {
        ChatClient cc{newClient(), nullptr};
        if (before)
            before(cc.c->core.core());
        cc.chats = std::make_unique<ConversationWindows>(cc.c->core.core(), cc.c->core.conversations());
        cc.chats->attach(*cc.c->window);
        signedIn(*cc.c, user, password);
        return cc;
    }
    // Fails the test if the new window's button row does not become enabled in time.
    static void waitButtons(TfrmChat* w)
    {
        ASSERT_TRUE(waitUntil([w] { return w->buttonRow()->isEnabled(); }));
    }
};

TEST_F(ConversationWindowTest, a_message_travels_with_its_font_emoticons_and_links_and_opens_the_peer_window)
{
    auto anna = signedInWithChats("anna", "secret");
    auto carl = signedInWithChats("carl", "pw");
    TfrmChat* w = anna.chats->OpenChatWith("carl");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    // OpenChatWith returns the already open window for the same peer rather than making a new one.
    EXPECT_EQ(anna.chats->OpenChatWith("carl"), w); // the open window is reused
    EXPECT_FALSE(w->buttonRow()->isEnabled());      // usable a moment after it is made
    waitButtons(w);

    // Format bar: red, 14 points, bold.
    w->colourList()->setCurrentIndex(w->colourList()->findText("Red"));
    w->sizeList()->setCurrentIndex(w->sizeList()->findText("14"));
    QTest::mouseClick(w->boldButton(), Qt::LeftButton);
    // The picker opens below its button; a face goes into the send box and closes it.
    click(w, "btnFace");
    client::ui::TfrmFace* face = w->facePicker();
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->isVisible());
    auto* btnFace = w->findChild<QToolButton*>("btnFace");
    // The picker's top-left corner is the button's bottom-left corner in global coordinates.
    EXPECT_EQ(face->pos(), btnFace->mapToGlobal(QPoint(0, btnFace->height())));
    // Choosing face 7 inserts it and closes the picker, after which facePicker() returns nullptr.
    click(face, "face7");
    EXPECT_TRUE(waitUntil([w] { return w->facePicker() == nullptr; }));
    QTest::keyClicks(w->sendBox(), " hi, see www.example.org or mail ops@example.org");
    EXPECT_TRUE(w->sendButton()->isEnabled());
    // Return sends under the default setting and empties the box. The sender's own view shows the
    // picture as [7].
    QTest::keyClick(w->sendBox(), Qt::Key_Return);
    EXPECT_EQ(w->sendBox()->characterCount(), 0);
    EXPECT_TRUE(shown(*w->receiveView()->document()).text.contains("[7] hi, see www.example.org"));

    // carl's window opens by itself, shown ("POPMSG" is on by default), with the notice.
    ASSERT_TRUE(waitUntil([&] { return !carl.chats->windows().empty(); }));
    // Carl's window is opened by the arriving message, and its peer is the sender.
    TfrmChat* cw = carl.chats->windows().front();
    EXPECT_TRUE(cw->isVisible());
    EXPECT_EQ(cw->conversation()->PeerID, "anna");
    ASSERT_TRUE(waitUntil([&] { return shown(*cw->receiveView()->document()).text.contains("hi,"); }));
    const Shown s = shown(*cw->receiveView()->document(), "hi,");
    EXPECT_TRUE(s.text.contains("[7] hi, see www.example.org or mail ops@example.org")) << s.text.toStdString();
    EXPECT_EQ(s.at.fontWeight(), QFont::Bold);
    EXPECT_EQ(s.at.fontPointSize(), 14);
    EXPECT_EQ(s.at.foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(s.links, (QStringList{"http://www.example.org", "mailto:ops@example.org"}));
    ASSERT_FALSE(carl.c->core.notices.empty());
    EXPECT_EQ(carl.c->core.notices.back().title, "anna says:");
    // The notice carries the first ten characters, "hi, see ww", followed by six dots.
    EXPECT_EQ(carl.c->core.notices.back().text, "hi, see ww......");

    // The answer goes to anna's open window: no second window.
    QTest::keyClicks(cw->sendBox(), "thanks /p05");
    QTest::keyClick(cw->sendBox(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown(*w->receiveView()->document()).text.contains("thanks [5]"); }));
    EXPECT_EQ(anna.chats->windows().size(), 1u);
}

TEST_F(ConversationWindowTest, enter_and_ctrl_enter_send_or_break_the_line_by_the_setting)
{
    // One case per key combination. enterSend is the ENTERSEND setting value, and sends says
    // whether Return with those modifiers sends the message or breaks the line.
    struct Case {
        const char* enterSend;
        Qt::KeyboardModifiers mods;
        bool sends;
    };
    // With "1", Return and Shift+Return send and Ctrl+Return breaks the line; with "0" it is the
    // other way round. Ctrl+Shift+Return under "1" sends.
    const Case cases[] = {
        {"1", Qt::NoModifier, true},
        {"1", Qt::ShiftModifier, true},
        {"1", Qt::ControlModifier, false},
        {"0", Qt::NoModifier, false},
        {"0", Qt::ShiftModifier, false},
        {"0", Qt::ControlModifier, true},
        {"1", Qt::ControlModifier | Qt::ShiftModifier, true},
    };
    auto anna = signedInWithChats("anna", "secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ENTERSEND=") + c.enterSend + " mods=" + std::to_string(int(c.mods)));
        anna.c->core->settings().SetSetting("anna", "ENTERSEND", c.enterSend);
        TfrmChat* w = anna.chats->openWith({"bob", "carl"}); // a new group window each time
        QTest::keyClicks(w->sendBox(), "line");
        QTest::keyClick(w->sendBox(), Qt::Key_Return, c.mods);
        if (c.sends) {
            EXPECT_EQ(w->sendBox()->characterCount(), 0);
            EXPECT_TRUE(shown(*w->receiveView()->document()).text.contains("line"));
        } else {
            // A line break leaves two blocks in the box, and nothing reaches the receive view.
            EXPECT_EQ(w->sendBox()->document()->blockCount(), 2);
            EXPECT_FALSE(shown(*w->receiveView()->document()).text.contains("line"));
        }
        w->close();
    }
}

TEST_F(ConversationWindowTest, send_needs_text_and_a_lost_connection_turns_windows_read_only_with_a_notice)
{
    auto anna = signedInWithChats("anna", "secret");
    TfrmChat* w = anna.chats->OpenChatWith("bob");
    EXPECT_FALSE(w->sendButton()->isEnabled());
    // Return on an empty box sends nothing, so the view shows no line from anna.
    QTest::keyClick(w->sendBox(), Qt::Key_Return); // nothing to send
    EXPECT_FALSE(shown(*w->receiveView()->document()).text.contains("anna"));
    QTest::keyClicks(w->sendBox(), "x");
    EXPECT_TRUE(w->sendButton()->isEnabled());
    QTest::keyClick(w->sendBox(), Qt::Key_Backspace);
    EXPECT_FALSE(w->sendButton()->isEnabled());
    // The box takes at most 1024 characters.
    w->sendBox()->insertPlainText(QString(1030, 'a'));
    EXPECT_EQ(w->sendBox()->characterCount(), 1024);
    w->sendBox()->clear();

    // The server is killed without any goodbye, so the client has to notice the lost connection
    // itself.
    server.kill(SIGKILL);
    ASSERT_TRUE(anna.c->core.waitSignedOut());
    EXPECT_TRUE(w->sendBox()->isReadOnly());
    EXPECT_FALSE(w->sendButton()->isEnabled());
    EXPECT_TRUE(
        shown(*w->receiveView()->document()).text.contains("Connection to the server lost; trying again..."));
    // A send that still happens shows the text with the notice and clears the box.
    w->sendBox()->setPlainText("unsent words");
    // SendMessage is called directly even though the button is disabled. This checks that such a
    // send still empties the box and shows the notice above the text.
    w->SendMessage();
    EXPECT_TRUE(shown(*w->receiveView()->document())
                    .text.contains("You cannot send this message because you are not signed in.\nunsent words"));
    EXPECT_EQ(w->sendBox()->characterCount(), 0);
}

TEST_F(ConversationWindowTest, group_windows_name_up_to_three_people_and_invite_turns_a_peer_window_into_a_group)
{
    addUser("dora", "pw", "Support", "11111111");
    auto anna = signedInWithChats("anna", "secret");
    // Titles list the user and the members after "Conversation--". With more than two others, only
    // the first three names are shown, followed by "...".
    TfrmChat* two = anna.chats->openWith({"bob", "carl"});
    EXPECT_EQ(two->windowTitle(), "Conversation--anna,bob,carl");
    EXPECT_EQ(two->memberTree()->topLevelItemCount(), 3);
    EXPECT_TRUE(two->memberLabel()->text().startsWith("Userlist("));
    TfrmChat* three = anna.chats->openWith({"bob", "carl", "dora"});
    EXPECT_EQ(three->windowTitle(), "Conversation--anna,bob,carl...");
    // A broadcast window is titled "Broadcast" and hides its button row.
    TfrmChat* bc = anna.chats->openBroadcast({"bob", "carl"});
    EXPECT_EQ(bc->windowTitle(), "Broadcast");
    EXPECT_FALSE(bc->buttonRow()->isVisible());

    TfrmChat* w = anna.chats->OpenChatWith("bob");
    QStringList leftOut;
    // The picker stub records which names it was told to leave out, the peer and the user, and
    // picks carl at once.
    w->setPicker([&leftOut](QWidget*, const QStringList& leaveOut, std::function<void(QStringList)> done) {
        leftOut = leaveOut;
        done({"carl"});
    });
    waitButtons(w);
    click(w, "btnInvite");
    EXPECT_EQ(leftOut, (QStringList{"bob", "anna"}));
    // The invite turns the window into a group: PeerID is cleared, a new 38-character ChatID is
    // set, and the members become the old peer plus carl.
    EXPECT_TRUE(w->conversation()->PeerID.isEmpty());
    EXPECT_EQ(w->conversation()->ChatID.size(), 38);
    EXPECT_EQ(w->conversation()->Members, (QStringList{"bob", "carl"}));
    EXPECT_EQ(w->windowTitle(), "Conversation--anna,bob,carl");
    // The former peer's window is no longer found as his one-to-one window.
    EXPECT_NE(anna.chats->OpenChatWith("bob"), w);
}

TEST_F(ConversationWindowTest, a_user_without_rights_gets_the_warning_for_invite_and_tools)
{
    // bob is the user without the rights. The hook registers a SendFile tool on every new window,
    // so that button shows, while the unregistered Screenshot tool stays hidden.
    auto bob = signedInWithChats("bob", "pw");
    bool called = false;
    bob.chats->addWindowHook(
        [&called](TfrmChat& w) { w.setTool(TfrmChat::Tool::SendFile, [&called] { called = true; }); });
    TfrmChat* w = bob.chats->OpenChatWith("anna");
    EXPECT_TRUE(w->toolButton(TfrmChat::Tool::SendFile)->isVisibleTo(w));
    EXPECT_FALSE(w->toolButton(TfrmChat::Tool::Screenshot)->isVisibleTo(w)); // not registered
    waitButtons(w);
    // Without the right, the click shows the warning box instead of calling the tool, and each
    // further refused action adds one more box.
    click(w, "btnSendFile");
    EXPECT_FALSE(called);
    ASSERT_FALSE(bob.c->core.boxes.empty());
    EXPECT_EQ(bob.c->core.boxes.back().text, "You are not allowed to do this action.");
    const auto before = bob.c->core.boxes.size();
    click(w, "btnInvite");
    EXPECT_EQ(bob.c->core.boxes.size(), before + 1);
}

TEST_F(ConversationWindowTest, a_pasted_picture_goes_to_its_handler_with_the_right_and_text_is_pasted_plain)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // anna holds the right to paste pictures and bob does not. The same image is pasted for both,
    // and only anna's handler receives it.
    for (const char* user : {"anna", "bob"}) {
        SCOPED_TRACE(user);
        auto c = signedInWithChats(user, QString(user) == "anna" ? "secret" : "pw");
        QSize pasted;
        c.chats->addWindowHook([&pasted](TfrmChat& w) {
            w.setImagePasteHandler([&pasted](const QImage& image) { pasted = image.size(); });
        });
        TfrmChat* w = c.chats->OpenChatWith("carl");
        QApplication::clipboard()->setImage(picture);
        QTest::keyClick(w->sendBox(), Qt::Key_V, Qt::ControlModifier);
        if (QString(user) == "anna") {
            EXPECT_EQ(pasted, QSize(40, 30));
        } else {
            EXPECT_FALSE(pasted.isValid());
            ASSERT_FALSE(c.c->core.boxes.empty());
            EXPECT_EQ(c.c->core.boxes.back().text, "You are not allowed to do this action.");
        }
        EXPECT_EQ(w->sendBox()->characterCount(), 0); // the picture never lands in the box
        // The clipboard takes ownership of the mime data. The paste must keep only the plain text,
        // without the HTML bold.
        auto* rich = new QMimeData;
        rich->setHtml("<b>bold</b> words");
        rich->setText("bold words");
        QApplication::clipboard()->setMimeData(rich);
        QTest::keyClick(w->sendBox(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(client::EmoticonCodec::ComposeMessageText(*w->sendBox()->document()), "bold words");
        // Signs out at the end of each pass, and rejects the sign-in dialog if one comes up.
        c.c->window->N11Click();
        if (auto* dlg = c.c->window->signInDialog())
            dlg->reject();
    }
}

TEST_F(ConversationWindowTest, a_window_a_message_opened_hidden_blinks_the_tray_until_it_is_answered)
{
    // POPMSG "0" is set through the before hook, so carl's windows for incoming messages open
    // hidden.
    auto carl = signedInWithChats("carl", "pw",
                                  [](client::TdmMain& core) { core.settings().SetSetting("carl", "POPMSG", "0"); });
    auto anna = signedInWithChats("anna", "secret");
    TfrmChat* w = anna.chats->OpenChatWith("carl");
    QTest::keyClicks(w->sendBox(), "are you there?");
    QTest::keyClick(w->sendBox(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !carl.chats->windows().empty(); }));
    TfrmChat* hidden = carl.chats->windows().front();
    EXPECT_FALSE(hidden->isVisible());
    // A hidden window keeps its attention running, and the main window's tray blinks within 3 s.
    EXPECT_TRUE(hidden->attentionRunning());
    ASSERT_TRUE(waitUntil([&] { return carl.c->window->trayBlinking(); }, std::chrono::seconds(3)));
    // Double-clicking the tray icon shows the hidden window and stops the blinking.
    emit carl.c->window->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(hidden->isVisible());
    EXPECT_FALSE(carl.c->window->trayBlinking());

    // Brought up another way (a clicked notice): the tray stops blinking by itself.
    hidden->close();
    QTest::keyClicks(w->sendBox(), "still there?");
    QTest::keyClick(w->sendBox(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return carl.c->window->trayBlinking(); }, std::chrono::seconds(5)));
    ASSERT_FALSE(carl.chats->windows().empty());
    // Clicking a notice is simulated by passing the conversation's serial to noticeClicked.
    // Bringing the window up this way also stops the tray.
    carl.chats->noticeClicked(carl.chats->windows().front()->conversation()->serial());
    EXPECT_TRUE(waitUntil([&] { return !carl.c->window->trayBlinking(); }, std::chrono::seconds(3)));
}

TEST_F(ConversationWindowTest, a_sign_out_asks_before_it_closes_windows_with_unsent_text)
{
    auto anna = signedInWithChats("anna", "secret");
    QPointer<TfrmChat> a = anna.chats->OpenChatWith("bob");
    QPointer<TfrmChat> b = anna.chats->OpenChatWith("carl");
    QTest::keyClicks(a->sendBox(), "half a thought");
    // Waits for the message box, clicks the given button and returns the box text, or an empty
    // string if no box came up.
    const auto answer = [](QMessageBox::StandardButton button) {
        QMessageBox* box = waitTop<QMessageBox>();
        EXPECT_NE(box, nullptr);
        if (!box)
            return QString();
        const QString text = box->text();
        QTest::mouseClick(box->button(button), Qt::LeftButton);
        return text;
    };
    anna.c->window->N11Click();
    // The question counts the windows with unsent text. Answering No keeps the user signed in and
    // every window open.
    EXPECT_EQ(answer(QMessageBox::No), "A conversation window holds a message you have not sent. Close it anyway?");
    EXPECT_TRUE(anna.c->core->state().SignedIn);
    EXPECT_TRUE(a && a->isVisible() && b && b->isVisible());

    QTest::keyClicks(b->sendBox(), "and another");
    anna.c->window->N11Click();
    // Answering Yes signs out. Processing the deferred deletes then destroys both windows, which
    // leaves the QPointers null.
    EXPECT_EQ(answer(QMessageBox::Yes), "2 conversation windows hold messages you have not sent. Close them anyway?");
    EXPECT_TRUE(anna.c->core.waitSignedOut());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull() && b.isNull());
    if (auto* dlg = anna.c->window->signInDialog())
        dlg->reject();
}

TEST_F(ConversationWindowTest, new_windows_cascade_and_a_message_does_not_take_the_keyboard)
{
    auto anna = signedInWithChats("anna", "secret");
    TfrmChat* first = anna.chats->OpenChatWith("bob");
    TfrmChat* second = anna.chats->OpenChatWith("carl");
    // Each new window opens 28 pixels right of and below the previous one.
    EXPECT_EQ(second->pos() - first->pos(), QPoint(28, 28));

    // A window a message pops up is shown without being activated (the offscreen platform
    // activates every window it shows, so the request is what can be checked here).
    auto carl = signedInWithChats("carl", "pw");
    QTest::keyClicks(second->sendBox(), "ping");
    QTest::keyClick(second->sendBox(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !carl.chats->windows().empty() && carl.chats->windows().front()->isVisible(); }));
    EXPECT_TRUE(carl.chats->windows().front()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(first->testAttribute(Qt::WA_ShowWithoutActivating)) << "a window the user opens takes the keyboard";
}

TEST_F(ConversationWindowTest, signing_out_by_hand_closes_every_conversation_window)
{
    auto anna = signedInWithChats("anna", "secret");
    QPointer<TfrmChat> a = anna.chats->OpenChatWith("bob");
    QPointer<TfrmChat> b = anna.chats->openWith({"bob", "carl"});
    anna.c->window->N11Click();
    // Signing out hides every conversation window, deletes them on the next deferred-delete pass,
    // and empties the conversation registry.
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(b->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull() && b.isNull());
    EXPECT_TRUE(anna.c->core.conversations().registry().all().empty());
    if (auto* dlg = anna.c->window->signInDialog())
        dlg->reject();
}

TEST_F(ConversationWindowTest, history_window_finds_with_wrap_around_and_clears_one_partner_or_all)
{
    auto anna = signedInWithChats("anna", "secret");
    client::HistoryStore store(anna.c->core->database());
    const QString t = "2026-12-13 10:00:00";
    // The sixth argument is the user the row is recorded for. Three rows belong to anna, and the
    // last row belongs to carl, so the grid shows three.
    store.StoreMessageRecord("bob", "bob", "anna", "anna", "apple one /p07", "anna", t, false);
    store.StoreMessageRecord("anna", "anna", "carl", "carl", "pear", "anna", t, false);
    store.StoreMessageRecord("carl", "carl", "anna", "anna", "apple two it's", "anna", t, true);
    store.StoreMessageRecord("bob", "bob", "carl", "carl", "apple of carl", "carl", t, false); // carl's own row

    auto* h = anna.chats->openHistory(QString());
    EXPECT_EQ(anna.chats->openHistory("bob"), h); // one window at a time
    EXPECT_EQ(h->userList()->currentText(), "(All Users)");
    ASSERT_EQ(h->grid()->model()->rowCount(), 3); // only anna's rows
    QStringList titles;
    for (int i = 0; i < 3; ++i)
        titles << h->grid()->model()->index(i, 0).data().toString();
    // Row titles come out as "bob", ">>carl" and "carl(Offline)" for the three stored rows in
    // order.
    EXPECT_EQ(titles, (QStringList{"bob", ">>carl", "carl(Offline)"}));

    // "apple" matches rows 0 and 2. The third Find finds nothing further, says "No more results"
    // and wraps back to row 0.
    h->searchEdit()->setText("apple");
    click(h, "btnFind");
    EXPECT_EQ(h->grid()->currentIndex().row(), 0);
    EXPECT_EQ(h->directionLabel()->text(), "FROM");
    EXPECT_EQ(shown(*h->messageView()->document()).text, "apple one [7]\n\n");
    click(h, "btnFind");
    EXPECT_EQ(h->grid()->currentIndex().row(), 2);
    EXPECT_EQ(h->userField()->text(), "carl");
    click(h, "btnFind");
    const BoxSeen none = answerBox();
    EXPECT_EQ(none.text, "No more results");
    EXPECT_EQ(h->grid()->currentIndex().row(), 0);

    // Clear carl's rows, then all.
    const int carlEntry = h->userList()->findText("carl");
    ASSERT_GE(carlEntry, 0);
    // Picking carl in the list and emitting activated filters the grid to his two rows. Clearing
    // them leaves 0 rows.
    h->userList()->setCurrentIndex(carlEntry);
    emit h->userList()->activated(carlEntry);
    EXPECT_EQ(h->grid()->model()->rowCount(), 2);
    auto answerYes = [](const QString& question) {
        QMessageBox* box = waitTop<QMessageBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), question);
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    };
    click(h, "btnClear");
    answerYes("Clear all messages from and to carl?");
    EXPECT_EQ(h->grid()->model()->rowCount(), 0);
    h->userList()->setCurrentIndex(0);
    emit h->userList()->activated(0);
    // Back on "(All Users)" only bob's row is left. Clearing all removes anna's rows only, and
    // carl's own row stays in the table.
    EXPECT_EQ(h->grid()->model()->rowCount(), 1);
    click(h, "btnClear");
    answerYes("Clear all messages of all users?");
    EXPECT_EQ(h->grid()->model()->rowCount(), 0);
    QSqlQuery q(anna.c->core->database().db());
    q.exec("SELECT COUNT(*) FROM T_MSGREC WHERE RECORDERID = 'carl'");
    q.next();
    EXPECT_EQ(q.value(0).toInt(), 1); // another local user's rows stay
}

// Each style button flips its own style of the composing font, announces the change and
// shows the style; the lists give the size and the colour.
TEST(FormatBarTest, the_controls_make_the_composing_font)
{
    enum { Bold, Italic, Underline };
    // clicks are indexes into buttons, in order. Each click toggles one style, so Bold, Italic,
    // Bold ends with only italic set, and every click emits composingFontChanged once.
    struct Case {
        const char* name;
        std::vector<int> clicks;
        bool bold, italic, underline;
    };
    const Case cases[] = {
        {"bold", {Bold}, true, false, false},
        {"italic", {Italic}, false, true, false},
        {"underline", {Underline}, false, false, true},
        {"bold twice, then italic", {Bold, Italic, Bold}, false, true, false},
        {"all three", {Underline, Bold, Italic}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client::ui::FormatBar bar;
        QToolButton* buttons[] = {bar.findChild<QToolButton*>("btnBold"), bar.findChild<QToolButton*>("btnItalic"),
                                  bar.findChild<QToolButton*>("btnUnderLine")};
        QSignalSpy changed(&bar, &client::ui::FormatBar::composingFontChanged);
        for (int b : c.clicks)
            buttons[b]->click();
        const client::MessageFont f = bar.composingFont();
        EXPECT_EQ(f.bold, c.bold);
        EXPECT_EQ(f.italic, c.italic);
        EXPECT_EQ(f.underline, c.underline);
        EXPECT_EQ(buttons[Bold]->isChecked(), c.bold);
        EXPECT_EQ(buttons[Italic]->isChecked(), c.italic);
        EXPECT_EQ(buttons[Underline]->isChecked(), c.underline);
        EXPECT_EQ(changed.count(), static_cast<int>(c.clicks.size()));
    }

    client::ui::FormatBar bar;
    QSignalSpy changed(&bar, &client::ui::FormatBar::composingFontChanged);
    // Choosing a size and a colour from the lists emits once each, so the spy counts 2.
    bar.sizeList()->setCurrentIndex(bar.sizeList()->findText("18"));
    bar.colourList()->setCurrentIndex(bar.colourList()->findText("Navy"));
    EXPECT_EQ(bar.composingFont().size, 18);
    EXPECT_EQ(bar.composingFont().colour, *client::MessageFont::colourFromText("clNavy"));
    EXPECT_EQ(changed.count(), 2);

    // The font goes by the name the user chose, "Arial" at the start, whatever this machine
    // draws it with; a family picked in the list goes by its own name.
    EXPECT_EQ(bar.composingFont().name, "Arial");
    EXPECT_EQ(bar.fontList()->currentText(), "Arial");
    const QString other = bar.fontList()->itemText(bar.fontList()->count() - 1);
    ASSERT_FALSE(other.isEmpty());
    // Picking the list's last family makes that family the font name, which adds a third change.
    bar.fontList()->setCurrentFont(QFont(other));
    EXPECT_EQ(bar.composingFont().name, bar.fontList()->currentFont().family());
    EXPECT_EQ(changed.count(), 3);

    // The emoticon button shows its picture.
    QToolButton* face = bar.emoticonButton();
    EXPECT_NE(face->toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_FALSE(face->icon().isNull());
    // More than three distinct pixel colours in the grabbed button shows that a picture was drawn.
    const QImage drawn = face->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            colours.insert(drawn.pixel(x, y));
    EXPECT_GT(colours.size(), 3) << "a picture, not an empty button";
}

// A message travels in one font: a new composing font covers the text typed before it as
// well as the text typed after it, and replaces the styles of the one before.
TEST(SendBoxTest, the_composing_font_covers_the_whole_message)
{
    client::MessageFont big;
    big.size = 16;
    big.bold = big.italic = big.underline = true;
    big.colour = Qt::red;
    client::MessageFont small;
    small.size = 10;
    small.colour = Qt::blue;

    client::ui::SendBox box;
    box.insertPlainText("before ");
    for (const client::MessageFont& f : {big, small}) {
        SCOPED_TRACE(f.size);
        // setComposingFont reformats text already typed as well as text typed after it. The loop
        // checks every fragment against the new font, and the box's text colour follows the font
        // colour.
        box.setComposingFont(f);
        box.insertPlainText("after ");
        int fragments = 0;
        for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it, ++fragments) {
                const QTextCharFormat cf = it.fragment().charFormat();
                EXPECT_EQ(cf.fontPointSize(), f.size) << it.fragment().text().toStdString();
                EXPECT_EQ(cf.fontWeight() >= QFont::Bold, f.bold);
                EXPECT_EQ(cf.fontItalic(), f.italic);
                EXPECT_EQ(cf.fontUnderline(), f.underline);
                EXPECT_EQ(cf.foreground().color(), f.colour);
            }
        EXPECT_GE(fragments, 1);
        EXPECT_EQ(box.palette().color(QPalette::Text), f.colour);
    }
    // The plain text is unchanged by the font changes: "before " followed by one "after " per
    // font.
    EXPECT_EQ(box.toPlainText(), "before after after ");
}

} // namespace
} // namespace oskel::test
