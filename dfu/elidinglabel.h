// A one-line label that shortens its text with an ellipsis when it is given
// less room than the text needs, instead of asking its layout for the whole
// width. The panel's status row holds device-provided strings of any length:
// a plain QLabel would make the window's minimum width grow with them, or
// overlap its neighbour when the window is already at its minimum.
#pragma once

#include <QLabel>

class ElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget *parent = nullptr);

    // The text as it is painted at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
