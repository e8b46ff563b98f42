/*
 * Draws every client icon in code. A QIconEngine paints a drawing made on a 100 by 100 grid,
 * scaled to whatever rectangle is asked for, so each icon stays sharp at any size. A person figure
 * plus a status badge makes up the tree, tray, status-menu and own-picture icons. The tree, tray
 * and message-frame lists are built once in function-local statics and read by index; the own
 * picture and the application icon are built anew on each call.
 */
#include "client/session/ui/Pictures.h"

#include <functional>

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "client/session/Presence.h"

namespace oskel::client::ui {

namespace {

using Draw = std::function<void(QPainter&)>; // draws into a 100 by 100 box

// An icon painted on demand at the size (and device pixel ratio) asked for.
class PaintedIcon : public QIconEngine {
public:
    explicit PaintedIcon(Draw draw) : draw_(std::move(draw)) {}
    void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // Translating and then scaling maps the 100 grid onto the rect. For example, in a 16 by 16
        // rect the scale is 0.16, so x = 50 lands at 8.
        p->translate(rect.topLeft());
        p->scale(rect.width() / 100.0, rect.height() / 100.0);
        // A disabled icon is the same drawing at 40% opacity, not turned grey.
        if (mode == QIcon::Disabled)
            p->setOpacity(0.4);
        draw_(*p);
        p->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new pixmap's contents are undefined, so it is cleared to transparent before painting.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    // The clone gets its own copy of the draw function.
    QIconEngine* clone() const override { return new PaintedIcon(draw_); }

private:
    Draw draw_;
};

QIcon painted(Draw draw)
{
    return QIcon(new PaintedIcon(std::move(draw)));
}

enum class Look { Online, Away, Busy, NotAvailable, Offline, Invisible };

QColor bodyColor(Look look, bool woman)
{
    switch (look) {
    case Look::Online:
        // Only Online differs between the woman and the man; every other look uses one colour for
        // both.
        return woman ? QColor(0xd0, 0x4f, 0x8f) : QColor(0x2f, 0x8f, 0x3a);
    case Look::Away:
    case Look::Busy:
    case Look::NotAvailable:
        return QColor(0xe0, 0x9a, 0x10);
    case Look::Offline:
    case Look::Invisible:
        return QColor(0x9a, 0x9a, 0x9a);
    }
    // Fallback for a value outside the enum.
    return Qt::gray;
}

// A person: head and shoulders (a man) or head and a wider dress (a woman).
void person(QPainter& p, Look look, bool woman, QRectF box = QRectF(0, 0, 100, 100))
{
    const QColor c = bodyColor(look, woman);
    const QColor skin =
        look == Look::Offline || look == Look::Invisible ? QColor(0xd8, 0xd8, 0xd8) : QColor(0xf3, 0xc9, 0x9b);
    // w and h are box units per grid step, so 50 * w is the middle of the box. With the default
    // box, w = h = 1.
    const double x = box.x(), y = box.y(), w = box.width() / 100.0, h = box.height() / 100.0;
    // The outline width scales with the box width, so small figures keep thin lines.
    QPen outline(c.darker(150), 4 * w);
    p.setPen(outline);
    // Invisible draws the outlines only, with no fill.
    if (look == Look::Invisible)
        p.setBrush(Qt::NoBrush);
    else
        p.setBrush(c);
    QPainterPath body;
    if (woman) {
        body.moveTo(x + 50 * w, y + 48 * h);
        // The dress runs from 48% to 96% of the height: two curves meet a straight base.
        body.cubicTo(x + 70 * w, y + 48 * h, x + 88 * w, y + 70 * h, x + 92 * w, y + 96 * h);
        body.lineTo(x + 8 * w, y + 96 * h);
        body.cubicTo(x + 12 * w, y + 70 * h, x + 30 * w, y + 48 * h, x + 50 * w, y + 48 * h);
    } else {
        // The man's body is a rounded rectangle from 52% to 98% of the height.
        body.addRoundedRect(QRectF(x + 16 * w, y + 52 * h, 68 * w, 46 * h), 22 * w, 22 * h);
    }
    p.drawPath(body);
    p.setBrush(look == Look::Invisible ? QBrush(Qt::NoBrush) : QBrush(skin));
    p.drawEllipse(QRectF(x + 30 * w, y + 6 * h, 40 * w, 40 * h));
    if (woman && look != Look::Invisible) { // hair
        p.setBrush(c.darker(130));
        p.setPen(Qt::NoPen);
        // Chord angles are in sixteenths of a degree, so 0 to 180 * 16 is the upper half. It is
        // drawn after the head so it covers the top of it.
        p.drawChord(QRectF(x + 28 * w, y + 3 * h, 44 * w, 36 * h), 0, 180 * 16);
    }
}

// A small badge in the lower right corner: a clock for "Away", a bar across a red disc
// for "Busy", a crescent moon for "N/A"; none for the others.
void statusBadge(QPainter& p, Look look)
{
    // Badge coordinates are fixed on the 100 grid whatever box person() was given, so the badge
    // always sits in the lower right corner.
    switch (look) {
    case Look::Away:
        p.setPen(QPen(QColor(0x80, 0x50, 0x00), 4));
        p.setBrush(QColor(0xff, 0xe0, 0x70));
        p.drawEllipse(QRectF(58, 58, 40, 40));
        p.drawLine(QPointF(78, 66), QPointF(78, 78));
        p.drawLine(QPointF(78, 78), QPointF(88, 84));
        break;
    case Look::Busy:
        p.setPen(QPen(QColor(0x80, 0x10, 0x10), 4));
        p.setBrush(QColor(0xd8, 0x30, 0x30));
        p.drawEllipse(QRectF(58, 58, 40, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(66, 74, 24, 8));
        break;
    case Look::NotAvailable: {
        p.setPen(QPen(QColor(0x30, 0x38, 0x60), 4));
        p.setBrush(QColor(0x50, 0x5c, 0x90));
        p.drawEllipse(QRectF(58, 58, 40, 40));
        QPainterPath moon;
        moon.addEllipse(QRectF(66, 64, 24, 28));
        QPainterPath bite;
        bite.addEllipse(QRectF(74, 60, 24, 28));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0xf4, 0xc0));
        // The crescent is a disc minus a copy shifted right and up.
        p.drawPath(moon.subtracted(bite));
        break;
    }
    default:
        break;
    }
}

void group(QPainter& p, bool signedIn)
{
    const Look look = signedIn ? Look::Online : Look::Offline;
    // The woman is smaller, at the upper right. The man is drawn second, lower left, so he
    // overlaps her.
    person(p, look, true, QRectF(40, 4, 60, 60));
    person(p, look, false, QRectF(0, 36, 64, 64));
}

Look lookOf(const QString& status)
{
    if (status == Presence::Online)
        return Look::Online;
    if (status == Presence::Away)
        return Look::Away;
    if (status == Presence::Busy)
        return Look::Busy;
    if (status == Presence::NotAvailable)
        return Look::NotAvailable;
    if (status == Presence::Invisible)
        return Look::Invisible;
    // Any other string, Offline included, gets the offline look.
    return Look::Offline;
}

QIcon personIcon(Look look, bool woman)
{
    return painted([look, woman](QPainter& p) {
        person(p, look, woman);
        statusBadge(p, look);
    });
}

} // namespace

