// Password hashes: the current "$o2$" form, the former "$o1$" form still verified and
// replaced after a good sign-in, and account changes that wait for hashing one at a time.

#include <gtest/gtest.h>

#include <sodium.h>

#include <soci/soci.h>

#include "ServerHarness.h"
#include "protocol/MessageBuilder.h"
#include "server/accounts/PasswordHasher.h"

using namespace oskel;
using namespace oskel::test;
using protocol::Command;
using server::PasswordHasher;

namespace {
// A hash as earlier versions wrote it: Argon2id, 2 MiB, one pass, 16-byte salt and hash.
std::string formerHash(const std::string& password)
{
    EXPECT_GE(sodium_init(), 0);
    unsigned char salt[16];
    unsigned char out[16];
    randombytes_buf(salt, sizeof salt);
    EXPECT_EQ(crypto_pwhash(out, sizeof out, password.data(), password.size(), salt, 1, 2 * 1024 * 1024,
                            crypto_pwhash_ALG_ARGON2ID13),
              0);
    const auto b64 = [](const unsigned char* data, std::size_t size) {
        std::string s(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
        sodium_bin2base64(s.data(), s.size(), data, size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
        s.resize(std::strlen(s.c_str()));
        return s;
    };
    return "$o1$" + b64(salt, sizeof salt) + "$" + b64(out, sizeof out);
}

std::string storedPassWd(TestServer& server, const std::string& user)
{
    std::string stored;
    server.adminDb().sql() << "SELECT PassWd FROM T_USER WHERE UserLog = :u", soci::use(user), soci::into(stored);
    return stored;
}
} // namespace

TEST(PasswordHasher, both_forms_verify_and_only_the_current_one_is_written)
{
    PasswordHasher hasher;
    const std::string current = hasher.hash("secret");
    const std::string former = formerHash("secret");
    EXPECT_EQ(current.size(), 49u);
    EXPECT_EQ(current.rfind("$o2$", 0), 0u);
    EXPECT_EQ(former.size(), 49u);
    struct Case {
        std::string stored;
        bool upgrade;
    } cases[] = {{current, false}, {former, true}, {"secret", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(PasswordHasher::needsUpgrade(c.stored), c.upgrade) << c.stored;
        EXPECT_EQ(hasher.check("secret", c.stored), PasswordHasher::Check::Match) << c.stored;
        EXPECT_EQ(hasher.check("Secret", c.stored), PasswordHasher::Check::Mismatch) << c.stored;
    }
    // A hash remembered as verified for a password answers without hashing.
    const std::string fresh = hasher.hash("other");
    EXPECT_FALSE(hasher.remembered("other", fresh));
    hasher.remember("other", fresh);
    EXPECT_TRUE(hasher.remembered("other", fresh));
    EXPECT_FALSE(hasher.remembered("Other", fresh));
}

TEST(PasswordHasher, a_former_hash_is_replaced_after_a_good_sign_in_and_both_sign_in)
{
    TestServer server;
    server.addUser("alice", "placeholder");
    const std::string former = formerHash("old pw");
    server.adminDb().sql() << "UPDATE T_USER SET PassWd = :h WHERE UserLog = 'alice'", soci::use(former);

    TestClient wrong(server.port());
    EXPECT_EQ(wrong.login("alice", "wrong")->command, Command::FailLog);
    EXPECT_EQ(storedPassWd(server, "alice").rfind("$o1$", 0), 0u) << "a refusal changes nothing";

    TestClient first(server.port());
    ASSERT_EQ(first.login("alice", "old pw")->command, Command::SucLog);
    std::string stored;
    for (int i = 0; i < 300; ++i) {
        stored = storedPassWd(server, "alice");
        if (stored.rfind("$o2$", 0) == 0)
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(stored.rfind("$o2$", 0), 0u) << stored;
    EXPECT_EQ(stored.size(), 49u);
    // The new hash holds the same password, for this server and for a new one.
    EXPECT_EQ(PasswordHasher().check("old pw", stored), PasswordHasher::Check::Match);
    TestClient again(server.port());
    EXPECT_EQ(again.login("alice", "old pw")->command, Command::SucLog);
    TestClient refused(server.port());
    EXPECT_EQ(refused.login("alice", "Old pw")->command, Command::FailLog);
}

TEST(PasswordHasher, a_session_is_not_read_while_its_password_change_waits_for_hashing)
{
    TestServer server;
    server.addUser("alice", "a");
    server.addUser("bob", "b");
    TestClient alice(server.port()), bob(server.port());
    ASSERT_EQ(alice.login("alice", "a")->command, Command::SucLog);
    ASSERT_EQ(bob.login("bob", "b")->command, Command::SucLog);

    // Twenty changes and a chat in one write: answered in order, the chat after them.
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 20; ++i) {
        protocol::TChgPassRecord r;
        r.UserID = "alice";
        r.NewPassword = "pw" + std::to_string(i);
        const auto m = protocol::buildChgPass(r);
        burst.insert(burst.end(), m.begin(), m.end());
    }
    alice.send(burst);
    alice.sendChat("alice", "bob", "after the changes");
    // The chat is handled only once every change before it is stored.
    const auto chat = bob.nextOf(Command::Chat, 10000ms);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->text1, "after the changes");
    EXPECT_EQ(PasswordHasher().check("pw19", storedPassWd(server, "alice")), PasswordHasher::Check::Match);
    for (int i = 0; i < 20; ++i) {
        const auto echo = alice.nextOf(Command::ChgPass, 10000ms);
        ASSERT_TRUE(echo) << i;
        EXPECT_EQ(echo->record<protocol::TChgPassRecord>().NewPassword, "pw" + std::to_string(i));
    }
}
