// File > History…: the station's journal of operations that wrote to a
// device, newest first, for a technician looking up a board ("was this serial
// flashed, with which package, how did it end?"). Filters by part of the
// serial, by product and by outcome; "Export CSV…" writes exactly the rows
// shown. The journal is only read (a missing file is an empty journal, and
// nothing is created or migrated from here); one that cannot be read is said
// so in place of the table. Reading happens when the dialog opens and on
// Refresh, so a flash done meanwhile shows up when asked for.
#pragma once

#include "mainwindow/historymodel.h"
#include "records/flashrecord.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

class HistoryDialog : public QDialog
{
    Q_OBJECT

public:
    // path: the journal's file (RecordStore::defaultPath() for the station's).
    explicit HistoryDialog(const QString &path, QWidget *parent = nullptr);

    // Reads the journal again; the filters stay as they are set.
    void refresh();
    // Asks for a file and writes the rows shown to it as CSV; false when
    // nothing was written (no file chosen, or a failed write, which a
    // message names).
    bool exportCsv();

    // "12 records shown", and how many the journal holds when a filter
    // hides some.
    static QString countText(int shown, int total);
    // Writes data to path, replacing an existing file only once all of it
    // is written; why gets the reason on failure.
    static bool writeFile(const QString &path, const QByteArray &data, QString *why);

private:
    HistoryModel::Filter currentFilter() const;
    void applyFilter();
    // The products and outcomes of the records read, keeping the choice
    // made when it is still among them.
    void fillChoices();
    void showUnreadable(const QString &error);
    // The filters and the export, which need a journal that was read.
    void setChoicesEnabled(bool enabled);
    // The width the window may take on its screen.
    int availableWidth() const;
    // Widens the window so that the fitted columns are seen whole, within
    // its screen.
    void fitToColumns();

    QString m_path;
    QList<FlashRecord> m_all;
    HistoryModel *m_model;
    QLineEdit *m_serial;
    QComboBox *m_product;
    QComboBox *m_outcome;
    QPushButton *m_refresh;
    QPushButton *m_export;
    QLabel *m_notice;
    QStackedWidget *m_pages;
    QTableView *m_table;
    QLabel *m_unreadable;
    QLabel *m_count;
    bool m_sized = false; // the columns fitted to rows once; later the person's widths stay
};
