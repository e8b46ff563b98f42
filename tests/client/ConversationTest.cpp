// Conversations without their windows: emoticon tokens, the colour text, the members and
// caption, and the records a conversation sends and stores, against the real server.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QSqlQuery>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/conversation/ConversationRegistry.h"
#include "client/conversation/Conversation.h"
#include "client/conversation/ConversationCore.h"
#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/HistoryModel.h"
#include "client/conversation/HistoryStore.h"
#include "client/conversation/MessageCipher.h"
#include "client/conversation/MessageFont.h"
#include "client/session/ClientDatabase.h"
#include "client/session/ContactTrees.h"
#include "client/session/RecordSender.h"
#include "client/session/ServerRoute.h"
#include "client/session/SessionEvents.h"
#include "client/session/SettingsStore.h"
#include "client/session/UserDirectory.h"
#include "client/session/UserNotices.h"
#include "client/session/UserSettings.h"
#include "protocol/GuidText.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"

namespace oskel::test {
namespace {

using client::Conversation;
using client::EmoticonCodec;
using client::MessageFont;
using Piece = EmoticonCodec::Piece;

// Checks the rule by which a "/p" followed by a number up to `last` becomes a picture piece.
// Anything else stays text exactly as typed.
TEST(EmoticonCodecTest, tokens_become_pictures_only_in_range_and_the_rest_is_text_as_typed)
{
    struct Case {
        QString text;
        int last;
        std::vector<Piece> pieces;
    };
    // Each piece is {text, index}, where index -1 means plain text. "notice /p60" yields a picture
    // with last 60 and plain text with last 59. "end /p5" shows that a single digit is accepted.
    // In "x/p/p07y" the bare "/p" stays text and the search resumes at the next "/p".
    const std::vector<Case> cases = {
        {"one/p05two", 60, {{"one", -1}, {{}, 5}, {"two", -1}}},
        {"/p01/p02", 60, {{{}, 1}, {{}, 2}}},
        {"notice /p60", 60, {{"notice ", -1}, {{}, 60}}},
        {"notice /p60", 59, {{"notice /p60", -1}}},
        {"a/p61b", 60, {{"a/p61b", -1}}},
        {"a/p-1b", 60, {{"a/p-1b", -1}}},
        {"a/pxyb", 60, {{"a/pxyb", -1}}},
        {"end /p5", 60, {{"end ", -1}, {{}, 5}}},
        {"end /p", 60, {{"end /p", -1}}},
        {"x/p/p07y", 60, {{"x/p", -1}, {{}, 7}, {"y", -1}}},
        {"", 60, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The whole piece list is compared, so an extra or merged piece fails the case.
        EXPECT_EQ(EmoticonCodec::split(c.text, c.last), c.pieces);
    }
}

TEST(MessageCipherTest, only_cipher_text_of_readable_plain_text_is_deciphered)
{
    // UTF-8 text with an accented letter, an emoticon token and an apostrophe, to check that all
    // of them survive the round trip.
    const QString plain = QString::fromUtf8("caf\xc3\xa9 /p07 it's");
    const QString cipher = client::MessageCipher::encipher(plain);
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(client::MessageCipher::readable(cipher), plain);
    // Bytes that are not readable text are enciphered with the protocol's own cipher, so that
    // readable() meets cipher text whose plain text is not text.
    const std::string binary = protocol::encipherText(std::string("\xff\xfe\x01", 3));
    const QString foreign = QString::fromLatin1(binary.data(), static_cast<qsizetype>(binary.size()));
    // Each of these must come back unchanged: plain words, a run of cipher-like letters, cipher
    // text missing its last four characters, the foreign bytes above, and the empty string.
    for (const QString& asIs :
         {QString("hello"), QString("AAAAAAAAAAAA"), cipher.left(cipher.size() - 4), foreign, QString()}) {
        SCOPED_TRACE(asIs.toStdString());
        EXPECT_EQ(client::MessageCipher::readable(asIs), asIs);
    }
}

TEST(EmoticonCodecTest, the_send_box_becomes_text_with_tokens_and_foreign_pictures_are_dropped)
{
    QTextDocument box;
    QTextCursor cursor(&box);
    cursor.insertText("hi ");
    QTextImageFormat smile;
    smile.setName(EmoticonCodec::imageName(7));
    // The same picture is inserted twice to check that each becomes its own token.
    cursor.insertImage(smile);
    cursor.insertImage(smile);
    QTextImageFormat pasted;
    pasted.setName("file:///tmp/pasted.png");
    // An image whose name is not an emoticon name must vanish from the composed text.
    cursor.insertImage(pasted);
    cursor.insertText(" it's");
    // A new block in the box becomes "\r\n" in the composed text.
    cursor.insertBlock();
    cursor.insertText("second line");
    EXPECT_EQ(EmoticonCodec::ComposeMessageText(box), "hi /p07/p07 it's\r\nsecond line");

    QTextDocument only;
    QTextCursor c2(&only);
    // The lowest and highest picture numbers still come out as two-digit tokens, "/p00" and
    // "/p59".
    for (int n : {0, 59}) {
        QTextImageFormat f;
        f.setName(EmoticonCodec::imageName(n));
        c2.insertImage(f);
    }
    EXPECT_EQ(EmoticonCodec::ComposeMessageText(only), "/p00/p59");
}

TEST(MessageFontTest, colour_text_names_standard_colours_and_writes_others_as_hex_bgr)
{
    struct Case {
        QColor colour;
        QString text;
    };
    // Colours without a standard name are written as "$00" and then blue, green and red in hex:
    // (0x12, 0x34, 0x56) gives "$00563412".
    for (const auto& c : std::vector<Case>{{QColor(0, 0, 0), "clBlack"},
                                           {QColor(255, 0, 0), "clRed"},
                                           {QColor(0, 0, 255), "clBlue"},
                                           {QColor(0xA6, 0xCA, 0xF0), "clSkyBlue"},
                                           {QColor(0x12, 0x34, 0x56), "$00563412"}}) {
        EXPECT_EQ(MessageFont::colourText(c.colour), c.text);
        // Every case must read back to the same colour, so writing and reading are checked as a
        // pair.
        EXPECT_EQ(MessageFont::colourFromText(c.text), c.colour);
    }
    // An unknown colour name and a malformed hex value both give no colour.
    EXPECT_FALSE(MessageFont::colourFromText("clWindowText"));
    EXPECT_FALSE(MessageFont::colourFromText("$zz"));
    // With these results the first flag is worth 1, the second 2 and the third 4: 1 + 4 = 5.
    EXPECT_EQ(MessageFont::MakeFontStyle(true, false, true), 5);
    EXPECT_EQ(MessageFont::MakeFontStyle(false, true, false), 2);
}

// The parts of a session a conversation is given, without a connection or a server: a
// sender that records (or fails), a directory of three users, the settings in a local
// database of its own.
class SessionWithoutServer : public ::testing::Test {
protected:
    // Stands in for the connection: it keeps each message, or returns false when `failing` is set,
    // so a test can make a write fail.
    struct RecordingSender : client::RecordSender {
        bool sendToServer(const std::vector<std::uint8_t>& message) override
        {
            if (failing)
                return false;
            sent.push_back(message);
            return true;
        }
        std::vector<std::vector<std::uint8_t>> sent;
        bool failing = false;
    };
    struct Directory : client::UserDirectory {
        // Looks users up ignoring letter case; nullptr stands for an unknown id.
        client::TUser* findUser(const QString& id) const override
        {
            for (const auto& u : users)
                if (u->UserLog.compare(id, Qt::CaseInsensitive) == 0)
                    return u.get();
            return nullptr;
        }
        // Collects the ids the conversation reports as recent contacts, in order and with
        // duplicates.
        void addRecentContact(const QString& id) override { recent.append(id); }
        std::vector<std::unique_ptr<client::TUser>> users;
        QStringList recent;
    };
    // A route with no server addresses and no proxy.
    struct NoRoute : client::ServerRoute {
        const std::vector<client::TServerIP>& serverIPs() const override { return ips; }
        const std::optional<client::ProxySettings>& proxySettings() const override { return proxy; }
        std::vector<client::TServerIP> ips;
        std::optional<client::ProxySettings> proxy;
    };

    SessionWithoutServer()
    {
        // All three users start online. A test sets a Status itself to play an offline colleague.
        for (const char* id : {"alice", "bob", "carl"}) {
            auto u = std::make_unique<client::TUser>();
            u->UserLog = id;
            u->Name = QStringLiteral("First ") + id;
            u->Status = "Online";
            u->OnlineFlag = 1;
            directory.users.push_back(std::move(u));
        }
        // The local user is alice, signed in with every right set.
        state.LoginID = "alice";
        state.LoginName = "First alice";
        state.Rights = "11111111";
        state.SignedIn = true;
        // Keeps every notice the conversation asks for, so a test can read its title, text and
        // subject.
        QObject::connect(&notices, &client::UserNotices::noticeRequested,
                         [this](const QString& title, const QString& text, client::UserNotices::NoticeIcon icon,
                                int seconds, const client::NoticeSubject& subject) {
                             shown.push_back({title, text, icon, seconds, subject});
                         });
    }
    client::SessionServices services()
    {
        return {state, events, sender, directory, settings, notices, clock, database, route};
    }
    // A one-to-one conversation with bob, opened by the local user.
    static Conversation* withBob(client::ConversationCore& core)
    {
        Conversation* c = core.openConversation();
        c->PeerID = "bob";
        c->SetMembers("bob");
        return c;
    }

    // Declaration order is construction order. The folder must come before the database inside it,
    // the database before the store, and the store and state before the settings that take both.
    TempDir dir;
    client::ClientDatabase database{QString::fromStdString((dir.path() / "client.db").string())};
    client::SettingsStore store{database};
    client::SignInState state;
    client::UserSettings settings{store, state};
    client::SessionEvents events;
    RecordingSender sender;
    Directory directory;
    client::UserNotices notices{state};
    client::Clock clock;
    NoRoute route;
    std::vector<NoticeShown> shown;
};

TEST_F(SessionWithoutServer, a_conversation_writes_its_records_to_the_sender_it_is_given_and_keeps_nothing_of_a_failed_write)
{
    client::HistoryStore history(database);
    client::ConversationRegistry registry;
    // Counts every history row, whoever recorded it.
    const auto rows = [&] {
        QSqlQuery q(database.db());
        q.exec("SELECT COUNT(*) FROM T_MSGREC");
        q.next();
        return q.value(0).toInt();
    };

    Conversation one(services(), history, registry);
    one.PeerID = "bob";
    one.SetMembers("bob");
    QStringList appended;
    QObject::connect(&one, &Conversation::appended,
                     [&](const QString& text, const MessageFont&) { appended.append(text); });
    ASSERT_TRUE(one.SendMessage("hello", MessageFont{}));
    ASSERT_EQ(sender.sent.size(), 1u);
    // The chat record follows the message header, so it is decoded from kSize bytes into the first
    // message.
    const auto chat = protocol::TChatRecord::decode(
        std::span(sender.sent[0]).subspan(protocol::TMsgHeader::kSize, protocol::TChatRecord::kSize));
    EXPECT_EQ(chat.SenderID, "alice");
    EXPECT_EQ(chat.ReceiverID, "bob");
    // The receiver name comes from the directory's Name, not from the id.
    EXPECT_EQ(chat.ReceiverName, "First bob");
    EXPECT_EQ(rows(), 1);
    {
        QSqlQuery q(database.db());
        ASSERT_TRUE(q.exec("SELECT MSGFONT FROM T_MSGREC"));
        ASSERT_TRUE(q.next());
        // The history row keeps the font as its text form.
        EXPECT_EQ(q.value(0).toString(), MessageFont{}.toText()) << "the history keeps the font";
    }
    EXPECT_EQ(directory.recent, QStringList{"bob"});
    EXPECT_EQ(appended.size(), 2); // header and body

    // A write that fails shows nothing and stores nothing: the send box keeps the text.
    sender.failing = true;
    appended.clear();
    // The failed send returns false, appends nothing, and leaves the row count at 1 from the first
    // message.
    EXPECT_FALSE(one.SendMessage("lost?", MessageFont{}));
    EXPECT_TRUE(appended.isEmpty());
    EXPECT_EQ(rows(), 1);

    // A group sends one record for all its members.
    sender.failing = false;
    sender.sent.clear();
    Conversation group(services(), history, registry);
    group.ChatID = "{G}";
    group.SetMembers("bob\r\ncarl");
    // Two members still give a single MultChat record, not one Chat per member.
    ASSERT_TRUE(group.SendMessage("to both", MessageFont{}));
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(protocol::TMsgHeader::decode(std::span(sender.sent[0]).first<protocol::TMsgHeader::kSize>()).command(),
              protocol::Command::MultChat);
}

TEST_F(SessionWithoutServer, notices_of_conversations_whose_texts_begin_alike_name_each_their_own_conversation)
{
    client::ConversationCore core(services());
    for (const char* from : {"bob", "carl"}) {
        protocol::TChatRecord r;
        r.SenderID = from;
        r.SenderName = std::string("First ") + from;
        r.ReceiverID = "alice";
        // Both messages have the same long text, so only the subject can tell their notices apart.
        emit events.chatArrived(r, "Good morning, the meeting moves to ten");
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, shown[1].text); // the same first ten characters
    ASSERT_NE(shown[0].subject, shown[1].subject);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(shown[i].subject.kind, client::NoticeSubject::Kind::Conversation);
        // A notice's subject id is the conversation's registry serial as decimal text;
        // findBySerial turns it back into the conversation.
        const Conversation* c = core.registry().findBySerial(shown[i].subject.id.toULongLong());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->PeerID, i == 0 ? "bob" : "carl");
    }
    // A closed conversation is found no more.
    const auto serial = shown[0].subject.id.toULongLong();
    // Deleting the conversation must also remove it from the registry, or the notice would lead to
    // freed memory.
    delete core.registry().findBySerial(serial);
    EXPECT_EQ(core.registry().findBySerial(serial), nullptr);
}

TEST_F(SessionWithoutServer, conversations_hear_when_the_connection_is_lost_and_when_it_is_back)
{
    client::ConversationCore core(services());
    Conversation* c = withBob(core);
    QStringList lines;
    QObject::connect(c, &Conversation::appended, [&lines](const QString& text, const MessageFont&) {
        // mid(6) drops the six characters " /p60 " in front of each notice line.
        lines << text.mid(6).trimmed(); // without the notice picture's token
    });
    struct Step {
        bool signedIn;
        bool stayOffline;
        QString notice; // empty: none
    };
    // The steps run in order and each depends on the one before. A loss is announced and then its
    // return. A sign-in with no earlier loss says nothing. A sign-out with StayOffline set gets
    // the not-signed-in notice instead of a reconnect. Signing in after that is silent.
    const Step steps[] = {
        {false, false, "Connection to the server lost; trying again..."},
        {true, false, "Connected again."},
        {true, false, {}}, // nothing was lost
        {false, true, "You cannot send messages because you are not signed in."}, // sent away: no re-sign-in
        {true, false, {}},
    };
    for (const Step& s : steps) {
        lines.clear();
        state.SignedIn = s.signedIn;
        state.StayOffline = s.stayOffline;
        emit events.signedInChanged(s.signedIn);
        EXPECT_EQ(lines, s.notice.isEmpty() ? QStringList{} : QStringList{s.notice})
            << s.signedIn << s.stayOffline;
    }
}

TEST_F(SessionWithoutServer, a_first_message_to_an_offline_colleague_says_it_will_wait_for_him)
{
    client::ConversationCore core(services());
    Conversation* c = withBob(core);
    QStringList shownTexts;
    QObject::connect(c, &Conversation::appended,
                     [&shownTexts](const QString& text, const MessageFont&) { shownTexts << text; });
    const QString waits = " /p60 First bob is offline; the message will be delivered when First bob signs in.\r\n";
    // While bob is online, no waiting notice is expected.
    ASSERT_TRUE(c->SendMessage("while online", MessageFont{}));
    EXPECT_FALSE(shownTexts.contains(waits));
    // findUser returns the directory's own object, so changing Status here is what the
    // conversation reads next.
    directory.findUser("bob")->Status = "Offline";
    ASSERT_TRUE(c->SendMessage("one", MessageFont{}));
    ASSERT_TRUE(c->SendMessage("two", MessageFont{}));
    // The notice appears once for the first message after bob goes offline, not for every message.
    EXPECT_EQ(shownTexts.count(waits), 1);
    // The notice comes before the body, since the body of "two" is the last thing appended.
    EXPECT_EQ(shownTexts.last(), "two");
}

TEST_F(SessionWithoutServer, a_message_notice_previews_words_without_emoticon_tokens)
{
    client::ConversationCore core(services());
    protocol::TChatRecord r;
    r.SenderID = "bob";
    r.SenderName = "First bob";
    emit events.chatArrived(r, "/p01/p02Hi /p03there, lunch?");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "First bob says:");
    // Tokens are removed before the cut: "Hi there, " is the first ten characters of "Hi there,
    // lunch?", and "......" marks the rest.
    EXPECT_EQ(shown[0].text, "Hi there, ......");
}

