#pragma once

#include <QString>
#include <QToolButton>

namespace oskel::client::ui {

// A flat tool button showing its text, as the conversation window's button row and
// format bar use them.
inline QToolButton* makeTextButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    return b;
}

} // namespace oskel::client::ui
