/*
 * Helpers and a fixture for driving client windows against a real server: visibleTop and waitTop
 * find a shown top-level widget by type, answerBox records and dismisses a message box, and child,
 * type and click reach named widgets. WindowTest seeds two departments and three users through the
 * server's command line before starting it. Client builds a main window over its own core, and
 * signedIn opens the sign-in dialog, fills it, and waits for the core to report a session.
 */
#pragma once

// A real OskelServer with two departments and users of different rights, and client
// windows on it, driven through their widgets on the offscreen platform.

#include <gtest/gtest.h>

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/session/ContactTrees.h"
#include "client/session/SettingsStore.h"
#include "client/session/ui/TfrmLog.h"
#include "client/session/ui/TfrmMain.h"

namespace oskel::test {

// The first visible top-level widget of type W (a dialog or a box), or null.
template <class W> W* visibleTop()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible())
            return x;
    return nullptr;
}

template <class W> W* waitTop(std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    W* found = nullptr;
    // found is reassigned on every poll, so it ends null if no widget of type W is visible at the
    // last check.
    waitUntil([&] { return (found = visibleTop<W>()) != nullptr; }, timeout);
    return found;
}

// Waits for a message box, returns its caption and text and presses its first button.
struct BoxSeen {
    QString caption;
    QString text;
    bool windowModal = false;
};
inline BoxSeen answerBox(std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    QMessageBox* box = waitTop<QMessageBox>(timeout);
    // On timeout the caption and text are empty and windowModal is false.
    if (!box)
        return {};
    BoxSeen seen{box->windowTitle(), box->text(), box->windowModality() == Qt::WindowModal};
    QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    // Waiting for the box to disappear keeps a following answerBox from seeing the same box again.
    waitUntil([] { return visibleTop<QMessageBox>() == nullptr; }, std::chrono::seconds(2));
    return seen;
}

template <class W> W* child(QObject* parent, const char* name)
{
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    // EXPECT rather than ASSERT lets the test go on, so callers skip a missing widget by checking
    // for null.
    EXPECT_NE(w, nullptr) << name;
    return w;
}

inline void type(QObject* parent, const char* name, const QString& text)
{
    if (auto* e = child<QLineEdit>(parent, name)) {
        // Clearing first makes the typed text replace the field's content rather than append to
        // it.
        e->clear();
        QTest::keyClicks(e, text);
    }
}

inline void click(QObject* parent, const char* name)
{
    if (auto* b = child<QAbstractButton>(parent, name))
        QTest::mouseClick(b, Qt::LeftButton);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Departments are added before the users that name them, and the server starts only after
        // all seeding.
        ASSERT_EQ(server.cli({"dept", "add", "Sales"}).status, 0);
        ASSERT_EQ(server.cli({"dept", "add", "Support"}).status, 0);
        addUser("anna", "secret", "Sales", "11111111");
        addUser("bob", "pw", "Sales", "00000000");
        addUser("carl", "pw", "Support", "11111111");
        server.start();
    }
    void addUser(const std::string& id, const std::string& password, const std::string& dept, const std::string& rights)
    {
        const auto r =
            server.cli({"user", "add", id, "--first", id, "--dept", dept, "--rights", rights}, password + "\n");
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // A client with its main window shown.
    struct Client {
        ClientUnderTest core;
        std::unique_ptr<client::ui::TfrmMain> window;
        Client() : window(std::make_unique<client::ui::TfrmMain>(core.core())) { window->show(); }
        // Resetting here destroys the window before core, which it was built over.
        ~Client() { window.reset(); }
    };
    std::unique_ptr<Client> newClient() { return std::make_unique<Client>(); }

    // Signs in through the dialog as a user would; returns the dialog's fate.
    void fillSignIn(client::ui::TfrmLog* dlg, const QString& user, const QString& password)
    {
        ASSERT_NE(dlg, nullptr);
        type(dlg, "edtUserID", user);
        type(dlg, "edtPassWd", password);
        type(dlg, "edtServer", QStringLiteral("127.0.0.1"));
        type(dlg, "edtPort", QString::number(server.port()));
    }
    void signInByHand(Client& c, const QString& user, const QString& password)
    {
        // Pressing btnLogin opens the dialog that signInDialog then returns.
        QTest::mouseClick(c.window->findChild<QPushButton*>(QStringLiteral("btnLogin")), Qt::LeftButton);
        auto* dlg = c.window->signInDialog();
        fillSignIn(dlg, user, password);
        click(dlg, "btnLog");
    }
    void signedIn(Client& c, const QString& user, const QString& password)
    {
        signInByHand(c, user, password);
        ASSERT_TRUE(c.core.waitSignedIn()) << user.toStdString();
        ASSERT_EQ(c.window->currentPage(), 0);
    }

    ServerProcess server;
};

} // namespace oskel::test
