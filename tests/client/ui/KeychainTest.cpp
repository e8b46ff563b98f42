// Remembered passwords: without a keyring that answers they are kept in T_INI, and reads
// follow "PASSWDSTORE".

#include <QProcess>

#include "WindowFixture.h"
#include "client/session/ui/KeychainPasswordStore.h"

namespace oskel::test {
namespace {

TEST(KeychainPasswordStore, falls_back_to_the_settings_when_no_keyring_answers)
{
    // A session bus without any secret service.
    TempDir dir;
    const QString address = QString::fromStdString("unix:path=" + (dir.path() / "bus").string());
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--address=" + address});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir.path() / "bus"); }));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    ClientUnderTest client;
    auto& settings = client->settings();
    client::ui::KeychainPasswordStore store(settings, "OskelClientTest", 2000);
    store.save("anna", "secret");
    ASSERT_TRUE(waitUntil([&] { return settings.GetSetting("anna", "PASSWDSTORE", {}) != ""; }));
    EXPECT_EQ(store.storeOf("anna"), "ini");
    EXPECT_EQ(settings.GetSetting("anna", "PASSWD", {}), "secret");
    EXPECT_EQ(store.load("anna"), "secret");

    // A user whose password went to the keyring: the read asks the keyring only, and a
    // keyring that does not answer gives no password (never a stale plain copy).
    settings.SetSetting("bob", "PASSWDSTORE", "keyring");
    settings.SetSetting("bob", "PASSWD", "stale");
    EXPECT_EQ(store.load("bob"), "");

    store.forget("anna");
    EXPECT_EQ(settings.GetSetting("anna", "PASSWD", {}), "");
    EXPECT_EQ(store.load("anna"), "");

    // The file holding T_INI is readable by its owner only.
    const auto perms = std::filesystem::status(client.folder() / "data" / "client.db").permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    daemon.terminate();
    daemon.waitForFinished(3000);
}

} // namespace
} // namespace oskel::test
