// The selector page and the choice of a type. See typeselector.h.
#include "mainwindow/typeselector.h"

#include "mainwindow/catalogueentrydelegate.h"
#include "mainwindow/catalogueentrymodel.h"
#include "mainwindow/serialdialog.h"
#include "runplan/runplan.h"
#include "widgets/plaintext.h"

#include <QCommandLinkButton>
#include <QListView>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Most catalogue entries shown as buttons; a longer catalogue is a list
// (see build).
constexpr int MaxTypeButtons = 64;
} // namespace

TypeSelector::TypeSelector(QStackedWidget *stack, QWidget *page, HidDFUParams *params,
                           QWidget *window)
    : QObject(window)
    , m_stack(stack)
    , m_page(page)
    , m_params(params)
    , m_window(window)
{ }

void TypeSelector::build(const QList<CatalogueEntry> &entries, const QString &given, bool choose)
{
    // A short catalogue is a page of buttons. Built on the hidden page, they
    // are shown and laid out once, with the page: shown one by one on a
    // visible page, each would lay the whole page out again.
    // A long one is a scrolling list instead: a button costs the toolkit
    // tens of microseconds to create, lay out and paint, so thousands of them
    // took seconds to start and made the window taller than any screen. The
    // list only ever asks for the rows in view.
    const bool pageVisible = m_page->isVisible();
    if (pageVisible)
        m_page->hide();
    auto *layout = new QVBoxLayout(m_page);
    if (entries.size() > MaxTypeButtons) {
        m_model = new CatalogueEntryModel(entries, this);
        auto *list = new QListView(m_page);
        list->setObjectName(QStringLiteral("typeList"));
        list->setUniformItemSizes(true);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setItemDelegate(new CatalogueEntryDelegate(list));
        list->setModel(m_model);
        layout->addWidget(list);
        // A row is chosen like a button: by a single click, and by Enter or
        // a double click (activated, which some styles also emit for a
        // single click).
        connect(list, &QListView::activated, this, &TypeSelector::rowActivated);
        if (!list->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, list))
            connect(list, &QListView::clicked, this, &TypeSelector::rowActivated);
        const int row = given.isEmpty() ? -1 : m_model->rowOfKey(given);
        if (row >= 0) {
            QTimer::singleShot(10, list, [this, list, row, choose] {
                const QModelIndex index = m_model->index(row);
                list->setCurrentIndex(index);
                list->scrollTo(index);
                if (choose)
                    rowActivated(index);
            });
        }
    } else {
        for (const CatalogueEntry &entry : entries) {
            // The entry stays data beside its button: a member of the file
            // never becomes a property of a widget (an "enabled" or "visible"
            // in the file would otherwise switch the button off).
            // Titles and descriptions are shown shortened: the page is a list
            // of buttons, not a reader for whatever text the file holds.
            auto *button = new QCommandLinkButton(
                Catalogue::elided(entry.name, Catalogue::MaxShownName),
                Catalogue::elided(entry.descr, Catalogue::MaxShownDescription), m_page);
            m_buttonEntries.insert(button, entry);
            connect(button, &QCommandLinkButton::clicked, this, &TypeSelector::buttonClicked);
            layout->addWidget(button);
            if (choose && !given.isEmpty() && entry.key == given)
                QTimer::singleShot(10, button, &QCommandLinkButton::click);
        }
    }
    if (pageVisible)
        m_page->show();
}

void TypeSelector::buttonClicked()
{
    const auto found = m_buttonEntries.constFind(sender());
    if (found == m_buttonEntries.constEnd())
        return;
    selectEntry(found.value());
}

void TypeSelector::rowActivated(const QModelIndex &index)
{
    // The second half of a double click whose first click chose the row
    // already finds the panel shown, or the first choice still asking.
    const CatalogueEntry *entry = m_model ? m_model->entry(index) : nullptr;
    if (!entry || m_selecting || m_stack->currentWidget() != m_page)
        return;
    m_selecting = true;
    selectEntry(*entry);
    m_selecting = false;
}

void TypeSelector::selectEntry(CatalogueEntry entry)
{
    RunPlan::Target target;
    QString refusal;
    if (!RunPlan::resolveEntry(entry, &target, &refusal)) {
        // The texts carry names from the catalogue: shown as plain text.
        PlainText::message(m_window,
                           target.products.isEmpty() ? QMessageBox::Critical : QMessageBox::Warning,
                           RunPlan::deviceTitle(), refusal);
        return;
    }
    if (!selectSerialParameters(target.prompts))
        return;
    m_params->transport = target.transport;
    emit chosen(target.products);
}

bool TypeSelector::selectSerialParameters(const QStringList &select)
{
    const bool usesPort = select.contains(QLatin1String("serial"));
    const bool usesAddress = select.contains(QLatin1String("address"));
    const bool usesBaud = select.contains(QLatin1String("speed"));
    // A value from the command line is not asked for again.
    HidDFUParams &params = *m_params;
    const bool askPort = usesPort && params.device.isEmpty();
    const bool askAddress = usesAddress && params.address < 0;
    const bool askBaud = usesBaud && params.baud == 0;
    if (!askPort && !askAddress && !askBaud)
        return true;

    const QList<SerialDialog::Port> ports = SerialDialog::availablePorts();
    if (askPort && ports.isEmpty()) {
        PlainText::message(m_window, QMessageBox::Warning, RunPlan::deviceTitle(),
                           tr("This dfu type requires a serial device, but none found"));
        return false;
    }

    SerialDialog dialog(ports, m_window);
    if (!askPort) {
        if (params.device.isEmpty())
            dialog.hidePort();
        else
            dialog.fixPort(params.device);
    }
    if (!usesAddress)
        dialog.hideAddress();
    else if (!askAddress)
        dialog.fixAddress(params.address);
    if (!usesBaud)
        dialog.hideBaud();
    else if (!askBaud)
        dialog.fixBaud(params.baud);
    // Cancel keeps nothing: the next choice of a type asks for all of it.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (askPort)
        params.device = dialog.portName();
    if (askAddress)
        params.address = dialog.address();
    if (askBaud)
        params.baud = dialog.baud();
    return true;
}