const QList<QIcon>& Pictures::treeIcons()
{
    // Index: 0 woman online, 2 woman offline, 6 man online, 8 man offline, 10 root signed
    // in, 11 root signed out, 13 man away, 14 woman away, 15 man busy, 16 woman busy,
    // 17 man N/A, 18 woman N/A; the others are spare.
    static const QList<QIcon> icons = [] {
        QList<QIcon> l;
        // Nineteen entries make indices 0 to 18 valid. Indices 1, 3 and 7 repeat their neighbours,
        // 4 and 5 are away, and 8, 9 and 12 fall to the default man offline.
        for (int i = 0; i < 19; ++i) {
            switch (i) {
            case 0:
            case 1:
                l.append(personIcon(Look::Online, true));
                break;
            case 2:
            case 3:
                l.append(personIcon(Look::Offline, true));
                break;
            case 4:
            case 14:
                l.append(personIcon(Look::Away, true));
                break;
            case 6:
            case 7:
                l.append(personIcon(Look::Online, false));
                break;
            case 10:
                l.append(painted([](QPainter& p) { group(p, true); }));
                break;
            case 11:
                l.append(painted([](QPainter& p) { group(p, false); }));
                break;
            case 5:
            case 13:
                l.append(personIcon(Look::Away, false));
                break;
            case 15:
                l.append(personIcon(Look::Busy, false));
                break;
            case 16:
                l.append(personIcon(Look::Busy, true));
                break;
            case 17:
                l.append(personIcon(Look::NotAvailable, false));
                break;
            case 18:
                l.append(personIcon(Look::NotAvailable, true));
                break;
            default:
                l.append(personIcon(Look::Offline, false));
                break;
            }
        }
        return l;
    }();
    return icons;
}

