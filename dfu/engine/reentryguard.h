// Keeps an object safe to delete while one of its own calls is still running.
//
// A call that waits on the line (a local event loop) or emits a signal can
// find, when it gets control back, that the object's owner deleted the object
// in the meantime: from a timer, a slot connected to that signal, a message
// box's event loop. Every such call holds a ReentryGuard and checks gone()
// after anything that may have run events or slots; once gone, it touches no
// member and returns.
//
// What the object owns and a call may still be using on the stack (a serial
// channel inside its wait, an open file) must not be deleted under it: the
// destructor passes those objects to release(), which deletes them at once when
// no call is running and otherwise hands them to the outermost call, which
// deletes them once it has unwound.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class ReentryGuard
{
public:
    // The running calls of one object, outermost first: a member of it.
    using Calls = QList<ReentryGuard *>;

    ReentryGuard(QObject *object, Calls &calls);
    ~ReentryGuard();
    ReentryGuard(const ReentryGuard &) = delete;
    ReentryGuard &operator=(const ReentryGuard &) = delete;

    // Whether the object has been deleted since the call began.
    bool gone() const { return m_object.isNull(); }

    // For the object's destructor (or whenever it lets go of something it
    // owns): deletes owned now, or after the outermost running call.
    static void release(Calls &calls, QObject *owned);

private:
    QPointer<QObject> m_object;
    Calls *m_calls;
    QList<QObject *> m_orphans;
};
