// The transfer window, the screen capture and the controller that opens them, on the
// offscreen platform against the real OskelServer, driven through their widgets.

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTreeView>
#include <QUrl>

#include "PrivateBus.h"
#include "WindowFixture.h"
#include "client/session/ContactTreeModel.h"
#include "client/session/ContactTrees.h"
#include "client/session/TUser.h"
#include "client/session/TreeNode.h"
#include "client/session/UdpEndpoint.h"
#include "client/transfer/Transfer.h"
#include "client/transfer/TransferCore.h"
#include "client/transfer/ui/DesktopGrab.h"
#include "client/transfer/ui/PortalScreenshot.h"
#include "client/transfer/ui/TfrmCapScreen.h"
#include "client/transfer/ui/TfrmTransfer.h"
#include "client/transfer/ui/TransferWindows.h"

namespace oskel::test {

// Answers the portal's Screenshot call with a picture file of the test's own, as a
// desktop portal does: the reply names the request object, the answer comes as its
// Response signal.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    // Keeps the connection used to send the Response signal later, the picture file offered as a
    // URI, and the response code. In the cases below, code 0 comes with a picture and code 1 does
    // not.
    FakePortal(QDBusConnection bus, QString pictureFile, uint response)
        : bus_(std::move(bus)), file_(std::move(pictureFile)), response_(response)
    {
    }
    // The options of the most recent Screenshot call, kept so the test can check the "interactive"
    // option the client sent.
    QVariantMap lastOptions;

public slots:
    // In QtDBus, a trailing QDBusMessage parameter receives the incoming call, so the caller's
    // unique name is known. It is not part of the method's D-Bus signature.
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options, const QDBusMessage& call)
    {
        lastOptions = options;
        // Built with the client's own function from the caller's unique name and handle_token. The
        // signal therefore lands on the object the client expects. For example, ":1.42" and "tok"
        // give ".../request/1_42/tok".
        const QString path =
            client::ui::PortalScreenshot::requestPath(call.service(), options.value("handle_token").toString());
        // A targeted signal goes only to the caller, not to every connection on the bus.
        QDBusMessage response =
            QDBusMessage::createTargetedSignal(call.service(), path, "org.freedesktop.portal.Request", "Response");
        QVariantMap results;
        results.insert("uri", QUrl::fromLocalFile(file_).toString());
        // The body carries the response code first, then a map whose "uri" entry is a file URL.
        response << response_ << results;
        // The send is queued, so this slot's reply naming the request path leaves before the
        // Response signal, as a portal orders them.
        QMetaObject::invokeMethod(
            this, [this, response] { bus_.send(response); }, Qt::QueuedConnection);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
    QString file_;
    uint response_;
};

namespace {

using client::Transfer;
using client::TransferCore;
using client::ui::TfrmCapScreen;
using client::ui::TfrmTransfer;
using client::ui::TransferWindows;

// A file whose every 4 KiB block carries its own number, so a piece in the wrong place
// shows.
QString makeFile(const std::filesystem::path& dir, const char* name, qint64 size)
{
    // The file is created in the given directory. If it cannot be opened for writing, the function
    // returns an empty path.
    const QString path = QString::fromStdString((dir / name).string());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    // Every block starts as 4096 bytes of 'x'.
    QByteArray block(4096, 'x');
    // at is the byte offset and n the block number. Both advance together, block by block.
    for (qint64 at = 0, n = 0; at < size; at += block.size(), ++n) {
        // The first 8 bytes of each block hold its number in host byte order. The rest stays 'x'.
        std::memcpy(block.data(), &n, sizeof n);
        // The last block is cut to what remains. For 1000 bytes, one block of 1000 is written; 300
        // KiB is exactly 75 full blocks.
        f.write(block.constData(), std::min<qint64>(block.size(), size - at));
    }
    return path;
}

// SHA-256 of the whole file, read through the QFile device. An empty array means the file could
// not be opened or read.
QByteArray digest(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return {};
    return h.result();
}

// Presses the given button of the visible question and returns its text.
QString answer(QMessageBox::StandardButton button)
{
    // If no message box shows up, an empty string is returned, so callers' text comparisons fail.
    QMessageBox* box = waitTop<QMessageBox>();
    if (!box)
        return {};
    const QString text = box->text();
    QTest::mouseClick(box->button(button), Qt::LeftButton);
    // Waits up to 2 seconds for the box to close, so the next step does not find it still on top.
    waitUntil([] { return visibleTop<QMessageBox>() == nullptr; }, std::chrono::seconds(2));
    return text;
}

// A picture with four differently coloured quarters and a gradient, 400 by 300.
QImage testPicture()
{
    // Red rises with x from 0 at x=0 to 255 at x=399, and green rises the same way with y. Blue is
    // 40 in the top-left and bottom-right quarters, where (x<200)==(y<150), and 220 in the other
    // two. For example, (105,155) gets blue 220.
    QImage image(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / 399, y * 255 / 299, (x < 200) == (y < 150) ? 40 : 220));
    return image;
}

