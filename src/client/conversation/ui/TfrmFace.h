#pragma once

#include <QWidget>

namespace oskel::client::ui {

// The emoticon picker: a borderless pop-up of the 60 emoticons in 5 rows of 12. A click
// on one reports it and closes the picker; a click anywhere else closes it too.
class TfrmFace : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFace(QWidget* parent);

signals:
    void chosen(int picture);
};

} // namespace oskel::client::ui
