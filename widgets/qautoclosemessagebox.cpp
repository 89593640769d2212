// The auto-closing message box: a countdown timer ticks once a second and
// decorates the default button with the seconds left; at zero it presses the
// button as if the user had.
#include "widgets/qautoclosemessagebox.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>

namespace {
// The suffix is built apart from the button text, so a "%1" inside that text is never taken for
// the placeholder. Callers pass the undecorated text each time; passing the button's current text
// would pile up suffixes, as in "OK (5) (4)".
QString decorated(const QString &text, int remaining)
{
    return text + QStringLiteral(" (%1)").arg(remaining);
}
} // namespace

QAutoCloseMessageBox::QAutoCloseMessageBox(QWidget *parent)
    : QMessageBox(parent)
{
    // Both constructors must run this, since the countdown methods use m_timer without a null
    // check.
    setupCountdown();
}

QAutoCloseMessageBox::QAutoCloseMessageBox(QMessageBox::Icon icon, const QString &title,
                                           const QString &text,
                                           QMessageBox::StandardButtons buttons, QWidget *parent,
                                           Qt::WindowFlags flags)
    : QMessageBox(icon, title, text, buttons, parent, flags)
{
    setupCountdown();
}

void QAutoCloseMessageBox::setupCountdown()
{
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("countdownTimer"));
    // One tick per 1000 ms is what makes m_timeout and m_remaining count in seconds.
    m_timer->setInterval(1000);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &QAutoCloseMessageBox::d_timeout);
    // QDialog emits finished() however the dialog is ended, by a button or by rejection, so the
    // clean-up doesn't depend on the countdown running out.
    connect(this, &QDialog::finished, this, &QAutoCloseMessageBox::d_finished);
}

// Only stores the value; the timer is started by timeoutHelper(). During a running countdown the
// count goes on from the new value: set to 10, the next tick shows 9. Setting the value already
// held neither resets the count nor emits the signal.
void QAutoCloseMessageBox::setTimeout(int value)
{
    if (value == m_timeout)
        return;
    m_timeout = value;
    m_remaining = value;
    emit timeoutChanged(value);
}

void QAutoCloseMessageBox::timeoutHelper()
{
    // A second show() while a countdown runs must not take the decorated text
    // as the button's own.
    restoreButtonText();
    // The default button is looked up here, so it has to be chosen before show() or exec() is
    // called.
    QPushButton *button = defaultButton();
    if (!button)
        return;
    m_buttonText = button->text();
    // With a time-out of 0 or less the button keeps its plain text and the timer is not started.
    if (m_timeout > 0) {
        m_remaining = m_timeout;
        m_decorated = button;
        button->setText(decorated(m_buttonText, m_remaining));
        // Starting a timer that is already running restarts it, so the first second of a repeated
        // show() is a full one.
        m_timer->start();
    }
}

void QAutoCloseMessageBox::show()
{
    timeoutHelper();
    QMessageBox::show();
}

// QDialog::exec() shows the dialog through QWidget::show(), which is not virtual and so doesn't
// reach the show() above. The countdown therefore has to be started here as well.
int QAutoCloseMessageBox::exec()
{
    timeoutHelper();
    return QMessageBox::exec();
}

// One tick of the countdown. With a time-out of 3 the button starts at "(3)", the first two ticks
// show "(2)" and "(1)", and the third brings the count to 0 and presses the button.
void QAutoCloseMessageBox::d_timeout()
{
    if (m_timeout <= 0)
        return;
    --m_remaining;
    QPushButton *button = defaultButton();
    // The press goes through the button's normal click handling, so clickedButton() reports it
    // like a user's click. The timer is stopped here only if there is no button to press;
    // otherwise d_finished() stops it once the box closes.
    if (m_remaining <= 0) {
        if (button)
            button->animateClick(1);
        else
            m_timer->stop();
    } else if (button) {
        button->setText(decorated(m_buttonText, m_remaining));
    }
}

void QAutoCloseMessageBox::d_finished(int result)
{
    Q_UNUSED(result)
    m_timer->stop();
    // Gives the button its own text back, so that a box shown again starts from a clean label.
    restoreButtonText();
}

void QAutoCloseMessageBox::restoreButtonText()
{
    // m_decorated is a QPointer and turns null if the button is deleted, so a vanished button is
    // skipped.
    if (m_decorated)
        m_decorated->setText(m_buttonText);
    // Clearing makes a second call do nothing, as when timeoutHelper() runs after d_finished() has
    // already restored the text.
    m_decorated.clear();
}