// Adds to WindowTest a helper for signed-in sides with transfer windows, and a temporary folder
// for the test files.
class TransferWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        // Appended before WindowTest::SetUp runs, so the setting is already in the config for
        // whatever that setup starts.
        server.appendConfig("LimitFileTrans=0\n"); // large files for the cancel and resume cases
        WindowTest::SetUp();
    }

    // A signed-in client with its main window and transfer windows attached.
    struct Side {
        std::unique_ptr<Client> client;
        std::unique_ptr<TransferCore> core;
        std::unique_ptr<TransferWindows> windows;
        // QPointer entries turn null when their window is destroyed. The tests use this to see a
        // window go, and the vector keeps the null entries.
        std::vector<QPointer<TfrmTransfer>> opened;
        // The folder opener records folders here instead of opening them, so the automatic folder
        // opening can be checked.
        QStringList foldersOpened;
        client::TdmMain& tdm() { return client->core.core(); }
    };
    // The order of construction matters: first the client, then a transfer core built on its
    // services, then the windows on that core, which are attached to the main window.
    std::unique_ptr<Side> makeSide()
    {
        auto s = std::make_unique<Side>();
        s->client = newClient();
        s->core = std::make_unique<TransferCore>(s->tdm().services());
        s->windows = std::make_unique<TransferWindows>(*s->core);
        s->windows->attach(*s->client->window);
        // The lambdas capture the Side's raw address. It is heap-allocated, so the address stays
        // the same when the unique_ptr is returned.
        s->windows->setFolderOpener([p = s.get()](const QString& folder) { p->foldersOpened.append(folder); });
        QObject::connect(s->windows.get(), &TransferWindows::windowOpened,
                         [p = s.get()](TfrmTransfer* w) { p->opened.emplace_back(w); });
        return s;
    }
    // Signs in, then waits until some server address reports Answered. Transfers started before
    // that would have no file service address.
    void signInSide(Side& s, const QString& user, const QString& password)
    {
        signedIn(*s.client, user, password);
        // The file service is reached at an address that answered the rendezvous.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& ip : s.tdm().udp().serverIPs())
                if (ip.Answered)
                    return true;
            return false;
        }));
    }
    // findUser's result is dereferenced unchecked, so the id must already be in this side's tree.
    static QString nameOf(Side& s, const QString& id) { return s.tdm().trees().findUser(id)->Name; }
    static bool transferring(TfrmTransfer* w)
    {
        // True only once bytes have moved. A transfer that has started but shows zero progress
        // does not count, so Cancel is tested mid-flight.
        return w && w->transfer() && w->transfer()->running() && w->transfer()->progress().value() > 0;
    }

    TempDir files;
};

