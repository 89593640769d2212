// Device-type catalogue parsing.
#include "catalogue/catalogue.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

namespace {
// The members an entry may have besides "name" and "descr".
const QStringList documentedMembers { QStringLiteral("transport"), QStringLiteral("id"),
                                      QStringLiteral("select") };

// The descriptions of resources/data/variables.json, for the translator.
const char *const builtInTexts[] = {
    QT_TRANSLATE_NOOP("Catalogue", "Small-size devices (watchdog, yrtemp-1, etc)"),
    QT_TRANSLATE_NOOP("Catalogue", "Medium-size devices (programmable controllers)"),
    QT_TRANSLATE_NOOP("Catalogue", "Devices with UART/RS485 interface"),
};

// Every item keeps its place: one with no text form, such as a nested object, becomes an empty
// string, so the result is as long as the array. [7, {}, "A"] gives "7", "" and "A".
QStringList itemTexts(const QVariant &list)
{
    QStringList texts;
    // A lone string or a missing member ends here as an empty list; it is not taken as a list of
    // one.
    if (list.userType() != QMetaType::QVariantList)
        return texts;
    const QVariantList items = list.toList();
    for (const QVariant &item : items)
        texts << item.toString();
    return texts;
}
} // namespace

bool Catalogue::parse(const QByteArray &data, QList<CatalogueEntry> *entries)
{
    entries->clear();
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return false;

    // toObject() gives an empty object for a missing or wrongly typed member, so the loop below
    // runs zero times and the parse still succeeds.
    const QJsonObject devices = doc.object().value(QStringLiteral("devices")).toObject();
    QStringList keys = devices.keys();
    // transportForProduct takes the first match, so this order decides which entry wins when
    // several list the same product.
    std::sort(keys.begin(), keys.end());
    for (const QString &key : qAsConst(keys)) {
        // A value that is not an object still yields an entry, with its key and nothing else.
        const QJsonObject obj = devices.value(key).toObject();
        CatalogueEntry entry;
        entry.key = key;
        entry.name = obj.value(QStringLiteral("name")).toString();
        entry.descr = obj.value(QStringLiteral("descr")).toString();
        for (const QString &member : documentedMembers) {
            if (obj.contains(member))
                entry.members.insert(member, obj.value(member).toVariant());
        }
        entries->append(entry);
    }
    return true;
}

// Items that are not strings are left out here, while typeIds turns them into text: ["A", 7, "B"]
// gives A and B here but A, 7 and B there, so positions in the two lists must not be mixed.
QStringList Catalogue::productNames(const CatalogueEntry &entry)
{
    const QVariant ids = entry.members.value(QStringLiteral("id"));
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

QString Catalogue::transport(const CatalogueEntry &entry)
{
    return entry.members.value(QStringLiteral("transport")).toString();
}

QStringList Catalogue::typeIds(const CatalogueEntry &entry)
{
    return itemTexts(entry.members.value(QStringLiteral("id")));
}

QStringList Catalogue::prompts(const CatalogueEntry &entry)
{
    return itemTexts(entry.members.value(QStringLiteral("select")));
}

QString Catalogue::transportForProduct(const QList<CatalogueEntry> &entries, const QString &product)
{
    for (const CatalogueEntry &entry : entries) {
        // The name must equal a listed one in full, including case.
        if (!productNames(entry).contains(product))
            continue;
        const QString name = transport(entry);
        // An entry that lists the product without naming a transport does not end the search; a
        // later one may still supply it.
        if (!name.isEmpty())
            return name;
    }
    return {};
}

void Catalogue::translateBuiltIn(QList<CatalogueEntry> *entries)
{
    for (CatalogueEntry &entry : *entries) {
        for (const char *text : builtInTexts) {
            // The comparison is with the English text, so an entry that already carries a
            // differing translation is left alone by a second call.
            if (entry.descr == QLatin1String(text)) {
                entry.descr = QCoreApplication::translate("Catalogue", text);
                break;
            }
        }
    }
}

QStringList Catalogue::builtInDescriptions()
{
    QStringList texts;
    for (const char *text : builtInTexts)
        texts << QLatin1String(text);
    return texts;
}

QString Catalogue::elided(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // Only a text that is too long gets here; with a limit of zero or less there is no room even
    // for the ellipsis.
    if (maxChars < 1)
        return QString();
    // One unit is set aside for the ellipsis: "abcdefg" with a limit of 5 keeps 4 and gives
    // "abcd…".
    int keep = maxChars - 1;
    // If the last unit kept is the first half of a pair, it goes too, and the result is one unit
    // shorter than the limit. With a limit of 1, keep is 0 and the test on it prevents reading
    // before the start.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}
