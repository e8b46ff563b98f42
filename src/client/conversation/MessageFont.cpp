/*
 * Describes a message's font, builds it from chat records, and converts it to and from the
 * "name|size|colour|style" text stored with history rows. Colours are a 24-bit value with red in
 * the low byte. They are written as a table name when one matches exactly, and as "$" with eight
 * hex digits otherwise.
 */
#include "client/conversation/MessageFont.h"

#include <array>

#include "client/session/WireText.h"

namespace oskel::client {

namespace {
struct NamedColour {
    const char* name;
    unsigned value; // 0x00BBGGRR
};
constexpr std::array<NamedColour, 20> kNamed = {{
    {"clBlack", 0x000000},      {"clMaroon", 0x000080},  {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000},       {"clPurple", 0x800080},  {"clTeal", 0x808000},  {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},     {"clRed", 0x0000FF},     {"clLime", 0x00FF00},  {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},       {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},  {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
}};

unsigned valueOf(const QColor& c)
{
    // Example: QColor(255, 0, 0) packs to 0x0000FF, which colourText writes as "clRed"; alpha is
    // dropped.
    return static_cast<unsigned>(c.red()) | static_cast<unsigned>(c.green()) << 8 |
           static_cast<unsigned>(c.blue()) << 16;
}

QColor colourOf(unsigned v)
{
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v >> 16 & 0xFF));
}

template <class Record> MessageFont fontOf(const Record& r)
{
    MessageFont f;
    // An empty name, a size of zero or less, or an unreadable colour leaves the MessageFont
    // default in place.
    if (!r.FontName.empty())
        f.name = fromWire(r.FontName);
    if (r.FontSize > 0)
        f.size = r.FontSize;
    if (const auto c = MessageFont::colourFromText(fromWire(r.FontColor)))
        f.colour = *c;
    f.bold = r.Bold;
    f.italic = r.Italic;
    f.underline = r.Underline;
    return f;
}
} // namespace

int MessageFont::MakeFontStyle(bool bold, bool italic, bool underline)
{
    // Example: bold and underline give 1 | 4 = 5; fromText accepts only styles from 0 to 7.
    return (bold ? 1 : 0) | (italic ? 2 : 0) | (underline ? 4 : 0);
}

QStringList MessageFont::namedColours()
{
    QStringList names;
    for (const auto& c : kNamed)
        names << QString::fromLatin1(c.name);
    return names;
}

QString MessageFont::colourText(const QColor& colour)
{
    const unsigned v = valueOf(colour);
    for (const auto& c : kNamed)
        if (c.value == v)
            return QString::fromLatin1(c.name);
    // Example: QColor(1, 2, 3) has value 0x030201 and no name, giving "$00030201".
    return QStringLiteral("$%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<QColor> MessageFont::colourFromText(const QString& text)
{
    for (const auto& c : kNamed)
        if (text == QLatin1String(c.name))
            return colourOf(c.value);
    // Accepts "$" with one to eight hex digits; bits above the lowest 24 are masked off, so
    // "$FF0000FF" reads as red.
    if (text.size() >= 2 && text.size() <= 9 && text.startsWith(QLatin1Char('$'))) {
        bool ok = false;
        const unsigned v = text.mid(1).toUInt(&ok, 16);
        if (ok)
            return colourOf(v & 0xFFFFFF);
    }
    return std::nullopt;
}

MessageFont MessageFont::fromRecord(const protocol::TChatRecord& r)
{
    return fontOf(r);
}

MessageFont MessageFont::fromRecord(const protocol::TMultChatRecord& r)
{
    return fontOf(r);
}

MessageFont MessageFont::offlineBody()
{
    return {};
}

MessageFont MessageFont::header()
{
    MessageFont f;
    f.colour = colourOf(0xFF0000); // blue
    return f;
}

QString MessageFont::toText() const
{
    return name + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + colourText(colour) + QLatin1Char('|') +
           QString::number(MakeFontStyle(bold, italic, underline));
}

std::optional<MessageFont> MessageFont::fromText(const QString& text)
{
    // The name may hold "|" itself: the three other fields are the last three.
    const QStringList parts = text.split(QLatin1Char('|'));
    // Fewer than four fields give no font, for example the empty text of a row stored without one.
    if (parts.size() < 4)
        return std::nullopt;
    bool sizeOk = false;
    bool styleOk = false;
    const int size = parts[parts.size() - 3].toInt(&sizeOk);
    const int style = parts[parts.size() - 1].toInt(&styleOk);
    const auto colour = colourFromText(parts[parts.size() - 2]);
    // Example: "A|B|10|clRed|5" gives name "A|B", size 10, red, bold and underline;
    // "Arial|0|clRed|1" fails on its size.
    if (!sizeOk || size <= 0 || !styleOk || style < 0 || style > 7 || !colour)
        return std::nullopt;
    MessageFont f;
    f.name = parts.mid(0, parts.size() - 3).join(QLatin1Char('|'));
    f.size = size;
    f.colour = *colour;
    f.bold = style & 1;
    f.italic = style & 2;
    f.underline = style & 4;
    return f;
}

} // namespace oskel::client
