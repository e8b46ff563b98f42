/*
 * Builds the emoticon pop-up with one auto-raised button per picture, from 0 to
 * EmoticonCodec::kLastInHistory, laid out twelve to a row. Each button emits chosen with its own
 * index and then closes the pop-up, which deletes itself on close.
 */
#include "client/conversation/ui/TfrmFace.h"

#include <QGridLayout>
#include <QToolButton>

#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/ui/EmoticonPictures.h"

namespace oskel::client::ui {

TfrmFace::TfrmFace(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmFace"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(0);
    for (int k = 0; k <= EmoticonCodec::kLastInHistory; ++k) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("face%1").arg(k));
        b->setAutoRaise(true);
        b->setFixedSize(27, 26);
        b->setIconSize(QSize(EmoticonPictures::kSize, EmoticonPictures::kSize));
        b->setIcon(EmoticonPictures::icon(k));
        b->setToolTip(EmoticonCodec::token(k));
        connect(b, &QToolButton::clicked, this, [this, k] {
            emit chosen(k);
            close();
        });
        // Picture k goes to row k / 12 and column k % 12. For example, picture 25 lands in row 2,
        // column 1.
        grid->addWidget(b, k / 12, k % 12);
    }
    setFixedSize(335, 137);
}

} // namespace oskel::client::ui
