/*
 * Draws the emoticon pictures with QPainter rather than loading image files. Indices below forty
 * are faces, each built from a table row of fill colour, eyes, mouth and extra. Indices up to the
 * codec's notice picture go to drawThing, and the rest get the notice sign. picture scales drawing
 * code written in fixed logical coordinates to the requested device pixel ratio and caches each
 * result by index and ratio. icon and addTo build on it for widgets and for rich-text documents.
 */
#include "client/conversation/ui/EmoticonPictures.h"

#include <array>

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QUrl>

#include "client/conversation/EmoticonCodec.h"

namespace oskel::client::ui {

namespace {

// A face is one choice from each of these three lists, and drawEye, drawMouth and drawExtra switch
// on them.
enum class Eyes { Dots, Happy, Closed, Wink, Wide, Cross, Hearts, Glasses, Stars, Sleepy, Angry, Rolling };
enum class Mouth { Smile, Grin, Frown, Open, Flat, Tongue, Wavy, Teeth, Kiss, Smirk, Small, Yawn };
enum class Extra { None, Blush, Tear, Sweat, Halo, Horns, Hat, Zzz, Bandage, Steam, Mask, Cheeks };

// One row of the face table. drawFace lightens fill for the highlight and darkens it for the
// outline.
struct Face {
    QColor fill;
    Eyes eyes;
    Mouth mouth;
    Extra extra;
};

// Fill colours shared by the face table; kInk, further down, is the colour of eye and mouth
// strokes.
const QColor kYellow(255, 214, 64);
const QColor kOrange(255, 170, 60);
const QColor kRed(236, 84, 70);
const QColor kGreen(150, 214, 96);
const QColor kBlue(120, 176, 236);
const QColor kPurple(176, 132, 220);
const QColor kInk(70, 44, 20);

// The forty faces: 0..39.
const std::array<Face, 40> kFaces{{
    {kYellow, Eyes::Dots, Mouth::Smile, Extra::None},    {kYellow, Eyes::Happy, Mouth::Grin, Extra::None},
    {kYellow, Eyes::Wink, Mouth::Smile, Extra::None},    {kYellow, Eyes::Dots, Mouth::Frown, Extra::None},
    {kYellow, Eyes::Dots, Mouth::Tongue, Extra::None},   {kYellow, Eyes::Wide, Mouth::Open, Extra::None},
    {kYellow, Eyes::Hearts, Mouth::Smile, Extra::None},  {kYellow, Eyes::Glasses, Mouth::Smirk, Extra::None},
    {kYellow, Eyes::Closed, Mouth::Kiss, Extra::Blush},  {kYellow, Eyes::Dots, Mouth::Frown, Extra::Tear},
    {kRed, Eyes::Angry, Mouth::Frown, Extra::Steam},     {kYellow, Eyes::Happy, Mouth::Teeth, Extra::Sweat},
    {kYellow, Eyes::Sleepy, Mouth::Small, Extra::Zzz},   {kYellow, Eyes::Dots, Mouth::Flat, Extra::None},
    {kYellow, Eyes::Rolling, Mouth::Flat, Extra::None},  {kYellow, Eyes::Happy, Mouth::Smile, Extra::Halo},
    {kPurple, Eyes::Angry, Mouth::Smirk, Extra::Horns},  {kGreen, Eyes::Cross, Mouth::Wavy, Extra::None},
    {kYellow, Eyes::Stars, Mouth::Grin, Extra::None},    {kYellow, Eyes::Closed, Mouth::Smile, Extra::Blush},
    {kYellow, Eyes::Wide, Mouth::Wavy, Extra::Sweat},    {kYellow, Eyes::Dots, Mouth::Yawn, Extra::None},
    {kYellow, Eyes::Cross, Mouth::Open, Extra::None},    {kYellow, Eyes::Dots, Mouth::Smile, Extra::Hat},
    {kYellow, Eyes::Dots, Mouth::Flat, Extra::Mask},     {kYellow, Eyes::Dots, Mouth::Small, Extra::Bandage},
    {kBlue, Eyes::Wide, Mouth::Teeth, Extra::None},      {kOrange, Eyes::Happy, Mouth::Grin, Extra::Cheeks},
    {kYellow, Eyes::Wink, Mouth::Tongue, Extra::None},   {kYellow, Eyes::Closed, Mouth::Frown, Extra::Tear},
    {kYellow, Eyes::Glasses, Mouth::Grin, Extra::None},  {kYellow, Eyes::Happy, Mouth::Kiss, Extra::None},
    {kRed, Eyes::Closed, Mouth::Flat, Extra::Blush},     {kYellow, Eyes::Angry, Mouth::Teeth, Extra::None},
    {kGreen, Eyes::Dots, Mouth::Smile, Extra::None},     {kBlue, Eyes::Closed, Mouth::Small, Extra::Zzz},
    {kYellow, Eyes::Stars, Mouth::Open, Extra::None},    {kOrange, Eyes::Wink, Mouth::Smirk, Extra::None},
    {kYellow, Eyes::Hearts, Mouth::Kiss, Extra::Cheeks}, {kPurple, Eyes::Happy, Mouth::Grin, Extra::Halo},
}};

// Round caps and joins stop the short eye and mouth strokes from ending in square corners. The
// width is in logical units, so it scales with the picture.
QPen ink(qreal width = 1.2)
{
    return QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void heart(QPainter& p, QPointF c, qreal s, const QColor& colour)
{
    QPainterPath path;
    path.moveTo(c.x(), c.y() + s * 0.9);
    path.cubicTo(c.x() - s * 1.6, c.y() - s * 0.1, c.x() - s * 0.6, c.y() - s * 1.3, c.x(), c.y() - s * 0.35);
    path.cubicTo(c.x() + s * 0.6, c.y() - s * 1.3, c.x() + s * 1.6, c.y() - s * 0.1, c.x(), c.y() + s * 0.9);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path);
}

// Ten vertices alternate outer and inner radius, starting straight up at −π/2 and stepping 36°,
// which gives five points. The outline is the fill darkened.
void star(QPainter& p, QPointF c, qreal outer, qreal inner, const QColor& colour)
{
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 ? inner : outer;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        poly << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    p.setPen(QPen(colour.darker(140), 0.6));
    p.setBrush(colour);
    p.drawPolygon(poly);
}

// Draws one eye centred at (x, y). Pen and brush are reset first because the previous shape leaves
// its own. left matters only for the shapes that differ by side, the wink and the angry brow.
void drawEye(QPainter& p, Eyes eyes, qreal x, qreal y, bool left)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(ink());
    switch (eyes) {
    case Eyes::Dots:
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(x, y), 1.2, 1.6);
        break;
    case Eyes::Happy:
        // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. So
        // 20° to 160° is the upper part of the ellipse, an arch, while Closed below uses 200° to
        // 340°, the lower part.
        p.drawArc(QRectF(x - 1.8, y - 1.2, 3.6, 3.2), 20 * 16, 140 * 16);
        break;
    case Eyes::Closed:
        p.drawArc(QRectF(x - 1.8, y - 2.4, 3.6, 3.2), 200 * 16, 140 * 16);
        break;
    case Eyes::Wink:
        // The left eye stays an open dot and the right eye becomes a closed line.
        if (left) {
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawEllipse(QPointF(x, y), 1.2, 1.6);
        } else {
            p.drawLine(QPointF(x - 1.6, y), QPointF(x + 1.6, y));
        }
        break;
    case Eyes::Wide:
        p.setBrush(Qt::white);
        p.setPen(ink(0.8));
        p.drawEllipse(QPointF(x, y), 2.0, 2.3);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(x, y + 0.3), 1.0, 1.0);
        break;
    case Eyes::Cross:
        p.drawLine(QPointF(x - 1.4, y - 1.4), QPointF(x + 1.4, y + 1.4));
        p.drawLine(QPointF(x - 1.4, y + 1.4), QPointF(x + 1.4, y - 1.4));
        break;
    case Eyes::Hearts:
        heart(p, QPointF(x, y), 1.9, QColor(224, 40, 60));
        break;
    case Eyes::Glasses:
        p.setPen(ink(0.9));
        p.setBrush(QColor(30, 30, 40));
        p.drawRoundedRect(QRectF(x - 2.6, y - 1.6, 5.2, 3.4), 1.2, 1.2);
        break;
    case Eyes::Stars:
        star(p, QPointF(x, y), 2.4, 1.0, QColor(255, 240, 120));
        break;
    case Eyes::Sleepy:
        p.drawLine(QPointF(x - 1.8, y + 0.4), QPointF(x + 1.8, y + 0.4));
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        // A chord starting at 180° and spanning 180° is the lower half: a pupil hanging under the
        // lid line.
        p.drawChord(QRectF(x - 1.4, y - 0.8, 2.8, 2.4), 180 * 16, 180 * 16);
        break;
    case Eyes::Angry:
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(x, y + 0.5), 1.1, 1.3);
        p.setPen(ink(1.1));
        // The brows slope down toward the middle of the face. Each starts 2.0 outside the eye and
        // ends 1.6 toward the centre, 1.3 lower.
        if (left)
            p.drawLine(QPointF(x - 2.0, y - 2.2), QPointF(x + 1.6, y - 0.9));
        else
            p.drawLine(QPointF(x + 2.0, y - 2.2), QPointF(x - 1.6, y - 0.9));
        break;
    case Eyes::Rolling:
        p.setBrush(Qt::white);
        p.setPen(ink(0.8));
        p.drawEllipse(QPointF(x, y), 2.0, 2.2);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        // The pupil sits up and to the right inside the white, so the eye looks away.
        p.drawEllipse(QPointF(x + 0.4, y - 1.0), 0.9, 0.9);
        break;
    }
}

