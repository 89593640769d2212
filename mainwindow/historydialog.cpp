// The History window over the station's journal. See historydialog.h.
#include "mainwindow/historydialog.h"

#include "dfu/engine/outcome.h"
#include "records/recordstore.h"
#include "runplan/eventwriter.h"
#include "widgets/plaintext.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The outcome combo's items carry what they let through in these roles.
constexpr int OutcomesRole = Qt::UserRole;
constexpr int OutcomeNameRole = Qt::UserRole + 1;

// Wider than this a fitted column only takes room from the message; the
// tooltip and a drag of the header show the rest.
constexpr int MaxFittedColumnWidth = 240;
// The room the message gets when the window is fitted to the columns.
constexpr int FittedMessageWidth = 360;
// The window's size before it knows its rows.
constexpr int InitialWidth = 1100;
constexpr int InitialHeight = 520;

QPushButton *plainButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Return in the serial field applies nothing a person did not ask for:
    // the filter follows the typing already.
    button->setAutoDefault(false);
    return button;
}
} // namespace

HistoryDialog::HistoryDialog(const QString &path, QWidget *parent)
    : QDialog(parent)
    , m_path(path)
    , m_model(new HistoryModel(this))
{
    setWindowTitle(tr("History"));

    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QStringLiteral("serialFilter"));
    m_serial->setPlaceholderText(tr("Part of a serial"));
    m_serial->setClearButtonEnabled(true);
    // Room for a serial with a few characters to spare, on any screen.
    m_serial->setMinimumWidth(m_serial->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 10);
    auto *serialLabel = new QLabel(tr("&Serial:"), this);
    serialLabel->setBuddy(m_serial);

    m_product = new QComboBox(this);
    m_product->setObjectName(QStringLiteral("productFilter"));
    m_product->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *productLabel = new QLabel(tr("&Product:"), this);
    productLabel->setBuddy(m_product);

    m_outcome = new QComboBox(this);
    m_outcome->setObjectName(QStringLiteral("outcomeFilter"));
    m_outcome->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *outcomeLabel = new QLabel(tr("&Outcome:"), this);
    outcomeLabel->setBuddy(m_outcome);

    m_refresh = plainButton(tr("&Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setShortcut(QKeySequence::Refresh);

    auto *filters = new QHBoxLayout;
    filters->addWidget(serialLabel);
    filters->addWidget(m_serial);
    filters->addWidget(productLabel);
    filters->addWidget(m_product);
    filters->addWidget(outcomeLabel);
    filters->addWidget(m_outcome);
    filters->addStretch();
    filters->addWidget(m_refresh);

    // What opening the journal had to tell (a store's notice).
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("noticeLabel"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->hide();

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_unreadable = new QLabel(this);
    m_unreadable->setObjectName(QStringLiteral("unreadableLabel"));
    // The reason carries the file's path and the database's own words.
    m_unreadable->setTextFormat(Qt::PlainText);
    m_unreadable->setWordWrap(true);
    m_unreadable->setAlignment(Qt::AlignCenter);
    m_unreadable->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_unreadable->setMargin(24);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("historyPages"));
    m_pages->addWidget(m_table);
    m_pages->addWidget(m_unreadable);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("countLabel"));
    m_count->setTextFormat(Qt::PlainText);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setAutoDefault(false);
    m_export = plainButton(tr("&Export CSV…"), this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    buttons->addButton(m_export, QDialogButtonBox::ActionRole);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_count, 1);
    bottom->addWidget(buttons);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_notice);
    layout->addWidget(m_pages, 1);
    layout->addLayout(bottom);
    resize(std::min(InitialWidth, availableWidth()), InitialHeight);

    connect(m_serial, &QLineEdit::textChanged, this, &HistoryDialog::applyFilter);
    connect(m_product, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HistoryDialog::applyFilter);
    connect(m_outcome, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &HistoryDialog::applyFilter);
    connect(m_refresh, &QPushButton::clicked, this, &HistoryDialog::refresh);
    connect(m_export, &QPushButton::clicked, this, &HistoryDialog::exportCsv);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    refresh();
}