QMessageBox::StandardButton QAutoCloseMessageBox::showNewMessageBox(
    QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton, int timeout,
    Qt::TextFormat format)
{
    // Created without buttons because execWithButtons() adds them; passing them here too would
    // show each one twice.
    QAutoCloseMessageBox box(icon, title, text, QMessageBox::NoButton, parent,
                             Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(format);
    // Must precede execWithButtons(), whose exec() reads the time-out when it starts the
    // countdown.
    box.setTimeout(timeout);
    return execWithButtons(box, buttons, defaultButton);
}

QMessageBox::StandardButton
QAutoCloseMessageBox::execWithButtons(QMessageBox &box, QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton defaultButton)
{
    auto *buttonBox = box.findChild<QDialogButtonBox *>();
    // Each standard button is a single bit, so doubling the mask visits them from Ok up to
    // RestoreDefaults. That order, not the caller's, decides which accepting button comes first.
    for (uint mask = QMessageBox::Ok; mask <= QMessageBox::RestoreDefaults; mask <<= 1) {
        const auto standard = QMessageBox::StandardButton(mask);
        if (!buttons.testFlag(standard))
            continue;
        QPushButton *button = box.addButton(standard);
        // The first match stays the default; later buttons are still added but no longer
        // considered.
        if (box.defaultButton())
            continue;
        const bool acceptRole
            = buttonBox && buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole;
        // Yes has the role YesRole, not AcceptRole: a Yes/No box without a named default gets none
        // here, and so no countdown. The same holds when defaultButton is not among the requested
        // buttons.
        if ((defaultButton == QMessageBox::NoButton && acceptRole) || defaultButton == standard)
            box.setDefaultButton(button);
    }
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    // The answer is taken from the clicked button, not from the return value of exec().
    return box.standardButton(box.clickedButton());
}

// With neither a title nor a parent the title stays empty.
QString QAutoCloseMessageBox::titleOrParentTitle(QWidget *parent, const QString &title)
{
    if (title.isEmpty() && parent)
        return parent->windowTitle();
    return title;
}

QMessageBox::StandardButton
QAutoCloseMessageBox::critical(int timeout, QWidget *parent, const QString &title,
                               const QString &text, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton)
{
    // No format is passed in these shorthand functions, so Qt::AutoText applies and text that
    // looks like HTML is rendered as rich text. PlainText::message() is the way to show outside
    // text literally.
    return showNewMessageBox(parent, Critical, title, text, buttons, defaultButton, timeout);
}

QMessageBox::StandardButton
QAutoCloseMessageBox::information(int timeout, QWidget *parent, const QString &title,
                                  const QString &text, QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton)
{
    return showNewMessageBox(parent, Information, title, text, buttons, defaultButton, timeout);
}

QMessageBox::StandardButton
QAutoCloseMessageBox::question(int timeout, QWidget *parent, const QString &title,
                               const QString &text, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton)
{
    return showNewMessageBox(parent, Question, title, text, buttons, defaultButton, timeout);
}

QMessageBox::StandardButton QAutoCloseMessageBox::warning(int timeout, QWidget *parent,
                                                          const QString &title, const QString &text,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton)
{
    return showNewMessageBox(parent, Warning, title, text, buttons, defaultButton, timeout);
}

// In this form the buttons, the default button and the time-out have no default values, so a
// caller has to give all of them.
QMessageBox::StandardButton
QAutoCloseMessageBox::critical(QWidget *parent, const QString &title, const QString &text,
                               QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton, int timeout)
{
    return showNewMessageBox(parent, Critical, title, text, buttons, defaultButton, timeout);
}

QMessageBox::StandardButton
QAutoCloseMessageBox::information(QWidget *parent, const QString &title, const QString &text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton, int timeout)
{
    return showNewMessageBox(parent, Information, title, text, buttons, defaultButton, timeout);
}

QMessageBox::StandardButton
QAutoCloseMessageBox::question(QWidget *parent, const QString &title, const QString &text,
                               QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton, int timeout)
{
    return showNewMessageBox(parent, Question, title, text, buttons, defaultButton, timeout);
}

QMessageBox::StandardButton QAutoCloseMessageBox::warning(QWidget *parent, const QString &title,
                                                          const QString &text,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton,
                                                          int timeout)
{
    return showNewMessageBox(parent, Warning, title, text, buttons, defaultButton, timeout);
}

// Told apart from the title-first form by its third argument, a number here and a string there.
QMessageBox::StandardButton
QAutoCloseMessageBox::critical(QWidget *parent, const QString &text, int timeout,
                               const QString &title, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton)
{
    return showNewMessageBox(parent, Critical, titleOrParentTitle(parent, title), text, buttons,
                             defaultButton, timeout);
}

QMessageBox::StandardButton
QAutoCloseMessageBox::information(QWidget *parent, const QString &text, int timeout,
                                  const QString &title, QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton)
{
    return showNewMessageBox(parent, Information, titleOrParentTitle(parent, title), text, buttons,
                             defaultButton, timeout);
}

QMessageBox::StandardButton
QAutoCloseMessageBox::question(QWidget *parent, const QString &text, int timeout,
                               const QString &title, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton defaultButton)
{
    return showNewMessageBox(parent, Question, titleOrParentTitle(parent, title), text, buttons,
                             defaultButton, timeout);
}

QMessageBox::StandardButton QAutoCloseMessageBox::warning(QWidget *parent, const QString &text,
                                                          int timeout, const QString &title,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton)
{
    return showNewMessageBox(parent, Warning, titleOrParentTitle(parent, title), text, buttons,
                             defaultButton, timeout);
}