// Mouths are drawn at fixed positions centred on x 10, all below the eyes, which sit at y 8.
void drawMouth(QPainter& p, Mouth mouth)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(ink());
    switch (mouth) {
    case Mouth::Smile:
        p.drawArc(QRectF(5.5, 7.5, 9, 7), 200 * 16, 140 * 16);
        break;
    case Mouth::Grin: {
        QPainterPath path;
        path.moveTo(5.5, 11.5);
        path.lineTo(14.5, 11.5);
        // The path runs a straight top edge from x 5.5 to 14.5 at y 11.5. The arc then starts at
        // 0° and sweeps clockwise (a negative sweep) under the edge back to the start, closing a
        // half-moon that is filled dark red.
        path.arcTo(QRectF(5.5, 7.5, 9, 8), 0, -180);
        p.setBrush(QColor(120, 30, 30));
        p.setPen(ink(0.9));
        p.drawPath(path);
        break;
    }
    case Mouth::Frown:
        p.drawArc(QRectF(6, 12.5, 8, 6), 20 * 16, 140 * 16);
        break;
    case Mouth::Open:
        p.setBrush(QColor(120, 30, 30));
        p.setPen(ink(0.9));
        p.drawEllipse(QPointF(10, 13.5), 2.0, 2.4);
        break;
    case Mouth::Flat:
        p.drawLine(QPointF(7, 13.5), QPointF(13, 13.5));
        break;
    case Mouth::Tongue:
        p.drawArc(QRectF(5.5, 7.5, 9, 7), 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(236, 90, 110));
        // The tongue is the filled lower half of a small ellipse hanging under the smile arc.
        p.drawChord(QRectF(9.2, 11.6, 3.6, 4.2), 180 * 16, 180 * 16);
        break;
    case Mouth::Wavy: {
        QPainterPath path;
        path.moveTo(6, 14);
        path.quadTo(7.5, 12.5, 9, 14);
        path.quadTo(10.5, 15.5, 12, 14);
        path.quadTo(13, 13, 14, 14);
        p.drawPath(path);
        break;
    }
    case Mouth::Teeth:
        p.setBrush(Qt::white);
        p.setPen(ink(0.9));
        p.drawRoundedRect(QRectF(6, 12, 8, 3.6), 1.2, 1.2);
        p.drawLine(QPointF(6, 13.8), QPointF(14, 13.8));
        break;
    case Mouth::Kiss:
        p.setPen(ink(1.0));
        // Two half arcs from 270° through 0° to 90° bulge to the right; stacked one above the
        // other, they make the puckered lips.
        p.drawArc(QRectF(8.6, 11.2, 2.6, 2.2), 270 * 16, 180 * 16);
        p.drawArc(QRectF(8.6, 13.2, 2.6, 2.2), 270 * 16, 180 * 16);
        break;
    case Mouth::Smirk:
        p.drawArc(QRectF(8, 9.5, 6, 5), 220 * 16, 110 * 16);
        p.drawLine(QPointF(7, 14), QPointF(10, 14.3));
        break;
    case Mouth::Small:
        p.drawArc(QRectF(8.2, 11.8, 3.6, 2.6), 200 * 16, 140 * 16);
        break;
    case Mouth::Yawn:
        p.setBrush(QColor(120, 30, 30));
        p.setPen(ink(0.9));
        p.drawEllipse(QRectF(7.6, 11.4, 4.8, 5.2));
        break;
    }
}