TEST_F(TransferWindowTest, the_send_page_uploads_and_the_receive_page_downloads_into_the_chosen_target)
{
    auto anna = makeSide();
    auto carl = makeSide();
    signInSide(*anna, "anna", "secret");
    signInSide(*carl, "carl", "pw");
    const QString source = makeFile(files.path(), "plan.bin", 300 * 1024);

    // A single window serves both recipients. bob is listed in the To label even though he is
    // offline.
    anna->windows->sendFiles({"carl", "bob"}, {source}); // bob is offline
    ASSERT_EQ(anna->opened.size(), 1u);
    TfrmTransfer* send = anna->opened[0];
    EXPECT_TRUE(send->isVisible());
    EXPECT_EQ(send->windowTitle(), "Send File");
    // Page 1 of Notebook1 is the send page; the receive page checked below is page 0.
    EXPECT_EQ(child<QStackedWidget>(send, "Notebook1")->currentIndex(), 1);
    EXPECT_EQ(child<QLabel>(send, "txtTO")->text(), nameOf(*anna, "carl") + "," + nameOf(*anna, "bob"));
    EXPECT_EQ(child<QLineEdit>(send, "edtSendFileName")->text(), QDir::toNativeSeparators(source));
    // 300 × 1024 = 307200 bytes shows as "307.2 kB", which means the label divides by 1000.
    EXPECT_EQ(child<QLabel>(send, "lbSendSize")->text(), "307.2 kB");
    EXPECT_FALSE(child<QLineEdit>(send, "Edit1")->isVisible()) << "no screen shot";
    EXPECT_FALSE(child<QProgressBar>(send, "bar1")->isVisible()) << "hidden until a transfer begins";
    QTest::keyClicks(child<QPlainTextEdit>(send, "mmSend"), "the plan");
    click(send, "btnOK");
    // Up to 20 seconds for the upload to finish and its box to appear.
    BoxSeen box = answerBox(std::chrono::seconds(20));
    EXPECT_EQ(box.caption, "Information");
    EXPECT_EQ(box.text, "File-transfer completed");
    EXPECT_TRUE(box.windowModal);
    // The QPointer turning null shows the window was destroyed, not just hidden.
    EXPECT_TRUE(waitUntil([&] { return anna->opened[0].isNull(); })) << "the window goes with its transfer";
    EXPECT_TRUE(anna->core->TransferWindows().empty());

    // carl's client opens the receive page for the offer.
    ASSERT_TRUE(waitUntil([&] { return carl->opened.size() == 1; }));
    TfrmTransfer* receive = carl->opened[0];
    EXPECT_TRUE(receive->isVisible());
    EXPECT_EQ(receive->windowTitle(), "Receive File");
    EXPECT_EQ(child<QStackedWidget>(receive, "Notebook1")->currentIndex(), 0);
    EXPECT_EQ(child<QLabel>(receive, "lbFileName")->text(), "plan.bin");
    EXPECT_EQ(child<QLabel>(receive, "txtFrom")->text(), nameOf(*carl, "anna"));
    EXPECT_EQ(child<QPlainTextEdit>(receive, "mmRec")->toPlainText(), "the plan");
    EXPECT_EQ(child<QLineEdit>(receive, "edtRCVFileName")->text(), "") << "automatic receiving is off";

    // OK without a target asks for one first, proposing the offered name.
    click(receive, "btnOK");
    auto* save = waitTop<QFileDialog>();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->windowTitle(), "Save file");
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    // Rejecting the save dialog leaves the transfer not started.
    save->reject();
    EXPECT_FALSE(receive->transfer()->running());

    // The size shows once the download starts.
    EXPECT_EQ(child<QLabel>(receive, "lbRecvSize")->text(), "known when the download starts");
    QString sizeShown;
    // The lambda runs on every progress change, so sizeShown ends up holding the label's text at
    // the last change.
    QObject::connect(receive->transfer(), &client::Transfer::progressChanged, receive,
                     [&] { sizeShown = child<QLabel>(receive, "lbRecvSize")->text(); });
    const QString target = QString::fromStdString((files.path() / "got.bin").string());
    // Set before the download, so the completed download should hand the target's folder to the
    // folder opener exactly once.
    carl->tdm().settings().SetSetting("carl", "AUTOOPENDIC", "1");
    type(receive, "edtRCVFileName", target);
    click(receive, "btnOK");
    box = answerBox(std::chrono::seconds(20));
    EXPECT_EQ(box.text, "File-transfer completed");
    EXPECT_EQ(digest(target), digest(source));
    EXPECT_EQ(sizeShown, "307.2 kB");
    // No ".im" part file may remain next to a completed target.
    EXPECT_FALSE(QFileInfo::exists(target + ".im"));
    EXPECT_EQ(carl->foldersOpened, QStringList{QFileInfo(target).absolutePath()});
    EXPECT_TRUE(waitUntil([&] { return carl->opened[0].isNull(); }));
}