TEST(MessageFontTest, the_history_keeps_a_font_as_text_and_refuses_text_that_is_none)
{
    MessageFont f;
    // A name containing '|' must still survive the round trip through the text form.
    f.name = "Odd|Name";
    f.size = 14;
    f.colour = QColor(0x12, 0x34, 0x56);
    f.bold = true;
    f.underline = true;
    EXPECT_EQ(MessageFont::fromText(f.toText()), f);
    // Style 2 alone reads back as italic, matching MakeFontStyle's weights.
    EXPECT_EQ(MessageFont::fromText("Arial|10|clRed|2")->italic, true);
    // Each of these is refused: missing fields, a size that is not a number or is 0, an unknown
    // colour name, and a style outside 0..7.
    for (const char* bad : {"", "Arial", "Arial|10|clRed", "Arial|x|clRed|0", "Arial|0|clRed|0", "Arial|10|clWindowText|0",
                            "Arial|10|clRed|8", "Arial|10|clRed|-1"})
        EXPECT_FALSE(MessageFont::fromText(bad).has_value()) << bad;
}

TEST(HistoryModelTest, partners_rows_search_and_clearing_of_one_recorder)
{
    TempDir dir;
    client::ClientDatabase db(QString::fromStdString((dir.path() / "client.db").string()));
    ASSERT_TRUE(db.isOpen());
    client::HistoryStore store(db);
    // Rows 0 and 1 are received messages recorded by alice, and the second of them came in while
    // she was offline.
    store.StoreMessageRecord("bob", "bob", "alice", "alice", "it's 'quoted'", "alice", "2026-12-13 10:00:00", false);
    store.StoreMessageRecord("carl", "carl", "alice", "alice", "while away", "alice", "2026-12-13 10:01:00", true);
    MessageFont bold;
    bold.bold = true;
    bold.colour = Qt::red;
    // One group message to two members is stored as two rows, one per member, both with the bold
    // red font.
    store.StoreGroupMessageRecords("alice", "alice", false, "2026-12-13 10:02:00", "{G}", "to the group",
                                   "bob\r\ncarl\r\n", "alice", "alice", bold);
    // This row is recorded by zoe, so alice's model must not see it.
    store.StoreMessageRecord("bob", "bob", "zoe", "zoe", "zoe's own", "zoe", "2026-12-13 10:03:00", false);

    client::HistoryModel model(db, "alice");
    // The partner list starts with the all-users entry and excludes zoe, who appears only in zoe's
    // records.
    EXPECT_EQ(model.partners(), (QStringList{"(All Users)", "bob", "carl"}));
    model.select(client::HistoryModel::kAllUsers);
    ASSERT_EQ(model.rowCount(), 4);
    QStringList titles;
    for (int i = 0; i < model.rowCount(); ++i)
        titles << model.data(model.index(i, client::HistoryModel::UserTitle)).toString();
    // Received rows show the sender, with "(Offline)" added when the message came in offline. Sent
    // rows show ">>" and the receiver, one row per group member.
    EXPECT_EQ(titles, (QStringList{"bob", "carl(Offline)", ">>bob", ">>carl"}));
    EXPECT_EQ(model.row(0).msg, "it's 'quoted'");
    EXPECT_TRUE(model.row(0).received);
    EXPECT_FALSE(model.row(2).received);
    // Each row keeps the font it was written in; a row stored without one has none.
    EXPECT_FALSE(model.row(0).font.has_value());
    EXPECT_EQ(model.row(2).font, bold);
    EXPECT_EQ(model.row(3).font, bold);

    // bob has his received row and the group row sent to him.
    model.select("bob");
    EXPECT_EQ(model.rowCount(), 2);
    model.select("nobody");
    EXPECT_EQ(model.rowCount(), 0);

    // Find(Next) walks the matches and then reports none.
    model.select(client::HistoryModel::kAllUsers);
    // findNext searches rows after `from`, so -1 starts at row 0. "group" is found in rows 2 and 3
    // and then nowhere after 3.
    EXPECT_EQ(model.findNext("o", -1), 0);
    EXPECT_EQ(model.findNext("group", 0), 2);
    EXPECT_EQ(model.findNext("group", 2), 3);
    EXPECT_EQ(model.findNext("group", 3), -1);
    EXPECT_EQ(model.findNext("GROUP", 0), 2); // letter case does not matter
    EXPECT_EQ(model.findNext("Group", 2), 3);
    // An empty search finds nothing instead of every row.
    EXPECT_EQ(model.findNext("", 0), -1);

    // Clearing one partner leaves the other rows and other recorders' rows.
    model.select("carl");
    // Removes carl's two rows, the offline one and ">>carl", leaving 4 - 2 = 2 for alice.
    model.clearSelected();
    EXPECT_EQ(model.rowCount(), 0);
    model.select(client::HistoryModel::kAllUsers);
    EXPECT_EQ(model.rowCount(), 2);
    client::HistoryModel zoe(db, "zoe");
    zoe.select(client::HistoryModel::kAllUsers);
    EXPECT_EQ(zoe.rowCount(), 1);
}