void drawExtra(QPainter& p, Extra extra)
{
    switch (extra) {
    case Extra::None:
        break;
    case Extra::Blush:
    case Extra::Cheeks:
        p.setPen(Qt::NoPen);
        // Blush and Cheeks draw the same two patches; only the alpha differs, 150 against 110, so
        // Cheeks is fainter.
        p.setBrush(QColor(240, 110, 110, extra == Extra::Blush ? 150 : 110));
        p.drawEllipse(QPointF(4.6, 11.2), 1.7, 1.1);
        p.drawEllipse(QPointF(15.4, 11.2), 1.7, 1.1);
        break;
    case Extra::Tear: {
        QPainterPath path;
        path.moveTo(6.2, 10);
        path.quadTo(4.4, 13.2, 6.2, 13.6);
        path.quadTo(8.0, 13.2, 6.2, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(80, 160, 240));
        p.drawPath(path);
        break;
    }
    case Extra::Sweat: {
        QPainterPath path;
        path.moveTo(16, 2.6);
        path.quadTo(14, 6.2, 16, 6.6);
        path.quadTo(18, 6.2, 16, 2.6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 180, 250));
        p.drawPath(path);
        break;
    }
    case Extra::Halo:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(250, 220, 90), 1.4));
        p.drawEllipse(QRectF(4.5, 0.4, 11, 3));
        break;
    case Extra::Horns: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 60, 160));
        QPolygonF l{QPointF(3.2, 5.2), QPointF(2.4, 0.8), QPointF(6.4, 3.2)};
        QPolygonF r{QPointF(16.8, 5.2), QPointF(17.6, 0.8), QPointF(13.6, 3.2)};
        p.drawPolygon(l);
        p.drawPolygon(r);
        break;
    }
    case Extra::Hat:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 60, 70));
        p.drawRect(QRectF(3, 3.6, 14, 1.6));
        p.drawRect(QRectF(6, 0.2, 8, 3.6));
        p.setBrush(QColor(220, 60, 60));
        p.drawRect(QRectF(6, 2.6, 8, 1.0));
        break;
    case Extra::Zzz: {
        p.setPen(QPen(QColor(60, 90, 200), 0.9));
        // The pixel size is in logical units, so the text grows with the painter's scale just like
        // the shapes do.
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(5);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QPointF(14.6, 4.6), QStringLiteral("z"));
        p.drawText(QPointF(16.8, 2.6), QStringLiteral("z"));
        break;
    }
    case Extra::Bandage:
        // save and restore keep the translation and the 35° rotation from leaking into later
        // drawing on this painter.
        p.save();
        p.translate(14.5, 5.5);
        p.rotate(35);
        p.setPen(QPen(QColor(190, 150, 110), 0.5));
        p.setBrush(QColor(240, 210, 170));
        p.drawRoundedRect(QRectF(-3, -1.1, 6, 2.2), 1, 1);
        p.restore();
        break;
    case Extra::Steam:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 220), 1.0));
        p.drawArc(QRectF(1, 0.5, 3, 3), 90 * 16, 180 * 16);
        p.drawArc(QRectF(16, 0.5, 3, 3), 270 * 16, 180 * 16);
        break;
    case Extra::Mask:
        p.setPen(QPen(QColor(150, 170, 190), 0.6));
        p.setBrush(QColor(236, 244, 250));
        p.drawRoundedRect(QRectF(5.2, 11, 9.6, 5.4), 2, 2);
        p.drawLine(QPointF(5.2, 12), QPointF(2.4, 10.4));
        p.drawLine(QPointF(14.8, 12), QPointF(17.6, 10.4));
        break;
    }
}

