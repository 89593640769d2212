// The panel's file drop area: a label on which the user drops one local
// firmware file, or double-clicks to pick one in a file dialog (which the
// panel's Open button and the main window's Open action show as well). It paints a
// rounded, dashed frame with the firmware picture in its lower left corner,
// remembers the last file in the settings, and reports the chosen file with
// changed().
#pragma once

#include <QLabel>
#include <QRect>

class QMimeData;

class DropArea : public QLabel
{
    Q_OBJECT

public:
    explicit DropArea(QWidget *parent = nullptr);

    // Where the firmware picture goes in a widget of this size.
    static QRect pictureRect(int width, int height);
    // The local path of a drag that may be dropped here, else empty: exactly
    // one URL, and a local file.
    static QString acceptablePath(const QMimeData *data);

public slots:
    void clear();
    // The file dialog of a double click: a picked file is remembered and
    // reported with changed(); a cancelled dialog changes nothing.
    void openFileDialog();

signals:
    void changed(const QString &file);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool m_dark = false;
};