// alice's core signed in; bob and carl as protocol clients; dave never signed in.
class ConversationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Users are created through the server's command line before it starts, each with the
        // password "pw" given on standard input.
        ASSERT_EQ(server.cli({"dept", "add", "Sales"}).status, 0);
        for (const char* u : {"alice", "bob", "carl", "dave"}) {
            const auto r =
                server.cli({"user", "add", u, "--first", std::string("First ") + u, "--dept", "Sales"}, "pw\n");
            ASSERT_EQ(r.status, 0) << r.err;
        }
        ASSERT_EQ(
            server.cli({"user", "add", "limited", "--first", "Lim", "--dept", "Sales", "--rights", "11110000"}, "pw\n")
                .status,
            0);
        server.start();
        bob = std::make_unique<TestClient>(server.port());
        carl = std::make_unique<TestClient>(server.port());
        // bob and carl are signed in and have set their status before alice signs in, so her
        // sign-in reply already lists them.
        ASSERT_EQ(bob->login("bob", "pw")->command, protocol::Command::SucLog);
        ASSERT_EQ(carl->login("carl", "pw")->command, protocol::Command::SucLog);
        bob->sendStatus("bob", "Online");
        carl->sendStatus("carl", "Busy");
        alice.signIn(server.port(), "alice", "pw");
        ASSERT_TRUE(alice.waitSignedIn());
        // Waits until alice's contact tree shows carl as Busy. Later tests that count online
        // members then see current presence.
        ASSERT_TRUE(waitUntil([this] {
            auto* c = alice->trees().findUser("carl");
            return c && c->Status == "Busy";
        }));
        history = std::make_unique<client::HistoryStore>(alice->database());
    }
    // Each conversation gets alice's services, the shared history store and the fixture's
    // registry, so registry lookups see every conversation a test opens.
    std::unique_ptr<Conversation> open() { return std::make_unique<Conversation>(alice->services(), *history, registry); }
    long long historyRows(const QString& where = "1=1")
    {
        QSqlQuery q(alice->database().db());
        q.exec("SELECT COUNT(*) FROM T_MSGREC WHERE " + where);
        q.next();
        return q.value(0).toLongLong();
    }

    ServerProcess server;
    ClientUnderTest alice;
    std::unique_ptr<TestClient> bob;
    std::unique_ptr<TestClient> carl;
    std::unique_ptr<client::HistoryStore> history;
    client::ConversationRegistry registry;
};