// The head is painted first. Next come the extras that sit on top of the head (halo, hat, horns),
// so the features cover any overlap. Eyes and mouth follow, and every other extra is drawn over
// them.
void drawFace(QPainter& p, const Face& f)
{
    // The gradient centre (8, 7) lies up and left of the head centre (10, 10). This gives a
    // lighter spot there, fading to the plain fill at radius 11. The head circle spans 1.5 to
    // 18.5.
    QRadialGradient g(QPointF(8, 7), 11);
    g.setColorAt(0, f.fill.lighter(118));
    g.setColorAt(1, f.fill);
    p.setPen(QPen(f.fill.darker(150), 0.9));
    p.setBrush(g);
    p.drawEllipse(QRectF(1.5, 1.5, 17, 17));
    if (f.extra == Extra::Halo || f.extra == Extra::Hat || f.extra == Extra::Horns)
        drawExtra(p, f.extra);
    drawEye(p, f.eyes, 7, 8, true);
    drawEye(p, f.eyes, 13, 8, false);
    // Each lens is 5.2 wide around x 7 and x 13, so the inner edges are at 9.6 and 10.4, exactly
    // the ends of this bridge.
    if (f.eyes == Eyes::Glasses) {
        p.setPen(ink(0.9));
        p.drawLine(QPointF(9.6, 7.6), QPointF(10.4, 7.6));
    }
    // The mask covers the mouth area, so no mouth is drawn under it.
    if (f.extra != Extra::Mask)
        drawMouth(p, f.mouth);
    if (f.extra != Extra::Halo && f.extra != Extra::Hat && f.extra != Extra::Horns)
        drawExtra(p, f.extra);
}