TEST_F(TransferWindowTest, cancel_stops_an_upload_without_offers_and_a_download_keeping_its_part)
{
    auto anna = makeSide();
    auto carl = makeSide();
    signInSide(*anna, "anna", "secret");
    signInSide(*carl, "carl", "pw");
    // 256 MiB, large enough that the transfer is still running when Cancel is pressed.
    const qint64 size = 256LL * 1024 * 1024;
    const QString source = makeFile(files.path(), "big.bin", size);

    // Upload: Cancel while bytes flow; the window goes, nothing is offered, no box.
    anna->windows->sendFiles({"carl"}, {source});
    ASSERT_EQ(anna->opened.size(), 1u);
    // A QPointer so the test can see the window destroyed after Cancel.
    QPointer<TfrmTransfer> up = anna->opened[0];
    click(up, "btnOK");
    ASSERT_TRUE(waitUntil([&] { return transferring(up); }, std::chrono::seconds(20)));
    EXPECT_TRUE(child<QProgressBar>(up, "bar1")->isVisible());
    EXPECT_FALSE(child<QPushButton>(up, "btnOK")->isEnabled()) << "no second start while it runs";
    // The server is held, so the upload cannot end by itself meanwhile: Cancel stops
    // even a stalled transfer.
    ::kill(server.pid(), SIGSTOP);
    // Clicked while the server process is stopped, so the transfer cannot finish or fail on its
    // own first.
    click(up, "btnCancel");
    EXPECT_FALSE(up->isVisible()) << "Cancel closes the window at once";
    EXPECT_TRUE(waitUntil([&] { return up.isNull(); })) << "the worker stopped and the window went";
    ::kill(server.pid(), SIGCONT);
    // Leaves 1.5 seconds after the server resumes for any offer to reach carl; none should.
    spin(std::chrono::milliseconds(1500));
    EXPECT_TRUE(carl->opened.empty()) << "an aborted upload offers nothing";
    EXPECT_EQ(visibleTop<QMessageBox>(), nullptr);

    // A complete upload, then Cancel during the download.
    anna->windows->sendFiles({"carl"}, {source});
    // The cancelled window stays in the vector as a null entry, so the new send window is at index
    // 1.
    click(anna->opened[1], "btnOK");
    EXPECT_EQ(answerBox(std::chrono::seconds(60)).text, "File-transfer completed");
    ASSERT_TRUE(waitUntil([&] { return carl->opened.size() == 1; }));
    QPointer<TfrmTransfer> down = carl->opened[0];
    const QString target = QString::fromStdString((files.path() / "copy.bin").string());
    type(down, "edtRCVFileName", target);
    click(down, "btnOK");
    ASSERT_TRUE(waitUntil([&] { return transferring(down); }, std::chrono::seconds(20)));
    ::kill(server.pid(), SIGSTOP);
    click(down, "btnCancel");
    EXPECT_FALSE(down->isVisible());
    EXPECT_TRUE(waitUntil([&] { return down.isNull(); }));
    ::kill(server.pid(), SIGCONT);
    // The target name must not exist. Only the part file, checked next, holds the downloaded
    // bytes.
    EXPECT_FALSE(QFileInfo::exists(target));
    const qint64 part = QFileInfo(target + ".im").size();
    EXPECT_GT(part, 0) << "the partial file is kept";
    // The part must be strictly smaller than the file, showing the download stopped in the middle.
    EXPECT_LT(part, size);
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(visibleTop<QMessageBox>(), nullptr);
}

TEST_F(TransferWindowTest, a_download_cut_off_by_the_server_says_so_and_resumes_with_one_click)
{
    auto anna = makeSide();
    auto carl = makeSide();
    signInSide(*anna, "anna", "secret");
    signInSide(*carl, "carl", "pw");
    const QString source = makeFile(files.path(), "big.bin", 256LL * 1024 * 1024);
    anna->windows->sendFiles({"carl"}, {source});
    click(anna->opened[0], "btnOK");
    EXPECT_EQ(answerBox(std::chrono::seconds(60)).text, "File-transfer completed");
    ASSERT_TRUE(waitUntil([&] { return carl->opened.size() == 1; }));
    TfrmTransfer* down = carl->opened[0];
    const QString target = QString::fromStdString((files.path() / "copy.bin").string());
    type(down, "edtRCVFileName", target);
    click(down, "btnOK");
    ASSERT_TRUE(waitUntil([&] { return transferring(down); }, std::chrono::seconds(20)));

    // The server goes away in the middle of the download: held at once, so the download
    // cannot finish meanwhile, then killed.
    ::kill(server.pid(), SIGSTOP);
    // Gives the held transfer 200 ms before the part file's size is checked.
    spin(std::chrono::milliseconds(200));
    ASSERT_LT(QFileInfo(target + ".im").size(), 256LL * 1024 * 1024) << "stopped in the middle";
    // With the server gone for good, the client sees the connection fail rather than stall.
    server.kill(SIGKILL);
    const BoxSeen box = answerBox(std::chrono::seconds(20));
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.text, "Fail to transfer file.");
    auto* outcome = child<QLabel>(down, "lbOutcome");
    EXPECT_TRUE(down->isVisible());
    EXPECT_TRUE(outcome->isVisible());
    EXPECT_TRUE(outcome->text().startsWith("The download stopped after")) << outcome->text().toStdString();
    EXPECT_TRUE(outcome->text().contains("Resume"));
    auto* retry = child<QPushButton>(down, "btnRetry");
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), "Resume");
    const qint64 part = QFileInfo(target + ".im").size();
    EXPECT_GT(part, 0);

    // Back again: one click goes on from the partial file, without a question.
    server.start();
    // The client is expected to sign in again by itself once the server is back, within 30
    // seconds.
    ASSERT_TRUE(carl->client->core.waitSignedIn(std::chrono::seconds(30)));
    // The file server is chosen among those that answered the probe after the sign-in.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& s : carl->client->core->udp().serverIPs())
                if (s.Answered)
                    return true;
            return false;
        },
        std::chrono::seconds(10)));
    // -1 marks "no progress seen yet", so only the first progress value after the click is kept.
    qint64 gaugeStart = -1;
    QObject::connect(down->transfer(), &Transfer::progressChanged, down, [&] {
        if (gaugeStart < 0)
            gaugeStart = down->transfer()->progress().value();
    });
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(answerBox(std::chrono::seconds(30)).text, "File-transfer completed");
    // A gauge starting at or above the part's size shows the download resumed from the partial
    // file instead of from zero.
    EXPECT_GE(gaugeStart, part) << "the gauge starts at the part already there";
    EXPECT_EQ(digest(target), digest(source));
}

