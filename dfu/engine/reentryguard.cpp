// The guard of calls that may outlive their object. See reentryguard.h.
#include "dfu/engine/reentryguard.h"

ReentryGuard::ReentryGuard(QObject *object, Calls &calls)
    : m_object(object)
    , m_calls(&calls)
{
    calls.append(this);
}

ReentryGuard::~ReentryGuard()
{
    // Once the object is gone its list of calls has gone with it.
    if (m_object)
        m_calls->removeOne(this);
    qDeleteAll(m_orphans);
}

void ReentryGuard::release(Calls &calls, QObject *owned)
{
    if (!owned)
        return;
    if (calls.isEmpty())
        delete owned;
    else
        calls.first()->m_orphans.append(owned);
}