// The twenty things: 40..59.
void drawThing(QPainter& p, int k)
{
    // A shared outline pen for the things that have a border.
    const QPen outline(QColor(60, 60, 60), 0.8);
    // k is the picture index minus forty. Values outside 0..19 reach default and leave the image
    // transparent.
    switch (k) {
    case 0: // heart
        heart(p, QPointF(10, 10), 7.5, QColor(226, 44, 64));
        break;
    case 1: { // broken heart
        heart(p, QPointF(10, 10), 7.5, QColor(180, 50, 70));
        p.setPen(QPen(Qt::white, 1.2));
        // The white zigzag over the heart is the crack.
        p.drawPolyline(QPolygonF{QPointF(10, 6.6), QPointF(8.6, 9.4), QPointF(11.2, 11.6), QPointF(9.6, 16)});
        break;
    }
    case 2: // star
        star(p, QPointF(10, 10.5), 9, 3.8, QColor(255, 206, 40));
        break;
    case 3: { // sun
        p.setPen(QPen(QColor(250, 160, 20), 1.4, Qt::SolidLine, Qt::RoundCap));
        // Eight rays every 45°, each from radius 6 to 8.6. The disc of radius 4.6 leaves a 1.4 gap
        // before the rays start.
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * M_PI / 4;
            p.drawLine(QPointF(10 + 6 * std::cos(a), 10 + 6 * std::sin(a)),
                       QPointF(10 + 8.6 * std::cos(a), 10 + 8.6 * std::sin(a)));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 200, 40));
        p.drawEllipse(QPointF(10, 10), 4.6, 4.6);
        break;
    }
    case 4: { // moon
        QPainterPath moon;
        moon.addEllipse(QPointF(10, 10), 7.5, 7.5);
        QPainterPath cut;
        cut.addEllipse(QPointF(14, 7), 6.5, 6.5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(250, 220, 110));
        // The full disc minus one shifted by (4, −3) leaves a crescent lit on the lower left.
        p.drawPath(moon.subtracted(cut));
        break;
    }
    case 5: // cloud with rain
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(160, 170, 185));
        p.drawEllipse(QPointF(7, 8), 4, 3.6);
        p.drawEllipse(QPointF(12, 6.8), 4.6, 4.4);
        p.drawRoundedRect(QRectF(3, 8, 14, 4.6), 2.2, 2.2);
        p.setPen(QPen(QColor(60, 130, 230), 1.2, Qt::SolidLine, Qt::RoundCap));
        // Three rain streaks under the cloud, each slanting 1.2 to the left over its length.
        for (qreal x : {6.0, 10.0, 14.0})
            p.drawLine(QPointF(x, 14.6), QPointF(x - 1.2, 18));
        break;
    case 6: { // flower
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 120, 180));
        for (int i = 0; i < 5; ++i) {
            // Five petals at radius 4.4 around (10, 8.6), the first straight up and 72° apart. The
            // centre disc is painted afterwards so it covers their inner ends.
            const qreal a = -M_PI / 2 + i * 2 * M_PI / 5;
            p.drawEllipse(QPointF(10 + 4.4 * std::cos(a), 8.6 + 4.4 * std::sin(a)), 3.0, 3.0);
        }
        p.setBrush(QColor(255, 210, 60));
        p.drawEllipse(QPointF(10, 8.6), 2.4, 2.4);
        p.setPen(QPen(QColor(70, 150, 60), 1.2));
        p.drawLine(QPointF(10, 12.5), QPointF(10, 19));
        break;
    }
    case 7: // coffee
        p.setPen(outline);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(3.5, 7, 10, 10), 1.6, 1.6);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(60, 60, 60), 1.3));
        p.drawArc(QRectF(11.5, 9, 5, 5), 270 * 16, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 70, 30));
        p.drawRect(QRectF(4.4, 8, 8.2, 2));
        p.setPen(QPen(QColor(150, 150, 150), 0.9));
        // The two half arcs above the cup are the steam.
        p.drawArc(QRectF(5.5, 1.5, 3, 4), 90 * 16, 180 * 16);
        p.drawArc(QRectF(9, 1.5, 3, 4), 90 * 16, 180 * 16);
        break;
    case 8: // gift
        p.setPen(outline);
        p.setBrush(QColor(90, 150, 230));
        p.drawRect(QRectF(3, 8, 14, 10));
        p.setBrush(QColor(110, 170, 245));
        p.drawRect(QRectF(2, 5.5, 16, 3));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 60, 70));
        p.drawRect(QRectF(8.8, 5.5, 2.4, 12.5));
        p.drawEllipse(QPointF(7.5, 4), 2.2, 1.6);
        p.drawEllipse(QPointF(12.5, 4), 2.2, 1.6);
        break;
    case 9: // cake
        p.setPen(outline);
        p.setBrush(QColor(240, 200, 150));
        p.drawRect(QRectF(3, 10, 14, 8));
        p.setBrush(QColor(250, 170, 200));
        p.drawRect(QRectF(3, 10, 14, 2.6));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 160, 230));
        p.drawRect(QRectF(9.2, 4.5, 1.6, 5.5));
        p.setBrush(QColor(255, 170, 30));
        p.drawEllipse(QPointF(10, 3.2), 1.2, 1.8);
        break;
    case 10: // music note
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 60, 160));
        p.drawEllipse(QPointF(6.5, 15.5), 3, 2.3);
        p.drawEllipse(QPointF(14.5, 13.5), 3, 2.3);
        p.drawRect(QRectF(8.6, 3, 1.4, 12.5));
        p.drawRect(QRectF(16.6, 1, 1.4, 12.5));
        p.drawPolygon(QPolygonF{QPointF(8.6, 3), QPointF(18, 1), QPointF(18, 4), QPointF(8.6, 6)});
        break;
    case 11: // light bulb
        p.setPen(outline);
        p.setBrush(QColor(255, 236, 120));
        p.drawEllipse(QPointF(10, 8), 6, 6);
        p.setBrush(QColor(170, 170, 170));
        p.drawRect(QRectF(7.4, 13.6, 5.2, 4.4));
        p.drawLine(QPointF(7.4, 15.4), QPointF(12.6, 15.4));
        break;
    case 12: // clock
        p.setPen(QPen(QColor(60, 60, 60), 1.0));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(10, 10), 8, 8);
        p.setPen(QPen(QColor(40, 40, 40), 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(10, 4.6));
        p.drawLine(QPointF(10, 10), QPointF(14, 11.6));
        break;
    case 13: // envelope
        p.setPen(outline);
        p.setBrush(QColor(250, 250, 240));
        p.drawRect(QRectF(2, 5, 16, 11));
        p.drawPolyline(QPolygonF{QPointF(2, 5), QPointF(10, 11.5), QPointF(18, 5)});
        break;
    case 14: { // thumbs up
        p.setPen(QPen(QColor(170, 110, 40), 0.8));
        p.setBrush(QColor(255, 200, 90));
        QPainterPath hand;
        hand.moveTo(7, 9);
        hand.lineTo(10, 2.5);
        hand.quadTo(12.5, 2.6, 12, 6);
        hand.lineTo(11.4, 8.4);
        hand.lineTo(16, 8.4);
        hand.quadTo(17.6, 9, 17, 11);
        hand.lineTo(15.6, 16.6);
        hand.quadTo(15, 18, 13.5, 18);
        hand.lineTo(7, 18);
        hand.closeSubpath();
        p.drawPath(hand);
        p.setBrush(QColor(80, 120, 200));
        p.drawRect(QRectF(2.5, 8.6, 4.2, 9.8));
        break;
    }
    case 15: // check mark
        p.setPen(QPen(QColor(40, 170, 70), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(3.5, 10.5), QPointF(8, 15), QPointF(16.5, 4.5)});
        break;
    case 16: // cross mark
        p.setPen(QPen(QColor(220, 50, 50), 3.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.5, 4.5), QPointF(15.5, 15.5));
        p.drawLine(QPointF(15.5, 4.5), QPointF(4.5, 15.5));
        break;
    case 17:   // question mark
    case 18: { // exclamation mark
        p.setPen(Qt::NoPen);
        // Question and exclamation share the disc and the centred text; k chooses the colour and
        // the character.
        p.setBrush(k == 17 ? QColor(60, 120, 220) : QColor(230, 120, 20));
        p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, k == 17 ? QStringLiteral("?") : QStringLiteral("!"));
        break;
    }
    case 19: // lightning
        p.setPen(QPen(QColor(200, 140, 0), 0.6));
        p.setBrush(QColor(255, 215, 40));
        p.drawPolygon(QPolygonF{QPointF(11.5, 1), QPointF(4, 11), QPointF(9.4, 11), QPointF(7.5, 19), QPointF(16, 8),
                                QPointF(10.6, 8), QPointF(13, 1)});
        break;
    default:
        break;
    }
}

