#pragma once

#include <optional>

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>

namespace oskel::client::ui {

// The screen capture: the frozen desktop at full size, a cross that follows the mouse,
// then a rectangle from the first click to the mouse in any direction. The second click
// (or the release of a drag) asks "Send this screen shot?"; Yes accepts with the marked
// part as picture(). A right click removes the rectangle, a second one cancels.
class TfrmCapScreen : public QDialog {
    Q_OBJECT
public:
    // `screen`: the desktop as grabbed, shown over `geometry` (the virtual desktop; an
    // empty one takes the picture's size at the origin).
    explicit TfrmCapScreen(const QImage& screen, const QRect& geometry = {}, QWidget* parent = nullptr);

    // The marked part, in the picture's pixels; valid after the dialog was accepted.
    const QImage& picture() const { return picture_; }
    bool crosshairMode() const { return crosshair_; }
    bool dragging() const { return dragging_; }
    // The rectangle being drawn, in widget coordinates (empty when none).
    QRect markedRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void endRectangle(const QPoint& corner);
    void undoRectangle();
    QRect toPicture(const QRect& widgetRect) const;

    QImage screen_;
    QImage picture_;
    bool crosshair_ = true;
    std::optional<QPoint> cross_; // last cross point
    bool dragging_ = false;
    QPoint start_;
    QPoint last_;
    bool pressed_ = false; // the left button is down since the rectangle began
};

} // namespace oskel::client::ui