TEST(CapScreenTest, a_rectangle_drawn_in_any_direction_gives_the_same_unmirrored_picture)
{
    const QImage screen = testPicture();
    // With a top-left of (60,40) and a size of 180 by 150, the expected picture is exactly this
    // rectangle of the screen.
    const QRect expected(QPoint(60, 40), QSize(180, 150));
    const QPoint tl = expected.topLeft();
    // br is (240,190), one past QRect::bottomRight (239,189). Marking from (60,40) to (240,190) is
    // expected to give 180 by 150 pixels, so the end point is exclusive.
    const QPoint br = expected.topLeft() + QPoint(expected.width(), expected.height());
    const QPoint tr(br.x(), tl.y());
    const QPoint bl(tl.x(), br.y());
    struct Case {
        const char* name;
        QPoint from, to;
        bool dragged; // press-drag-release, else click, move, click
    };
    // Covers all four directions, two drawn by dragging and two by click, move, click.
    const Case cases[] = {
        {"down right, dragged", tl, br, true},
        {"up left, dragged", br, tl, true},
        {"down left, clicked", tr, bl, false},
        {"up right, clicked", bl, tr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so no state from an earlier rectangle carries over.
        TfrmCapScreen capture(screen);
        capture.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&capture));
        EXPECT_EQ(capture.size(), screen.size());
        EXPECT_TRUE(capture.crosshairMode());
        // The first move happens before any press, so the capture starts out showing the cross.
        QTest::mouseMove(&capture, QPoint(5, 5));
        QTest::mousePress(&capture, Qt::LeftButton, {}, c.from);
        // In click mode the button is released at the start point, yet the rectangle must still be
        // in progress.
        if (!c.dragged)
            QTest::mouseRelease(&capture, Qt::LeftButton, {}, c.from);
        EXPECT_TRUE(capture.dragging());
        EXPECT_FALSE(capture.crosshairMode());
        // A midpoint move before the end point, so the rectangle is redrawn at least once before
        // its final size.
        QTest::mouseMove(&capture, (c.from + c.to) / 2);
        QTest::mouseMove(&capture, c.to);
        // The rectangle inverts the pixels of its border and nothing inside.
        const QImage shown = capture.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // (60,115) lies on the left border. Only the low 24 bits are compared, because ~ also
        // flips the alpha byte.
        EXPECT_EQ(shown.pixel(expected.left(), expected.center().y()) & 0xFFFFFF,
                  ~screen.pixel(expected.left(), expected.center().y()) & 0xFFFFFF);
        // QRect::center is ((60+239)/2, (40+189)/2) = (149,114), inside the border, where the
        // pixel must be unchanged.
        EXPECT_EQ(shown.pixel(expected.center()), screen.pixel(expected.center()));
        if (c.dragged)
            QTest::mouseRelease(&capture, Qt::LeftButton, {}, c.to);
        else
            QTest::mouseClick(&capture, Qt::LeftButton, {}, c.to);
        EXPECT_EQ(answer(QMessageBox::Yes), "Send this screen shot?");
        EXPECT_EQ(capture.result(), QDialog::Accepted);
        ASSERT_EQ(capture.picture().size(), expected.size());
        // The same crop for every direction shows the picture is not mirrored when the drag runs
        // up or left.
        EXPECT_EQ(capture.picture().convertToFormat(QImage::Format_RGB32), screen.copy(expected));
    }
}

