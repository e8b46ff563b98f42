#pragma once

#include <cstdint>
#include <optional>

#include <QColor>
#include <QString>
#include <QStringList>

#include "protocol/ConversationRecords.h"

namespace oskel::client {

// The font that travels with every message: name, size, colour as its colour text, and
// bold, italic, underline.
struct MessageFont {
    QString name = QStringLiteral("Arial");
    int size = 8;
    QColor colour = Qt::black;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    // Bit 0 bold, bit 1 italic, bit 2 underline.
    static int MakeFontStyle(bool bold, bool italic, bool underline);

    // The colour text: a standard name ("clBlack", ...) or "$" and the value 0x00BBGGRR
    // as eight upper-case hexadecimal digits.
    static QString colourText(const QColor& colour);
    // The standard colours by name ("clBlack", ...), in the order of the colour list.
    static QStringList namedColours();
    // The colour of a colour text; nullopt for a text that names none (system colour
    // names such as "clWindowText" included).
    static std::optional<QColor> colourFromText(const QString& text);

    // The font of a received record; what does not parse keeps the default.
    static MessageFont fromRecord(const protocol::TChatRecord& record);
    static MessageFont fromRecord(const protocol::TMultChatRecord& record);
    // Writes name, size, colour text and style into a record (the record's encoder cuts
    // texts to their fields on character boundaries).
    template <class Record> void toRecord(Record& r) const
    {
        r.FontName = name.toStdString();
        r.FontSize = static_cast<std::uint16_t>(size);
        r.FontColor = colourText(colour).toStdString();
        r.Bold = bold;
        r.Italic = italic;
        r.Underline = underline;
    }

    // The font as the history keeps it: "name|size|colour text|style"; nullopt for a
    // text that is no such font.
    QString toText() const;
    static std::optional<MessageFont> fromText(const QString& text);

    // The body of an offline message and every header and notice.
    static MessageFont offlineBody();
    static MessageFont header();

    bool operator==(const MessageFont&) const = default;
};

} // namespace oskel::client
