// The update feed's address rule (see updateaddress.h).
#include "updater/updateaddress.h"

#include "updater/appupdater.h"

#include <QHostAddress>
#include <QUrl>

namespace {

bool loopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A name is looked up by the resolver and may lead anywhere: only an
    // address literal proves the loopback interface.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool refuse(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return false;
}

} // namespace

bool updateAddressAllowed(const QString &address, QString *reason)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (address.trimmed().isEmpty() || !url.isValid() || url.isRelative())
        return refuse(reason, AppUpdater::tr("\"%1\" is not a valid address").arg(address));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return refuse(reason,
                      AppUpdater::tr("the scheme \"%1\" is not allowed, only https").arg(scheme));
    if (url.host().isEmpty())
        return refuse(reason, AppUpdater::tr("\"%1\" names no server").arg(address));
    if (scheme == QLatin1String("http") && !loopbackHost(url.host()))
        return refuse(reason,
                      AppUpdater::tr("http is allowed only to this computer, not to %1; use https")
                          .arg(url.host()));
    if (reason)
        reason->clear();
    return true;
}
