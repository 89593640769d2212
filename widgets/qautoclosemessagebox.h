// A message box that presses its own default button after a countdown, showing
// the seconds left on that button ("OK (5)", "OK (4)", ...). Used for messages
// that must not hold up an unattended run. The static functions mirror those
// of QMessageBox, each with a time-out in seconds (0 or less: no countdown).
#pragma once

#include <QMessageBox>
#include <QPointer>

class QAbstractButton;
class QTimer;

class QAutoCloseMessageBox : public QMessageBox
{
    Q_OBJECT
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout NOTIFY timeoutChanged)

public:
    explicit QAutoCloseMessageBox(QWidget *parent = nullptr);
    QAutoCloseMessageBox(QMessageBox::Icon icon, const QString &title, const QString &text,
                         QMessageBox::StandardButtons buttons = QMessageBox::NoButton,
                         QWidget *parent = nullptr,
                         Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    int timeout() const { return m_timeout; }
    void setTimeout(int value);

    // Starts the countdown on the default button; does nothing without one.
    void timeoutHelper();

    // Builds, runs and discards one box; returns the button that closed it
    // (QMessageBox::Cancel when the box was closed without one).
    static QMessageBox::StandardButton showNewMessageBox(QWidget *parent, QMessageBox::Icon icon,
                                                         const QString &title, const QString &text,
                                                         QMessageBox::StandardButtons buttons,
                                                         QMessageBox::StandardButton defaultButton,
                                                         int timeout,
                                                         Qt::TextFormat format = Qt::AutoText);
    // Adds the standard buttons to a box that has none, makes defaultButton
    // (or, without one, the first accepting button) the default, and runs it
    // as showNewMessageBox() does. The box's own exec() runs, so an
    // auto-closing box counts down.
    static QMessageBox::StandardButton execWithButtons(QMessageBox &box,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton);

    // Time-out first.
    static QMessageBox::StandardButton
    critical(int timeout, QWidget *parent, const QString &title, const QString &text,
             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    information(int timeout, QWidget *parent, const QString &title, const QString &text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    question(int timeout, QWidget *parent, const QString &title, const QString &text,
             QMessageBox::StandardButtons buttons
             = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    warning(int timeout, QWidget *parent, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Time-out last.
    static QMessageBox::StandardButton critical(QWidget *parent, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton,
                                                int timeout);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title,
                                                   const QString &text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton,
                                                   int timeout);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton,
                                                int timeout);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title,
                                               const QString &text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton,
                                               int timeout);

    // Text first; an empty title takes the parent's window title.
    static QMessageBox::StandardButton
    critical(QWidget *parent, const QString &text, int timeout, const QString &title = QString(),
             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    information(QWidget *parent, const QString &text, int timeout, const QString &title = QString(),
                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    question(QWidget *parent, const QString &text, int timeout, const QString &title = QString(),
             QMessageBox::StandardButtons buttons
             = QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No),
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    warning(QWidget *parent, const QString &text, int timeout, const QString &title = QString(),
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

signals:
    void timeoutChanged(int value);

public slots:
    int exec() override;
    virtual void show();

private slots:
    virtual void d_timeout();
    virtual void d_finished(int result);

private:
    void setupCountdown();
    void restoreButtonText();
    static QString titleOrParentTitle(QWidget *parent, const QString &title);

    QTimer *m_timer = nullptr;
    int m_timeout = 0;
    int m_remaining = 0;
    QString m_buttonText;
    // The button whose text the countdown decorated, to undo it when the box
    // finishes or is shown again.
    QPointer<QAbstractButton> m_decorated;
};