TEST(CapScreenTest, right_click_undoes_the_rectangle_then_cancels_and_an_empty_one_asks_nothing)
{
    TfrmCapScreen capture(testPicture());
    capture.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&capture));
    // The cross follows the mouse, inverting a full line each way.
    QTest::mouseMove(&capture, QPoint(100, 80));
    QImage shown = capture.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // (100,299) is in the cross's column at the bottom edge, and (399,80) is in its row at the
    // right edge. Both are inverted, so the lines span the whole window.
    EXPECT_EQ(shown.pixel(100, 299) & 0xFFFFFF, ~testPicture().pixel(100, 299) & 0xFFFFFF);
    EXPECT_EQ(shown.pixel(399, 80) & 0xFFFFFF, ~testPicture().pixel(399, 80) & 0xFFFFFF);
    // (200,200) is on neither line and keeps its original colour.
    EXPECT_EQ(shown.pixel(200, 200), testPicture().pixel(200, 200));

    // A click-click on one spot marks nothing: no question, the cross again.
    QTest::mouseClick(&capture, Qt::LeftButton, {}, QPoint(100, 80));
    // Two clicks on one spot give a zero-sized rectangle.
    QTest::mouseClick(&capture, Qt::LeftButton, {}, QPoint(100, 80));
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(visibleTop<QMessageBox>(), nullptr);
    EXPECT_TRUE(capture.crosshairMode());

    QTest::mousePress(&capture, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&capture, QPoint(90, 70));
    ASSERT_TRUE(capture.dragging());
    // The right click comes while the left button of the drag is still held down.
    QTest::mouseClick(&capture, Qt::RightButton, {}, QPoint(90, 70));
    EXPECT_FALSE(capture.dragging());
    EXPECT_TRUE(capture.crosshairMode());
    EXPECT_TRUE(capture.isVisible()) << "the first right click only undoes the rectangle";
    shown = capture.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // (10,40) lies on the left border of the old rectangle from (10,10) to (90,70). It would be
    // inverted if the rectangle were still drawn.
    EXPECT_EQ(shown.pixel(10, 40), testPicture().pixel(10, 40)) << "the rectangle is gone";
    QTest::mouseRelease(&capture, Qt::LeftButton, {}, QPoint(90, 70)); // the button of the undone drag
    EXPECT_EQ(visibleTop<QMessageBox>(), nullptr);

    // No to the question cancels the capture; so does a second right click.
    QTest::mousePress(&capture, Qt::LeftButton, {}, QPoint(10, 10));
    // Pressing and releasing at different points completes a 40 by 40 rectangle, which brings up
    // the question.
    QTest::mouseRelease(&capture, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(answer(QMessageBox::No), "Send this screen shot?");
    EXPECT_EQ(capture.result(), QDialog::Rejected);
    EXPECT_TRUE(capture.picture().isNull());

    TfrmCapScreen again(testPicture());
    again.show();
    // No rectangle exists here, so this right click closes the capture at once.
    QTest::mouseClick(&again, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_FALSE(again.isVisible());
    EXPECT_EQ(again.result(), QDialog::Rejected);
}

TEST_F(TransferWindowTest, a_screen_shot_is_marked_sent_under_its_editable_name_and_its_file_removed)
{
    auto anna = makeSide();
    auto carl = makeSide();
    signInSide(*anna, "anna", "secret");
    signInSide(*carl, "carl", "pw");
    const QImage screen = testPicture();
    // The grabber hands the test picture back at once, with an empty rectangle, instead of reading
    // the screen.
    anna->windows->setGrabber([&screen](client::ui::DesktopGrab::Done done) { done(screen, QRect()); });
    QPointer<TfrmCapScreen> capture;
    QObject::connect(anna->windows.get(), &TransferWindows::captureOpened,
                     [&capture](TfrmCapScreen* c) { capture = c; });
    anna->windows->sendScreenShot({"carl"});
    // captureOpened has already fired during sendScreenShot, so the pointer is set without
    // waiting.
    ASSERT_TRUE(capture);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(capture));
    QTest::mousePress(capture, Qt::LeftButton, {}, QPoint(300, 250));
    QTest::mouseMove(capture, QPoint(200, 200));
    // Drawn from (300,250) up and left to (100,150), giving a picture of 300−100 = 200 by 250−150
    // = 100 starting at (100,150).
    QTest::mouseRelease(capture, Qt::LeftButton, {}, QPoint(100, 150));
    EXPECT_EQ(answer(QMessageBox::Yes), "Send this screen shot?");
    EXPECT_TRUE(waitUntil([&] { return capture.isNull(); }));

    ASSERT_EQ(anna->opened.size(), 1u);
    TfrmTransfer* send = anna->opened[0];
    auto* name = child<QLineEdit>(send, "Edit1");
    EXPECT_TRUE(name->isVisible());
    // The name must be the user, then 8 to 12 digits, then "ScreenShot.jpg".
    EXPECT_TRUE(QRegularExpression("^anna\\d{8,12}ScreenShot\\.jpg$").match(name->text()).hasMatch())
        << name->text().toStdString();
    EXPECT_FALSE(child<QLineEdit>(send, "edtSendFileName")->isVisible());
    EXPECT_FALSE(child<QPushButton>(send, "btnBrowsSend")->isVisible());
    // The transfer's local path is the temporary JPEG, kept so the test can check it is removed
    // later.
    const QString jpeg = send->transfer()->localPath;
    QImage sent(jpeg, "JPEG");
    ASSERT_EQ(sent.size(), QSize(200, 100));
    const QColor corner = sent.pixelColor(5, 5); // picture (105, 155): the lower left quarter
    // Blue is 220 because x<200 and y≥150. Red is 105 × 255 / 399 = 67. The tolerance of 12 allows
    // for JPEG loss.
    EXPECT_NEAR(corner.blue(), 220, 12);
    EXPECT_NEAR(corner.red(), 105 * 255 / 399, 12);

    type(send, "Edit1", "whiteboard.jpg");
    click(send, "btnOK");
    EXPECT_EQ(answerBox(std::chrono::seconds(20)).text, "File-transfer completed");
    ASSERT_TRUE(waitUntil([&] { return carl->opened.size() == 1; }));
    // The offer carries the edited name, not the generated one.
    EXPECT_EQ(child<QLabel>(carl->opened[0], "lbFileName")->text(), "whiteboard.jpg");
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(jpeg); })) << "the temporary JPEG goes with its window";

    // A pasted picture takes the same way.
    QImage pasted(32, 16, QImage::Format_RGB32);
    pasted.fill(Qt::red);
    anna->windows->sendImage({"carl"}, pasted);
    ASSERT_EQ(anna->opened.size(), 2u);
    // The pasted picture is saved as JPEG at its own 32 by 16 size, without any cropping.
    EXPECT_EQ(QImage(anna->opened[1]->transfer()->localPath, "JPEG").size(), pasted.size());
    EXPECT_TRUE(child<QLineEdit>(anna->opened[1], "Edit1")->text().endsWith("ScreenShot.jpg"));
}