TEST_F(ConversationTest, captions_and_member_lists_follow_the_kind_and_the_directory)
{
    struct Case {
        const char* name;
        QString peer, chat;
        bool broadcast;
        QString members;
        QString caption;
        QString count;
    };
    // Counts are online/all with the local user included. The group of four lists only the first
    // three names followed by "...", and has 3/4 because dave never signed in. The broadcast is
    // alice, bob and dave, with dave offline, giving 2/3. An unknown peer leaves the caption
    // without a name and counts only alice.
    const std::vector<Case> cases = {
        {"one-to-one", "bob", "", false, "bob", "Conversation--bob", "Userlist(2/2)"},
        {"unknown peer", "nobody", "", false, "nobody", "Conversation--", "Userlist(1/1)"},
        {"group of three", "", "{G}", false, "bob\r\ncarl", "Conversation--alice,bob,carl", "Userlist(3/3)"},
        {"group of four", "", "{G}", false, "bob\r\ncarl\r\ndave", "Conversation--alice,bob,carl...", "Userlist(3/4)"},
        {"broadcast", "", "", true, "bob\r\ndave", "Broadcast", "Userlist(2/3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conv = open();
        conv->PeerID = c.peer;
        conv->ChatID = c.chat;
        conv->IsBroadcast = c.broadcast;
        conv->SetMembers(c.members);
        EXPECT_EQ(conv->caption(), c.caption);
        EXPECT_EQ(conv->memberCountText(), c.count);
        ASSERT_FALSE(conv->memberNodes().empty());
        // Members are sorted with online ones first, so the first node is online in every case.
        EXPECT_TRUE(conv->memberNodes().front().online); // online members first
    }
    auto unknown = open();
    unknown->PeerID = "nobody";
    unknown->SetMembers("nobody");
    EXPECT_EQ(unknown->PeerName, "");
}

TEST_F(ConversationTest, each_kind_sends_its_records_and_stores_its_history)
{
    MessageFont font;
    font.name = "Liberation Serif";
    font.size = 12;
    font.colour = QColor(0x12, 0x34, 0x56);
    font.bold = true;

    auto one = open();
    one->PeerID = "bob";
    one->SetMembers("bob");
    ASSERT_TRUE(one->SendMessage("hi /p05 it's me", font));
    // The send is written from the event loop, so bob can read it only after events have run.
    spin(std::chrono::milliseconds(200)); // the core writes from the event loop
    const auto chat = bob->nextOf(protocol::Command::Chat);
    ASSERT_TRUE(chat);
    const auto r = chat->record<protocol::TChatRecord>();
    EXPECT_EQ(r.SenderID, "alice");
    EXPECT_EQ(r.ReceiverID, "bob");
    EXPECT_EQ(r.ReceiverName, "bob"); // the directory's display name
    EXPECT_EQ(r.FontName, "Liberation Serif");
    EXPECT_EQ(r.FontSize, 12);
    // The colour travels in the same "$00" BGR form that colourText writes.
    EXPECT_EQ(r.FontColor, "$00563412");
    EXPECT_TRUE(r.Bold);
    EXPECT_FALSE(r.Italic);
    EXPECT_EQ(chat->text1, "hi /p05 it's me");
    // The doubled quote is SQL's escape for the apostrophe in "it's".
    EXPECT_EQ(historyRows("SENDERID = 'alice' AND RECEIVERID = 'bob' AND MSG = 'hi /p05 it''s me'"), 1);
    EXPECT_NE(alice->trees().RecentRoot(), nullptr);
    bool recent = false;
    for (const auto& n : alice->trees().RecentRoot()->children)
        recent = recent || n->text.startsWith("bob");
    EXPECT_TRUE(recent);

    auto group = open();
    group->ChatID = "{GROUP-1}";
    group->SetMembers("bob\r\ncarl");
    ASSERT_TRUE(group->SendMessage("to both", font));
    spin(std::chrono::milliseconds(200));
    for (auto* c : {bob.get(), carl.get()}) {
        const auto m = c->nextOf(protocol::Command::MultChat);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->record<protocol::TMultChatRecord>().GroupID, "{GROUP-1}");
        // The member list travels with a trailing "\r\n", even though SetMembers was given none.
        EXPECT_EQ(m->text1, "bob\r\ncarl\r\n");
        EXPECT_EQ(m->text2, "to both");
    }
    // A group message is stored once per member, with a single space as the receiver name.
    EXPECT_EQ(historyRows("MSG = 'to both' AND RECEIVERNAME = ' '"), 2);

    auto broadcast = open();
    broadcast->IsBroadcast = true;
    broadcast->SetMembers("bob\r\ncarl");
    ASSERT_TRUE(broadcast->SendMessage("to each", font));
    spin(std::chrono::milliseconds(200));
    for (auto* c : {bob.get(), carl.get()}) {
        const auto m = c->nextOf(protocol::Command::Chat);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->text1, "to each");
    }
    // A broadcast sends a separate Chat to each member but stores no history.
    EXPECT_EQ(historyRows("MSG = 'to each'"), 0);
}