// The notice picture: a blue circle with an "i".
void drawNotice(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 110, 210));
    p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(10, 5.6), 1.5, 1.5);
    p.drawRoundedRect(QRectF(8.7, 8.2, 2.6, 7.6), 1, 1);
}

} // namespace

QImage EmoticonPictures::picture(int n, qreal dpr)
{
    // Out-of-range indices give a null image and are not cached.
    if (n < 0 || n >= EmoticonCodec::kPictures)
        return {};
    // A function-level cache shared by every call, keyed by index and by the ratio in hundredths.
    // Ratios of 1.25 and 1.254 both round to 125 and share one image. Nothing removes entries.
    static QHash<QPair<int, int>, QImage> cache;
    const QPair<int, int> key(n, qRound(dpr * 100));
    if (auto it = cache.constFind(key); it != cache.cend())
        return *it;
    // Rounds up so the image covers the whole scaled drawing: with a ratio of 1.5, the side is
    // kSize × 1.5 rounded up to a whole pixel.
    const int px = qCeil(kSize * dpr);
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    // The background starts transparent, so only the drawn shapes show.
    img.fill(Qt::transparent);
    {
        // The painter lives in its own block, so painting ends before the image is tagged and
        // cached.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Scaling the painter lets every drawing function use the same logical coordinates at any
        // ratio.
        p.scale(dpr, dpr);
        // Indices 0..39 pick a table face; indices from there up to the codec's notice index pick
        // a thing; the rest get the notice sign.
        if (n < static_cast<int>(kFaces.size()))
            drawFace(p, kFaces[static_cast<std::size_t>(n)]);
        else if (n < EmoticonCodec::kNoticePicture)
            drawThing(p, n - static_cast<int>(kFaces.size()));
        else
            drawNotice(p);
    }
    // The ratio tag lets Qt show this larger image at its logical size.
    img.setDevicePixelRatio(dpr);
    cache.insert(key, img);
    return img;
}

QIcon EmoticonPictures::icon(int n)
{
    QIcon icon;
    // The icon gets both a 1× and a 2× rendering, so Qt can pick the one that fits the screen.
    icon.addPixmap(QPixmap::fromImage(picture(n, 1.0)));
    icon.addPixmap(QPixmap::fromImage(picture(n, 2.0)));
    return icon;
}

void EmoticonPictures::addTo(QTextDocument& document, int n)
{
    // The resource is named by the codec's image name for picture n.
    const QUrl name(EmoticonCodec::imageName(n));
    // The image is added only once per document: later calls find the resource and draw nothing.
    // The 2× rendering is the one stored.
    if (document.resource(QTextDocument::ImageResource, name).isNull())
        document.addResource(QTextDocument::ImageResource, name, picture(n, 2.0));
}

} // namespace oskel::client::ui
