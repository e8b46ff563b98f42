#pragma once

#include <QWidget>

#include "client/conversation/MessageFont.h"

class QComboBox;
class QFontComboBox;
class QToolButton;

namespace oskel::client::ui {

// The conversation window's format bar: the font list, the size list, bold, italic and
// underline, the colour list and the emoticon button. Together they make the composing
// font; every change of it is announced. The font's name is the family the user chose
// ("Arial" until he picks another), whatever this machine draws it with.
class FormatBar : public QWidget {
    Q_OBJECT
public:
    explicit FormatBar(QWidget* parent = nullptr);

    // The composing font as the bar shows it.
    MessageFont composingFont() const;

    QFontComboBox* fontList() const { return fontList_; }
    QComboBox* sizeList() const { return sizeList_; }
    QComboBox* colourList() const { return colourList_; }
    QToolButton* boldButton() const { return boldButton_; }
    QToolButton* emoticonButton() const { return emoticonButton_; }

signals:
    void composingFontChanged();
    void emoticonsClicked();

private:
    void toggle(bool& style);

    QFontComboBox* fontList_ = nullptr;
    QComboBox* sizeList_ = nullptr;
    QToolButton* boldButton_ = nullptr;
    QToolButton* italicButton_ = nullptr;
    QToolButton* underlineButton_ = nullptr;
    QComboBox* colourList_ = nullptr;
    QToolButton* emoticonButton_ = nullptr;
    bool bold_ = false;
    bool italic_ = false;
    bool underline_ = false;
    QString family_ = QStringLiteral("Arial");
};

} // namespace oskel::client::ui