TEST_F(ConversationTest, the_view_gets_headers_and_bodies_in_the_fonts_of_their_kind)
{
    auto conv = open();
    conv->PeerID = "bob";
    conv->SetMembers("bob");
    std::vector<std::pair<QString, MessageFont>> view;
    QObject::connect(conv.get(), &Conversation::appended,
                     [&view](const QString& text, const MessageFont& f) { view.emplace_back(text, f); });

    protocol::TChatRecord r;
    r.SenderID = "bob";
    r.SenderName = "First bob";
    r.ReceiverID = "alice";
    r.FontName = "Courier";
    r.FontSize = 14;
    r.FontColor = "clRed";
    r.SendTime = "2026-12-13 15:04:05";
    conv->ShowReceivedMessage(r, "online text");
    r.Offline = true;
    conv->ShowReceivedMessage(r, "offline text");
    ASSERT_EQ(view.size(), 4u);
    // Each received message appends a header and then a body. An online header has only the time,
    // in 12-hour form.
    EXPECT_EQ(view[0].first, "First bob 03:04:05 PM");
    EXPECT_EQ(view[0].second, MessageFont::header());
    EXPECT_EQ(view[1].second.name, "Courier");
    EXPECT_EQ(view[1].second.colour, QColor(255, 0, 0));
    // An offline header adds the date as month-day-two-digit year and the "(Offline Message)"
    // mark.
    EXPECT_EQ(view[2].first, "First bob 12-13-26 03:04:05 PM(Offline Message)");
    EXPECT_EQ(view[3].second, MessageFont::offlineBody());
    // The offline message is stored with OFFLINE set to '-1'.
    EXPECT_EQ(historyRows("SENDERID = 'bob' AND OFFLINE = '-1'"), 1);

    // Signed out: the text comes back in a notice and nothing is sent.
    alice->signOut();
    ASSERT_TRUE(alice.waitSignedOut());
    view.clear();
    // Even while signed out, SendMessage returns true. The text is shown back in a single notice
    // and nothing is sent.
    EXPECT_TRUE(conv->SendMessage("unsent", MessageFont()));
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0].first, " /p60 You cannot send this message because you are not signed in.\r\nunsent\r\n");
    spin(std::chrono::milliseconds(200));
    EXPECT_FALSE(bob->nextOf(protocol::Command::Chat, std::chrono::milliseconds(300)));
}

