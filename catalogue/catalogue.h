// The device-type catalogue: a JSON object whose "devices" member maps a
// bootloader type key to an entry (title, description, transport, product
// names, prompts). Parsing is kept free of widgets so that it can be tested
// on its own and fed with any bytes. The file is data: only the documented
// members are read, and nothing else of it reaches the program.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

struct CatalogueEntry
{
    QString key; // bootloader type key, e.g. "boot1"
    QString name; // "name" when it is a string, else empty
    QString descr; // "descr" when it is a string, else empty
    // "transport", "id" and "select" when present, JSON values as variants;
    // any other member of the entry is dropped.
    QVariantMap members;
};

class Catalogue
{
public:
    // Largest catalogue file that is read: real ones are a few KiB.
    static constexpr qint64 MaxFileBytes = 1024 * 1024;
    // Longest title and description shown on a selector button, in UTF-16
    // code units with the ellipsis.
    static constexpr int MaxShownName = 100;
    static constexpr int MaxShownDescription = 300;

    // Parses a catalogue document. False when data is not a JSON object
    // (parse error, empty, an array); the entries are then left empty.
    // Entries come sorted by key (plain code-unit order: boot10 before boot2);
    // a "devices" member that is missing or not an object gives no entries.
    static bool parse(const QByteArray &data, QList<CatalogueEntry> *entries);

    // The product names an entry lists under "id" (empty unless it is an array).
    static QStringList productNames(const CatalogueEntry &entry);

    // What choosing the entry's type reads: "transport" as text (a number
    // gives its digits), the items of "id" and of "select" as texts (empty
    // unless they are arrays).
    static QString transport(const CatalogueEntry &entry);
    static QStringList typeIds(const CatalogueEntry &entry);
    static QStringList prompts(const CatalogueEntry &entry);

    // The transport of the first entry, in key order, that lists product and
    // names a transport; empty when none does.
    static QString transportForProduct(const QList<CatalogueEntry> &entries,
                                       const QString &product);

    // The built-in catalogue's descriptions in the user's language (context
    // "Catalogue"). Only a description the program ships is translated, by
    // its English text: any other (a newer catalogue that changed it) is left
    // as written rather than replaced by a translation of something else.
    static void translateBuiltIn(QList<CatalogueEntry> *entries);
    // The English descriptions translateBuiltIn knows.
    static QStringList builtInDescriptions();

    // text when it has at most maxChars code units; otherwise its start, cut
    // so that it ends with an ellipsis at maxChars, never inside a surrogate
    // pair.
    static QString elided(const QString &text, int maxChars);
};
