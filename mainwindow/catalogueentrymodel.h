// The entries of a long device-type catalogue as a list model for the
// selector page. The entries stay data here: the view reads the shortened
// title and description of the rows it shows, and choosing a row hands back
// the entry itself, never anything stored on a widget.
#pragma once

#include "catalogue/catalogue.h"

#include <QAbstractListModel>
#include <QList>

class CatalogueEntryModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The shortened description of a row, on one line (Qt::DisplayRole is
    // the shortened title).
    static constexpr int DescriptionRole = Qt::UserRole + 1;

    explicit CatalogueEntryModel(const QList<CatalogueEntry> &entries, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The entry of a row of this model; nullptr for any other index.
    const CatalogueEntry *entry(const QModelIndex &index) const;
    // The row of the entry with this type key, -1 when there is none.
    int rowOfKey(const QString &key) const;

private:
    QList<CatalogueEntry> entries;
};