TEST_F(ConversationTest, the_registry_finds_exact_ids_and_invite_turns_a_peer_into_a_group)
{
    auto one = open();
    one->PeerID = "bob";
    one->SetMembers("bob");
    auto group = open();
    group->ChatID = "{G}";
    group->SetMembers("carl");
    EXPECT_EQ(registry.findOneToOne("bob"), one.get());
    // Lookups compare ids exactly, so a different letter case finds nothing.
    EXPECT_EQ(registry.findOneToOne("BOB"), nullptr);
    EXPECT_EQ(registry.findGroup("{G}"), group.get());
    EXPECT_EQ(registry.findOneToOne(""), nullptr); // a group has no peer
    EXPECT_EQ(registry.findGroup(""), nullptr);

    // Inviting carl turns the one-to-one conversation into a group. It gets a new ChatID, loses
    // its peer, and keeps bob as a member.
    ASSERT_TRUE(one->invite({"carl"}));
    EXPECT_EQ(one->kind(), Conversation::Kind::Group);
    EXPECT_EQ(one->ChatID.size(), 38);
    EXPECT_TRUE(one->PeerID.isEmpty());
    EXPECT_EQ(one->Members, (QStringList{"bob", "carl"}));
    // The former peer no longer finds this conversation, so a new message from bob opens a new
    // one.
    EXPECT_EQ(registry.findOneToOne("bob"), nullptr); // the former peer opens a new one
    group.reset();
    // Destroying a conversation removes it from the registry.
    EXPECT_EQ(registry.findGroup("{G}"), nullptr);
    EXPECT_EQ(registry.all().size(), 1u);
}