QIcon Pictures::trayIcon(int index)
{
    static const QList<QIcon> icons = [] {
        QList<QIcon> l;
        // The position in this array is the tray index: 0 Online, 1 Away, 2 Invisible, 3 Offline,
        // 4 Busy, 5 N/A.
        const Look looks[] = {Look::Online, Look::Away, Look::Invisible, Look::Offline, Look::Busy, Look::NotAvailable};
        for (Look look : looks)
            l.append(painted([look](QPainter& p) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0x1f, 0x5f, 0xa8));
                p.drawRoundedRect(QRectF(2, 2, 96, 96), 18, 18);
                person(p, look, false, QRectF(14, 10, 72, 84));
                statusBadge(p, look);
            }));
        return l;
    }();
    // An out-of-range index, such as 6 or -1, gets the last icon (N/A).
    return icons.value(index, icons.last());
}

QIcon Pictures::messageFrame(int frame)
{
    static const QList<QIcon> frames = [] {
        QList<QIcon> l;
        for (int f = 0; f < 2; ++f)
            l.append(painted([f](QPainter& p) {
                p.setPen(Qt::NoPen);
                // Frame 0 is orange and frame 1 is blue; the frame number is taken modulo 2, so
                // counting frames alternates the two.
                p.setBrush(f == 0 ? QColor(0xf0, 0xa0, 0x20) : QColor(0x1f, 0x5f, 0xa8));
                p.drawRoundedRect(QRectF(2, 2, 96, 96), 18, 18);
                p.setPen(QPen(QColor(0x50, 0x50, 0x50), 3));
                p.setBrush(Qt::white);
                p.drawRect(QRectF(14, 26, 72, 50));
                p.drawPolyline(QPolygonF{QPointF(14, 26), QPointF(50, 56), QPointF(86, 26)});
            }));
        return l;
    }();
    return frames.value(frame % 2);
}

QIcon Pictures::ownPicture(const QString& status, bool woman)
{
    const Look look = lookOf(status);
    return painted([look, woman](QPainter& p) {
        p.setPen(QPen(QColor(0xb0, 0xb8, 0xc8), 3));
        p.setBrush(QColor(0xf4, 0xf7, 0xfc));
        p.drawRoundedRect(QRectF(2, 2, 96, 96), 12, 12);
        person(p, look, woman, QRectF(10, 8, 80, 88));
        statusBadge(p, look);
    });
}

QIcon Pictures::statusIcon(const QString& status, bool woman)
{
    // Presence::treeIcon maps a status and sex to an index into treeIcons. value() gives an empty
    // icon for an index outside the list.
    return treeIcons().value(Presence::treeIcon(status, woman));
}

QIcon Pictures::appIcon()
{
    return painted([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1f, 0x5f, 0xa8));
        p.drawRoundedRect(QRectF(2, 2, 96, 96), 18, 18);
        p.setBrush(Qt::white);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(14, 16, 72, 50), 14, 14);
        // The tail is added as a separate subpath; simplified() merges it with the bubble into one
        // outline, so no seam is drawn.
        bubble.moveTo(30, 64);
        bubble.lineTo(24, 86);
        bubble.lineTo(48, 64);
        p.drawPath(bubble.simplified());
        p.setBrush(QColor(0x1f, 0x5f, 0xa8));
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QRectF(28 + i * 17, 36, 10, 10));
    });
}

} // namespace oskel::client::ui
