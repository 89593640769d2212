// Device-type catalogue parsing.
#include "mainwindow/catalogue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

// Turns the JSON catalogue into entries sorted by key and answers two lookups over them. The list
// is emptied first, so data that is not a JSON object returns false with no entries, while an
// object without "devices" returns true with none. Fields other than name and descr stay as
// variants in members, where productNames() reads "id" and transportForProduct() reads
// "transport".
bool Catalogue::parse(const QByteArray &data, QList<CatalogueEntry> *entries)
{
    entries->clear();
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return false;

    const QJsonObject devices = doc.object().value(QStringLiteral("devices")).toObject();
    QStringList keys = devices.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : qAsConst(keys)) {
        const QJsonObject obj = devices.value(key).toObject();
        CatalogueEntry entry;
        entry.key = key;
        entry.name = obj.value(QStringLiteral("name")).toString();
        entry.descr = obj.value(QStringLiteral("descr")).toString();
        for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
            if (it.key() == QLatin1String("name") || it.key() == QLatin1String("descr"))
                continue;
            entry.members.insert(it.key(), it.value().toVariant());
        }
        entries->append(entry);
    }
    return true;
}

QStringList Catalogue::productNames(const CatalogueEntry &entry)
{
    const QVariant ids = entry.members.value(QStringLiteral("id"));
    // A JSON array arrives here as a QVariantList; a lone string or a missing "id" gives no names.
    if (ids.userType() != QMetaType::QVariantList)
        return {};
    QStringList names;
    const QVariantList list = ids.toList();
    for (const QVariant &v : list) {
        if (v.userType() == QMetaType::QString)
            names << v.toString();
    }
    return names;
}

QString Catalogue::transportForProduct(const QList<CatalogueEntry> &entries, const QString &product)
{
    for (const CatalogueEntry &entry : entries) {
        if (!productNames(entry).contains(product))
            continue;
        // A matching entry without a transport does not end the search; a later one may still
        // supply it.
        const QString transport = entry.members.value(QStringLiteral("transport")).toString();
        if (!transport.isEmpty())
            return transport;
    }
    return {};
}