TEST_F(ConversationTest, records_with_full_name_fields_or_only_the_local_user_as_member_are_handled)
{
    std::vector<Conversation*> opened;
    QObject::connect(&alice.conversations(), &client::ConversationCore::conversationOpened,
                     [&opened](Conversation* c, bool) { opened.push_back(c); });
    protocol::TMultChatRecord self;
    self.GroupID = "{SELF}";
    self.SenderID = "alice";
    self.SenderName = "alice";
    // A group whose only member is the local user opens no conversation.
    emit alice->events().groupMessageArrived(self, "alice\r\n", "to nobody");
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(alice.conversations().registry().all().empty());

    // Every name field filled to its last byte, as a framed record may carry them.
    protocol::TChatRecord full;
    // Each field is filled to the length given here, so the framing is tested at its edges.
    full.SenderID = std::string(20, 'x');
    full.SenderName = std::string(20, 'y');
    full.ReceiverID = "alice";
    full.FontName = std::string(30, 'f');
    full.FontColor = std::string(16, 'c');
    full.SendTime = std::string(20, '9');
    const auto bytes = protocol::buildChat(full, "text");
    const auto decoded = protocol::TChatRecord::decode(
        std::span(bytes).subspan(protocol::TMsgHeader::kSize, protocol::TChatRecord::kSize));
    // The full-length name survives building and decoding unchanged.
    EXPECT_EQ(decoded.SenderName, std::string(20, 'y'));
    emit alice->events().chatArrived(decoded, "text");
    ASSERT_EQ(opened.size(), 1u);
    // The sender, not in the directory, becomes the only member, and the caption has no name.
    EXPECT_EQ(opened[0]->Members, QStringList{QString(20, 'x')});
    EXPECT_EQ(opened[0]->caption(), "Conversation--"); // not in the directory
}

TEST_F(ConversationTest, received_messages_find_or_open_their_conversation)
{
    std::vector<std::pair<Conversation*, bool>> opened;
    QObject::connect(&alice.conversations(), &client::ConversationCore::conversationOpened,
                     [&opened](Conversation* c, bool show) { opened.emplace_back(c, show); });
    const auto group = [&](const std::string& members, const std::string& text) {
        protocol::TMultChatRecord g;
        g.GroupID = "{GROUP-2}";
        g.SenderID = "bob";
        g.SenderName = "bob";
        g.SendTime = "2026-12-13 10:00:00";
        bob->send(protocol::buildMultChat(g, members, text));
    };
    // The first group message opens a shown conversation. Its members are the list minus the local
    // user, plus the sender.
    group("alice\r\ncarl\r\n", "first");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    Conversation* g = opened[0].first;
    EXPECT_TRUE(opened[0].second);
    EXPECT_EQ(g->ChatID, "{GROUP-2}");
    EXPECT_EQ(g->Members, (QStringList{"bob", "carl"})); // the local user left out
    // An open group keeps its members; the message lands there.
    group("alice\r\ncarl\r\ndave\r\n", "second");
    ASSERT_TRUE(waitUntil([&] { return historyRows("MSG = 'second'") == 1; }));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(g->Members, (QStringList{"bob", "carl"}));

    // With "POPMSG" off, a new conversation is opened without being shown.
    alice->settings().SetSetting(alice->state().LoginID, "POPMSG", "0");
    carl->sendChat("carl", "alice", "hello");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1].first->PeerID, "carl");
    EXPECT_FALSE(opened[1].second);
    EXPECT_EQ(alice.conversations().registry().findOneToOne("carl"), opened[1].first);

    // Members follow presence; a lost connection is announced in every conversation.
    int refreshed = 0;
    QObject::connect(g, &Conversation::membersChanged, [&refreshed] { ++refreshed; });
    // The presence change reaches the open group through membersChanged, and carl's node then
    // shows "(Away)".
    carl->sendStatus("carl", "Away");
    ASSERT_TRUE(waitUntil([&] { return refreshed > 0; }));
    bool away = false;
    for (const auto& m : g->memberNodes())
        away = away || m.text == "carl(Away)";
    EXPECT_TRUE(away);
    QStringList notices;
    // Connected only now, so the notices counted are those after the kill: one in each of the two
    // open conversations.
    for (Conversation* c : alice.conversations().registry().all())
        QObject::connect(c, &Conversation::appended,
                         [&notices](const QString& text, const MessageFont&) { notices << text; });
    // Killing the server makes alice's core see a lost connection, not a sign-out.
    server.kill(SIGKILL);
    ASSERT_TRUE(alice.waitSignedOut());
    EXPECT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices.value(0).startsWith(" /p60 Connection to the server lost; trying again..."));
    // closeAll must leave the registry empty.
    alice.conversations().closeAll();
    EXPECT_TRUE(alice.conversations().registry().all().empty());
}

} // namespace
} // namespace oskel::test