void HistoryDialog::refresh()
{
    // A store of its own each time: its connection belongs to this thread
    // and this call, and a journal that appeared since the last look (the
    // first flash of the station) is found.
    RecordStore store(m_path);
    QString error;
    bool ok = store.open(&error, RecordStore::Access::Read);
    QList<FlashRecord> records;
    if (ok)
        records = store.list(RecordStore::Filter(), &ok, &error);
    if (!ok) {
        showUnreadable(error);
        return;
    }
    m_notice->setText(store.notice());
    m_notice->setVisible(!store.notice().isEmpty());
    m_all = records;
    fillChoices();
    setChoicesEnabled(true);
    m_pages->setCurrentWidget(m_table);
    applyFilter();
}

void HistoryDialog::showUnreadable(const QString &error)
{
    m_all.clear();
    m_model->setRecords(m_all);
    m_notice->hide();
    m_unreadable->setText(tr("The records of this station cannot be read.") + QLatin1Char('\n')
                          + error);
    m_pages->setCurrentWidget(m_unreadable);
    setChoicesEnabled(false);
    m_count->clear();
}

void HistoryDialog::setChoicesEnabled(bool enabled)
{
    // Refresh stays enabled: the file may be readable on the next try.
    m_serial->setEnabled(enabled);
    m_product->setEnabled(enabled);
    m_outcome->setEnabled(enabled);
    m_export->setEnabled(enabled);
}

void HistoryDialog::fillChoices()
{
    const QString succeeded = EventWriter::outcomeName(dfu::Succeeded);
    QStringList products;
    QStringList outcomes;
    {
        QSet<QString> seenProducts;
        QSet<QString> seenOutcomes;
        for (const FlashRecord &record : qAsConst(m_all)) {
            if (!seenProducts.contains(record.product)) {
                seenProducts.insert(record.product);
                products << record.product;
            }
            if (record.outcome != succeeded && !seenOutcomes.contains(record.outcome)) {
                seenOutcomes.insert(record.outcome);
                outcomes << record.outcome;
            }
        }
    }
    std::sort(products.begin(), products.end());
    std::sort(outcomes.begin(), outcomes.end());

    const QVariant product = m_product->currentData();
    const QVariant outcomesKind = m_outcome->currentData(OutcomesRole);
    const QVariant outcomeName = m_outcome->currentData(OutcomeNameRole);

    // One filter pass after both are filled, not one per item.
    const QSignalBlocker blockProduct(m_product);
    const QSignalBlocker blockOutcome(m_outcome);

    m_product->clear();
    m_product->addItem(tr("All products"));
    for (const QString &name : qAsConst(products))
        m_product->addItem(name.isEmpty() ? tr("(none)") : name, name);
    int index = product.isValid() ? m_product->findData(product) : 0;
    m_product->setCurrentIndex(std::max(index, 0));

    m_outcome->clear();
    auto addOutcome = [this](const QString &text, HistoryModel::Outcomes kind,
                             const QString &name = QString()) {
        m_outcome->addItem(text);
        m_outcome->setItemData(m_outcome->count() - 1, int(kind), OutcomesRole);
        m_outcome->setItemData(m_outcome->count() - 1, name, OutcomeNameRole);
    };
    addOutcome(tr("All outcomes"), HistoryModel::Outcomes::All);
    addOutcome(HistoryModel::outcomeText(succeeded), HistoryModel::Outcomes::Succeeded);
    addOutcome(tr("Not succeeded"), HistoryModel::Outcomes::Failed);
    for (const QString &name : qAsConst(outcomes))
        addOutcome(name.isEmpty() ? tr("(none)") : HistoryModel::outcomeText(name),
                   HistoryModel::Outcomes::Named, name);
    index = 0;
    for (int i = 0; i < m_outcome->count(); ++i) {
        if (m_outcome->itemData(i, OutcomesRole) == outcomesKind
            && m_outcome->itemData(i, OutcomeNameRole).toString() == outcomeName.toString()) {
            index = i;
            break;
        }
    }
    m_outcome->setCurrentIndex(index);
}

