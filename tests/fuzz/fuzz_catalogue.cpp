// libFuzzer target for the device-type catalogue, a file the user may edit or
// replace: any bytes go through the parser and every reading of an entry the
// program makes. Besides memory errors it checks that a refused document
// gives no entries, that entries come sorted and keep only the documented
// members, that the product lookup names the first entry that lists the
// product with a transport, that the entries written back as a catalogue read
// back the same, and that each product id, used as a device string pattern,
// either does not compile and selects nothing, or matches the way a regular
// expression over the whole string does (a plain name selects itself alone).
#include "hid/stringpattern.h"
#include "catalogue/catalogue.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"

namespace {

const QStringList documented { QStringLiteral("transport"), QStringLiteral("id"),
                               QStringLiteral("select") };

// Product strings of the devices in the field, which patterns run against.
const QStringList fieldProducts { QStringLiteral("WDG DFU"), QStringLiteral("UPY DFU"),
                                  QStringLiteral("IO DFU"), QStringLiteral("DFU HID Interface"),
                                  QString() };

// What the program reads of an entry, for comparing two parses.
bool sameReading(const CatalogueEntry &a, const CatalogueEntry &b)
{
    return a.key == b.key && a.name == b.name && a.descr == b.descr
        && Catalogue::transport(a) == Catalogue::transport(b)
        && Catalogue::typeIds(a) == Catalogue::typeIds(b)
        && Catalogue::prompts(a) == Catalogue::prompts(b)
        && Catalogue::productNames(a) == Catalogue::productNames(b);
}

QByteArray writeBack(const QList<CatalogueEntry> &entries)
{
    QJsonObject devices;
    for (const CatalogueEntry &e : entries) {
        QJsonObject obj = QJsonObject::fromVariantMap(e.members);
        obj.insert(QStringLiteral("name"), e.name);
        obj.insert(QStringLiteral("descr"), e.descr);
        devices.insert(e.key, obj);
    }
    QJsonObject root;
    root.insert(QStringLiteral("devices"), devices);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool hasMetacharacter(const QString &text)
{
    static const QString meta = QStringLiteral("\\^$.|?*+()[]{}#");
    for (const QChar c : text) {
        if (meta.contains(c) || c.isSpace() || c.unicode() < 0x20)
            return true;
    }
    return false;
}

void checkPattern(const QString &id, const QStringList &subjects)
{
    const QRegularExpression re = StringPattern::wholeMatch(id);
    if (!re.isValid()) {
        check(!re.match(id).hasMatch());
        for (const QString &subject : subjects)
            check(!re.match(subject).hasMatch());
        return;
    }
    // The toolkit's regular expressions match nothing in a string that is not
    // valid UTF-16 (a lone surrogate, which the JSON parser makes of a bad
    // UTF-8 byte); the properties below hold for the valid ones.
    const bool plain = !id.isEmpty() && !hasMetacharacter(id) && id.isValidUtf16();
    if (plain) {
        check(re.match(id).hasMatch());
        check(!re.match(id + QLatin1Char('x')).hasMatch());
        check(!re.match(QLatin1Char('x') + id).hasMatch());
    }
    for (const QString &subject : subjects) {
        const QRegularExpressionMatch m = re.match(subject);
        if (!subject.isValidUtf16()) {
            check(!m.hasMatch());
            continue;
        }
        // An empty pattern (".*") accepts every device string without a
        // line feed, which '.' does not match.
        if (id.isEmpty())
            check(m.hasMatch() == !subject.contains(QLatin1Char('\n')));
        if (plain)
            check(m.hasMatch() == (subject == id));
        // Whatever the pattern, a match covers the whole subject.
        if (m.hasMatch())
            check(m.capturedStart() == 0 && m.capturedLength() == subject.size());
    }
    // The same name taken literally always compiles and selects itself. (Not
    // with a NUL in it: the toolkit's escape writes it as \0, which a digit
    // after it turns into another octal escape.)
    if (!id.contains(QChar(0)) && id.isValidUtf16()) {
        const QRegularExpression literal
            = StringPattern::wholeMatch(QRegularExpression::escape(id));
        check(literal.isValid() && literal.match(id).hasMatch());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QList<CatalogueEntry> entries;
    entries.append(CatalogueEntry());
    const bool ok = Catalogue::parse(bytes, &entries);
    if (!ok) {
        check(entries.isEmpty());
        return 0;
    }
    check(QJsonDocument::fromJson(bytes).isObject());

    QStringList products;
    for (int i = 0; i < entries.size(); ++i) {
        const CatalogueEntry &e = entries.at(i);
        if (i > 0)
            check(entries.at(i - 1).key < e.key);
        for (auto it = e.members.cbegin(); it != e.members.cend(); ++it)
            check(documented.contains(it.key()));
        const QStringList names = Catalogue::productNames(e);
        const QStringList ids = Catalogue::typeIds(e);
        for (const QString &n : names)
            check(ids.contains(n));
        products << names;
        // Device strings are USB string descriptors: at most 126 characters.
        const QStringList subjects = fieldProducts + QStringList { e.name.left(126) };
        for (const QString &id : ids)
            checkPattern(id, subjects);
    }

    // The product lookup: the first entry, in key order, that lists the
    // product and names a transport.
    products << QStringLiteral("\x01 listed nowhere");
    for (const QString &product : qAsConst(products)) {
        QString expected;
        for (const CatalogueEntry &e : qAsConst(entries)) {
            if (Catalogue::productNames(e).contains(product)
                && !Catalogue::transport(e).isEmpty()) {
                expected = Catalogue::transport(e);
                break;
            }
        }
        check(Catalogue::transportForProduct(entries, product) == expected);
    }

    // Written back as a catalogue, the entries read the same.
    QList<CatalogueEntry> again;
    check(Catalogue::parse(writeBack(entries), &again));
    check(again.size() == entries.size());
    for (int i = 0; i < entries.size(); ++i)
        check(sameReading(entries.at(i), again.at(i)));
    return 0;
}
