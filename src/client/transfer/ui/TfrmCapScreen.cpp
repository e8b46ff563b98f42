#include "client/transfer/ui/TfrmCapScreen.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "client/session/ui/MessageBoxes.h"

namespace oskel::client::ui {

namespace {
// A release this far from the first corner ends a dragged rectangle; closer, the
// rectangle waits for a second click.
constexpr int kDragDistance = 4;
} // namespace

TfrmCapScreen::TfrmCapScreen(const QImage& screen, const QRect& geometry, QWidget* parent)
    : QDialog(parent), screen_(screen)
{
    setObjectName(QStringLiteral("frmCapScreen"));
    setWindowTitle(QStringLiteral("Screenshot"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    const qreal dpr = screen_.devicePixelRatio() > 0 ? screen_.devicePixelRatio() : 1.0;
    setGeometry(geometry.isEmpty() ? QRect(QPoint(0, 0), (QSizeF(screen_.size()) / dpr).toSize()) : geometry);
}

QRect TfrmCapScreen::markedRect() const
{
    if (!dragging_)
        return {};
    // Spanned by the two corners whatever the direction of the drag.
    return QRect(QPoint(std::min(start_.x(), last_.x()), std::min(start_.y(), last_.y())),
                 QPoint(std::max(start_.x(), last_.x()), std::max(start_.y(), last_.y())) - QPoint(1, 1));
}

QRect TfrmCapScreen::toPicture(const QRect& r) const
{
    // The picture may have more pixels than the widget (a scaled desktop).
    const double sx = width() > 0 ? static_cast<double>(screen_.width()) / width() : 1.0;
    const double sy = height() > 0 ? static_cast<double>(screen_.height()) / height() : 1.0;
    return QRect(qRound(r.x() * sx), qRound(r.y() * sy), qRound((r.width()) * sx), qRound((r.height()) * sy));
}

void TfrmCapScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(rect(), screen_);
    // The cross and the rectangle invert what lies under them.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    if (dragging_) {
        const QRect r = markedRect();
        if (r.width() > 0 && r.height() > 0)
            p.drawRect(r.adjusted(0, 0, -1, -1));
    } else if (crosshair_ && cross_) {
        p.drawLine(QPoint(cross_->x(), 0), QPoint(cross_->x(), height() - 1));
        // The horizontal line leaves out the pixel the vertical one inverted already.
        if (cross_->x() > 0)
            p.drawLine(QPoint(0, cross_->y()), QPoint(cross_->x() - 1, cross_->y()));
        if (cross_->x() < width() - 1)
            p.drawLine(QPoint(cross_->x() + 1, cross_->y()), QPoint(width() - 1, cross_->y()));
    }
}

void TfrmCapScreen::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (dragging_)
        last_ = pos;
    else if (crosshair_)
        cross_ = pos;
    update();
}

void TfrmCapScreen::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        if (dragging_)
            undoRectangle();
        else
            reject();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (!dragging_) {
        crosshair_ = false;
        cross_.reset();
        dragging_ = true;
        pressed_ = true;
        start_ = last_ = pos;
        update();
        return;
    }
    endRectangle(pos);
}

void TfrmCapScreen::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    pressed_ = false;
    const QPoint pos = event->position().toPoint();
    // A drag ends where the button is let go; a click waits for the second click.
    if (dragging_ && (pos - start_).manhattanLength() >= kDragDistance)
        endRectangle(pos);
}

void TfrmCapScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (dragging_)
            undoRectangle();
        else
            reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmCapScreen::undoRectangle()
{
    dragging_ = false;
    pressed_ = false;
    crosshair_ = true;
    cross_.reset();
    update();
}

void TfrmCapScreen::endRectangle(const QPoint& corner)
{
    last_ = corner;
    const QRect marked = markedRect();
    // Nothing marked (a click-click on one spot): back to the cross, nothing to send.
    if (marked.width() <= 0 || marked.height() <= 0) {
        undoRectangle();
        return;
    }
    picture_ = screen_.copy(toPicture(marked));
    picture_.setDevicePixelRatio(1.0);
    dragging_ = false;
    pressed_ = false;
    update();
    auto* q = new QMessageBox(QMessageBox::Question, MessageBoxes::caption(UserNotices::BoxKind::Confirm),
                              QStringLiteral("Send this screen shot?"), QMessageBox::Yes | QMessageBox::No, this);
    q->setObjectName(QStringLiteral("question"));
    q->setAttribute(Qt::WA_DeleteOnClose);
    q->setWindowModality(Qt::WindowModal);
    connect(q, &QMessageBox::finished, this, [this, q] {
        if (q->standardButton(q->clickedButton()) == QMessageBox::Yes) {
            accept();
        } else {
            picture_ = QImage();
            reject();
        }
    });
    q->open();
}

} // namespace oskel::client::ui
