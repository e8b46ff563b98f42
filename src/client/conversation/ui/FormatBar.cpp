/*
 * Builds the format bar's controls, lays them out in one row and turns each change into
 * composingFontChanged. The family is kept in family_ and the bold, italic and underline styles in
 * three flags. Size and colour are read back from the lists' item data whenever composingFont is
 * called. The three style buttons only display the flags: toggle flips a flag, announces the
 * change, then sets every button's check from the flags.
 */
#include "client/conversation/ui/FormatBar.h"

#include <QComboBox>
#include <QFontComboBox>
#include <QHBoxLayout>

#include "client/conversation/ui/EmoticonPictures.h"
#include "client/conversation/ui/TextButton.h"

namespace oskel::client::ui {

namespace {

// A 14 by 14 square of one colour, used as the icon in front of each entry of the colour list.
QIcon swatch(const QColor& colour)
{
    QPixmap pm(14, 14);
    pm.fill(colour);
    return QIcon(pm);
}

} // namespace

FormatBar::FormatBar(QWidget* parent) : QWidget(parent)
{
    fontList_ = new QFontComboBox(this);
    fontList_->setObjectName(QStringLiteral("RzFontComboBox1"));
    fontList_->setCurrentFont(QFont(family_));
    fontList_->setEditText(family_); // the name the font goes by, not this machine's substitute
    fontList_->setMaximumWidth(150);
    sizeList_ = new QComboBox(this);
    sizeList_->setObjectName(QStringLiteral("RzComboBox1"));
    // Each entry carries its size as item data, which composingFont reads. Until another entry is
    // chosen, the first entry, 8, is the size.
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22})
        sizeList_->addItem(QString::number(size), size);
    boldButton_ = makeTextButton(this, "btnBold", QStringLiteral("B"));
    italicButton_ = makeTextButton(this, "btnItalic", QStringLiteral("I"));
    underlineButton_ = makeTextButton(this, "btnUnderLine", QStringLiteral("U"));
    QFont f = boldButton_->font();
    f.setBold(true);
    boldButton_->setFont(f);
    f.setBold(false);
    f.setItalic(true);
    italicButton_->setFont(f);
    f.setItalic(false);
    f.setUnderline(true);
    underlineButton_->setFont(f);
    boldButton_->setToolTip(QStringLiteral("Bold"));
    italicButton_->setToolTip(QStringLiteral("Italic"));
    underlineButton_->setToolTip(QStringLiteral("Underline"));
    colourList_ = new QComboBox(this);
    colourList_->setObjectName(QStringLiteral("cbbColor"));
    for (const QString& name : MessageFont::namedColours()) {
        const QColor c = *MessageFont::colourFromText(name);
        // The list shows the name without its first two characters, while the QColor itself is
        // kept as item data for composingFont.
        colourList_->addItem(swatch(c), name.mid(2), c);
    }
    emoticonButton_ = makeTextButton(this, "btnFace", QString());
    emoticonButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    emoticonButton_->setIcon(EmoticonPictures::icon(0));
    emoticonButton_->setIconSize(QSize(EmoticonPictures::kSize, EmoticonPictures::kSize));
    emoticonButton_->setToolTip(QStringLiteral("Emoticons"));
    for (QToolButton* b : {boldButton_, italicButton_, underlineButton_})
        b->setCheckable(true);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    l->addWidget(fontList_);
    l->addWidget(sizeList_);
    l->addWidget(boldButton_);
    l->addWidget(italicButton_);
    l->addWidget(underlineButton_);
    l->addWidget(colourList_);
    l->addWidget(emoticonButton_);
    l->addStretch(1);

    // family_ changes only here, so the family set above stays the composing font's name until the
    // user picks one from the list.
    connect(fontList_, &QFontComboBox::currentFontChanged, this, [this](const QFont& font) {
        family_ = font.family();
        emit composingFontChanged();
    });
    connect(sizeList_, &QComboBox::currentIndexChanged, this, &FormatBar::composingFontChanged);
    connect(colourList_, &QComboBox::currentIndexChanged, this, &FormatBar::composingFontChanged);
    // Qt flips a checkable button's check by itself on a click; toggle then sets it again from the
    // flag, so flag and button agree.
    connect(boldButton_, &QToolButton::clicked, this, [this] { toggle(bold_); });
    connect(italicButton_, &QToolButton::clicked, this, [this] { toggle(italic_); });
    connect(underlineButton_, &QToolButton::clicked, this, [this] { toggle(underline_); });
    connect(emoticonButton_, &QToolButton::clicked, this, &FormatBar::emoticonsClicked);
}

MessageFont FormatBar::composingFont() const
{
    MessageFont f;
    f.name = family_;
    f.size = sizeList_->currentData().toInt();
    f.colour = colourList_->currentData().value<QColor>();
    f.bold = bold_;
    f.italic = italic_;
    f.underline = underline_;
    return f;
}

void FormatBar::toggle(bool& style)
{
    // Example: bold_ is false, a click on B makes it true, listeners read true through
    // composingFont, and the B button ends checked.
    style = !style;
    emit composingFontChanged();
    // The buttons follow the styles.
    boldButton_->setChecked(bold_);
    italicButton_->setChecked(italic_);
    underlineButton_->setChecked(underline_);
}

} // namespace oskel::client::ui
