// The window's selector page: one button per bootloader type of the
// device-type catalogue, or a scrolling list when the catalogue is long, and
// the choice of a type: its target from the catalogue entry, then the
// connection parameters its prompts ask for (serial port, bus address, line
// speed) in one dialog. A chosen type is handed on with chosen(); the panel
// host makes its panel.
//
// Only a person chooses here: an unattended run's type comes from its run
// plan, and its driver searches for the device.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include "catalogue/catalogue.h"
#include "shell/hiddfuparams.h"

class CatalogueEntryModel;
class QModelIndex;
class QStackedWidget;
class QWidget;

class TypeSelector : public QObject
{
    Q_OBJECT

public:
    // page is the selector page of stack; prompts and messages are shown
    // over window. params are the window's: the choice reads the command
    // line's port, address and speed from them and leaves the chosen ones
    // and the transport there.
    TypeSelector(QStackedWidget *stack, QWidget *page, HidDFUParams *params, QWidget *window);

    // Fills the page from entries. The entry of given (a type the command
    // line names) is chosen shortly after, or with choose false only made
    // the list's current row (an unattended run has its type already).
    void build(const QList<CatalogueEntry> &entries, const QString &given, bool choose);

signals:
    // A type was chosen and its prompts answered; params->transport is its
    // transport, products its product patterns.
    void chosen(const QStringList &products);

private slots:
    // A type button was clicked; anything else that calls it does nothing.
    void buttonClicked();

private:
    // A row of the long catalogue list was clicked or activated.
    void rowActivated(const QModelIndex &index);
    // Carries out the choice of a type, from a button or a list row. A copy:
    // the prompts it shows run event loops.
    void selectEntry(CatalogueEntry entry);
    // The serial port, bus address and line speed a type's prompts
    // ("serial", "address", "speed") ask for, in one dialog; values from the
    // command line are shown fixed. False when the choice ends here
    // (cancelled, no port).
    bool selectSerialParameters(const QStringList &select);

    QStackedWidget *m_stack;
    QWidget *m_page;
    HidDFUParams *m_params;
    QWidget *m_window;
    // The catalogue entry of each type button: the file's members stay data.
    // The buttons live as long as the page.
    QHash<const QObject *, CatalogueEntry> m_buttonEntries;
    // A long catalogue's entries, shown in a list instead of buttons.
    CatalogueEntryModel *m_model = nullptr;
    // A choice from the list is being carried out (its prompts run event
    // loops): a second activation of the list waits for it to end.
    bool m_selecting = false;
};