TEST_F(TransferWindowTest, the_main_window_opens_send_windows_and_a_sign_out_ends_them_all)
{
    auto anna = makeSide();
    signInSide(*anna, "anna", "secret");
    const QString source = makeFile(files.path(), "notes.txt", 1000);
    auto* tree = anna->client->window->tvAll();
    auto* model = qobject_cast<client::ContactTreeModel*>(tree->model());
    ASSERT_NE(model, nullptr);
    QModelIndex carlIndex;
    // Only one level below each root is searched, so carl has to be a direct child of a root.
    for (const auto& root : model->roots())
        for (const auto& node : root->children)
            if (node->user && node->user->UserLog == "carl")
                carlIndex = model->indexOf(node.get());
    ASSERT_TRUE(carlIndex.isValid());

    // The user menu's entry: a send window for that user, the file chooser first.
    QMenu* menu = anna->client->window->popupFor(tree, carlIndex, false);
    QAction* entry = anna->client->window->action("nSendFile");
    ASSERT_TRUE(entry->isVisible());
    ASSERT_TRUE(entry->isEnabled());
    // The entry is triggered directly, then the menu is hidden, since it was only built to set up
    // the entry.
    entry->trigger();
    menu->hide();
    ASSERT_EQ(anna->opened.size(), 1u);
    EXPECT_EQ(child<QLabel>(anna->opened[0], "txtTO")->text(), nameOf(*anna, "carl"));
    // The chooser opens after the send window: that window already exists, with carl in its To
    // label.
    auto* chooser = waitTop<QFileDialog>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->windowTitle(), "Open file");
    chooser->selectFile(source);
    static_cast<QDialog*>(chooser)->accept();
    EXPECT_EQ(child<QLineEdit>(anna->opened[0], "edtSendFileName")->text(), QDir::toNativeSeparators(source));

    // A file dropped on a user node.
    tree->scrollTo(carlIndex);
    const QPoint at = tree->visualRect(carlIndex).center();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(source)});
    // Enter, move and drop are sent in that order straight to the viewport, as a real drag would
    // deliver them.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(tree->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(tree->viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(tree->viewport(), &drop);
    ASSERT_EQ(anna->opened.size(), 2u);
    EXPECT_EQ(child<QLineEdit>(anna->opened[1], "edtSendFileName")->text(), QDir::toNativeSeparators(source));
    // Dropped on carl's node, the file goes to carl alone.
    EXPECT_EQ(anna->opened[1]->transfer()->RecipientIDs, QStringList{"carl"});

    // Signing out by hand destroys every transfer window.
    anna->client->window->N11Click();
    // Both lists must be empty and both QPointers null. Hiding the windows would not be enough.
    EXPECT_TRUE(anna->windows->windows().empty());
    EXPECT_TRUE(anna->core->TransferWindows().empty());
    EXPECT_TRUE(anna->opened[0].isNull());
    EXPECT_TRUE(anna->opened[1].isNull());
    // Dismisses the sign-in dialog if one appears after signing out, so it does not outlive the
    // test.
    if (auto* dlg = anna->client->window->signInDialog())
        dlg->reject();
}