namespace oskel::test {
namespace {

// Two client cores on one server, with message encryption off and on: a group
// conversation of three with one member offline, answered into the open group.
class TwoCoresTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The config is edited before server.start() so that the server reads it. The file must
        // contain "EncryptMsg=0", whose twelve characters are replaced.
        if (GetParam()) {
            std::ifstream in(server.config());
            std::stringstream text;
            text << in.rdbuf();
            std::string s = text.str();
            s.replace(s.find("EncryptMsg=0"), 12, "EncryptMsg=1");
            std::ofstream(server.config()) << s;
        }
        ASSERT_EQ(server.cli({"dept", "add", "Sales"}).status, 0);
        for (const char* u : {"alice", "carl", "dave"})
            ASSERT_EQ(
                server.cli({"user", "add", u, "--first", std::string("First ") + u, "--dept", "Sales"}, "pw\n").status,
                0);
        server.start();
        ASSERT_TRUE(signInTogether(server.port(), {{alice, "alice", "pw"}, {carl, "carl", "pw"}}));
        // The sign-in state must report the server's encryption setting, so the test really runs
        // in the mode it is named for.
        ASSERT_EQ(alice->state().MsgEncrypted, GetParam());
    }
    struct Seen {
        QStringList texts;
        std::vector<MessageFont> fonts;
    };
    // Collects everything a conversation appends, with its text and font kept in step by index.
    static void record(Conversation* c, Seen& seen)
    {
        QObject::connect(c, &Conversation::appended, [&seen](const QString& t, const MessageFont& f) {
            seen.texts << t;
            seen.fonts.push_back(f);
        });
    }
    // The newest history row by ID; an empty string if there is none.
    static QString storedText(ClientUnderTest& who)
    {
        QSqlQuery q(who->database().db());
        q.exec("SELECT MSG FROM T_MSGREC ORDER BY ID DESC");
        return q.next() ? q.value(0).toString() : QString();
    }

    ServerProcess server;
    ClientUnderTest alice;
    ClientUnderTest carl;
};

TEST_P(TwoCoresTest, a_group_of_three_reaches_the_online_member_at_once_and_the_offline_one_at_sign_in)
{
    const QString text = "it's /p07 and /p59 \"quoted\"\r\nsecond line";
    MessageFont font;
    font.name = "Courier";
    font.size = 14;
    font.colour = QColor(0, 128, 0);
    font.bold = true;
    font.underline = true;

    Conversation* g = alice.conversations().openConversation();
    g->ChatID = QString::fromStdString(protocol::NewGuidText());
    // carl is signed in and dave is not, so one member gets the message at once and the other
    // later.
    g->SetMembers("carl\r\ndave");
    ASSERT_TRUE(g->SendMessage(text, font));

    Seen carlSaw;
    QObject::connect(&carl.conversations(), &client::ConversationCore::conversationOpened,
                     [&carlSaw](Conversation* c, bool) { record(c, carlSaw); });
    // carl's conversation opens on the first message, and index 1 is its body after the header.
    ASSERT_TRUE(waitUntil([&] { return carlSaw.texts.size() >= 2; }));
    Conversation* atCarl = carl.conversations().registry().all().front();
    EXPECT_EQ(carlSaw.texts[1], text);
    EXPECT_EQ(carlSaw.fonts[1], font);
    EXPECT_EQ(atCarl->ChatID, g->ChatID);
    // On carl's side the members are the sender plus the others, without carl himself.
    EXPECT_EQ(atCarl->Members, (QStringList{"alice", "dave"}));
    // The history keeps the text as it travelled; what is shown is the plain text.
    const QString stored = storedText(carl);
    // Stored text equals the plain text only when encryption is off. readable() gives the plain
    // text in both modes.
    EXPECT_EQ(stored == text, !GetParam());
    EXPECT_EQ(client::MessageCipher::readable(stored), text);
    ASSERT_FALSE(carl.notices.empty());
    // The preview drops the tokens, leaves one space where each stood, and cuts after ten
    // characters: "it's and \"".
    EXPECT_EQ(carl.notices.back().text, "it's and \"......"); // words only

    // carl answers into the group; alice's open group takes it, no other conversation.
    Seen aliceSaw;
    record(g, aliceSaw);
    // carl's reply carries the group's ChatID, so it lands in alice's open group and opens nothing
    // new.
    ASSERT_TRUE(atCarl->SendMessage("back /p01", MessageFont{}));
    ASSERT_TRUE(waitUntil([&] { return aliceSaw.texts.size() >= 2; }));
    EXPECT_EQ(aliceSaw.texts[1], "back /p01");
    EXPECT_EQ(alice.conversations().registry().all().size(), 1u);

    // dave signs in later and gets both messages from the store, in the offline look.
    ClientUnderTest dave;
    Seen daveSaw;
    QObject::connect(&dave.conversations(), &client::ConversationCore::conversationOpened,
                     [&daveSaw](Conversation* c, bool) { record(c, daveSaw); });
    dave.signIn(server.port(), "dave", "pw");
    ASSERT_TRUE(dave.waitSignedIn());
    // Two messages give four appended lines: a header and a body for each.
    ASSERT_TRUE(waitUntil([&] { return daveSaw.texts.size() >= 4; }));
    EXPECT_TRUE(daveSaw.texts[0].startsWith("alice ")) << daveSaw.texts[0].toStdString();
    EXPECT_TRUE(daveSaw.texts[0].endsWith("(Offline Message)"));
    EXPECT_EQ(daveSaw.texts[1], text);
    // Bodies of stored messages use the offline body font, not the sender's font.
    EXPECT_EQ(daveSaw.fonts[1], MessageFont::offlineBody());
    EXPECT_TRUE(daveSaw.texts[2].startsWith("carl ")) << daveSaw.texts[2].toStdString();
    EXPECT_EQ(daveSaw.texts[3], "back /p01");
    EXPECT_EQ(dave.conversations().registry().all().size(), 1u);
    // The last row stored at dave's is carl's reply, read back to plain text.
    EXPECT_EQ(client::MessageCipher::readable(storedText(dave)), "back /p01");
}

// Runs the test once with encryption off and once with it on, named "plain" and "enciphered".
INSTANTIATE_TEST_SUITE_P(Encryption, TwoCoresTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "enciphered" : "plain"; });

} // namespace
} // namespace oskel::test