HistoryModel::Filter HistoryDialog::currentFilter() const
{
    HistoryModel::Filter filter;
    filter.serial = m_serial->text();
    const QVariant product = m_product->currentData();
    if (product.isValid())
        filter.product = product.toString();
    filter.outcomes = HistoryModel::Outcomes(m_outcome->currentData(OutcomesRole).toInt());
    filter.outcome = m_outcome->currentData(OutcomeNameRole).toString();
    return filter;
}

void HistoryDialog::applyFilter()
{
    m_model->setRecords(HistoryModel::filtered(m_all, currentFilter()));
    m_count->setText(countText(m_model->rowCount(), m_all.size()));
    if (m_sized || m_model->rowCount() == 0)
        return;
    m_table->resizeColumnsToContents();
    for (int column = 0; column < HistoryModel::Message; ++column) {
        if (m_table->columnWidth(column) > MaxFittedColumnWidth)
            m_table->setColumnWidth(column, MaxFittedColumnWidth);
    }
    m_sized = true;
    // Once, before the window is shown: later a person's size stays.
    if (!isVisible())
        fitToColumns();
}

int HistoryDialog::availableWidth() const
{
    // Nine tenths of the screen: the window stays whole on a small one.
    const QScreen *on = parentWidget() ? parentWidget()->screen() : screen();
    return on ? on->availableGeometry().width() * 9 / 10 : InitialWidth;
}

void HistoryDialog::fitToColumns()
{
    int columns = 0;
    for (int column = 0; column < HistoryModel::Message; ++column)
        columns += m_table->columnWidth(column);
    // (QTableView hides the hint it overrides; the view's own is public.)
    const QAbstractItemView *view = m_table;
    columns += std::min(view->sizeHintForColumn(HistoryModel::Message), FittedMessageWidth);
    // What lies around the columns: the table's frame and scroll bar, and
    // the dialog's margins.
    const QMargins margins = layout()->contentsMargins();
    const int around = 2 * m_table->frameWidth() + m_table->verticalScrollBar()->sizeHint().width()
        + margins.left() + margins.right();
    resize(std::max(std::min(columns + around, availableWidth()), width()), height());
}

QString HistoryDialog::countText(int shown, int total)
{
    // The English text is the source text, which has no plural forms of its
    // own: one record is a text of its own, the others a plural.
    const QString text = shown == 1 ? tr("1 record shown") : tr("%n records shown", nullptr, shown);
    if (shown == total)
        return text;
    return tr("%1 (%2 in the journal)").arg(text).arg(total);
}

bool HistoryDialog::writeFile(const QString &path, const QByteArray &data, QString *why)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    if (file.write(data) != data.size() || !file.commit()) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool HistoryDialog::exportCsv()
{
    QPointer<HistoryDialog> self(this);
    // The rows as they are shown when asked for.
    const QByteArray data = HistoryModel::csv(m_model->records());
    // The suggested name is the person's to read, so it is translatable.
    const QString path = QFileDialog::getSaveFileName(this, tr("Export CSV"),
                                                      QDir::home().filePath(tr("history.csv")),
                                                      tr("CSV files (*.csv);;All files (*)"));
    if (!self || path.isEmpty())
        return false;
    QString why;
    if (writeFile(path, data, &why))
        return true;
    PlainText::message(this, QMessageBox::Warning, tr("Export CSV"),
                       tr("Cannot export the records to %1: %2").arg(path, why), QMessageBox::Ok);
    return false;
}