TEST(PortalScreenshotTest, the_portal_answers_with_a_picture_or_the_grab_fails_without_one)
{
    PrivateBus bus;
    TempDir dir;
    const QString file = QString::fromStdString((dir.path() / "shot.png").string());
    ASSERT_TRUE(testPicture().save(file));

    // ":1.42" becomes "1_42": the colon is dropped and the dot turns into an underscore.
    EXPECT_EQ(client::ui::PortalScreenshot::requestPath(":1.42", "tok"),
              "/org/freedesktop/portal/desktop/request/1_42/tok");

    // No portal on the bus: the grab ends without a picture.
    {
        // No object or name is registered on this bus yet, so the request has nothing to answer
        // it.
        client::ui::PortalScreenshot portal(bus.connect("client-none"));
        QString reason;
        QObject::connect(&portal, &client::ui::PortalScreenshot::failed, [&](const QString& r) { reason = r; });
        portal.request();
        // The test passes only if failed carries a non-empty reason.
        EXPECT_TRUE(waitUntil([&] { return !reason.isEmpty(); }));
    }

    struct Case {
        uint response;
        bool picture;
    };
    // Response 0 should yield the picture. Response 1 should end the grab without one.
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.response);
        const QString tag = QString::number(c.response);
        // Each case uses its own connection names, "portal0"/"client0" and then
        // "portal1"/"client1".
        QDBusConnection serviceBus = bus.connect("portal" + tag);
        FakePortal fake(serviceBus, file, c.response);
        ASSERT_TRUE(
            serviceBus.registerObject("/org/freedesktop/portal/desktop", &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serviceBus.registerService("org.freedesktop.portal.Desktop"));
        // Screens that give nothing (as on Wayland): the portal is asked.
        client::ui::DesktopGrab grab(bus.connect("client" + tag), [] { return QImage(); });
        bool done = false;
        QImage got;
        grab.grab([&](const QImage& picture, const QRect&) {
            done = true;
            got = picture;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // The client is expected to ask the portal for a non-interactive screenshot.
        EXPECT_EQ(fake.lastOptions.value("interactive").toBool(), false);
        EXPECT_EQ(!got.isNull(), c.picture);
        if (c.picture) {
            // PNG is lossless, so the loaded picture must match the test picture pixel for pixel.
            EXPECT_EQ(got.convertToFormat(QImage::Format_RGB32), testPicture());
        }
        // The name and object are removed, so the next case can register them again on its own
        // connection.
        serviceBus.unregisterService("org.freedesktop.portal.Desktop");
        serviceBus.unregisterObject("/org/freedesktop/portal/desktop");
    }
}

} // namespace
} // namespace oskel::test

#include "TransferWindowTest.moc"
