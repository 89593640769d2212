// List model over the parsed catalogue entries: texts are shortened and put
// on one line when a row is asked for, so a catalogue of thousands of entries
// costs nothing until its rows are scrolled into view.
#include "mainwindow/catalogueentrymodel.h"

namespace {

// Line breaks and tabs in a file's text would break the row's two-line
// layout; they are shown as spaces.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

CatalogueEntryModel::CatalogueEntryModel(const QList<CatalogueEntry> &entries, QObject *parent)
    : QAbstractListModel(parent)
    , entries(entries)
{ }

int CatalogueEntryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : entries.size();
}

QVariant CatalogueEntryModel::data(const QModelIndex &index, int role) const
{
    const CatalogueEntry *e = entry(index);
    if (!e)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return oneLine(Catalogue::elided(e->name, Catalogue::MaxShownName));
    case DescriptionRole:
    case Qt::AccessibleDescriptionRole:
        return oneLine(Catalogue::elided(e->descr, Catalogue::MaxShownDescription));
    default:
        return QVariant();
    }
}

const CatalogueEntry *CatalogueEntryModel::entry(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0
        || index.row() >= entries.size())
        return nullptr;
    return &entries.at(index.row());
}

int CatalogueEntryModel::rowOfKey(const QString &key) const
{
    for (int row = 0; row < entries.size(); ++row) {
        if (entries.at(row).key == key)
            return row;
    }
    return -1;
}
