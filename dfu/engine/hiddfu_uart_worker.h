// Flashing and EEPROM erase of a device on a serial line (UART or RS485, one
// device address). The handle is the panel's UARTCommunicator, which the runner
// moves to the worker thread before a run; every way out of a run moves it back
// to the application's main thread before the result is reported.
#pragma once

#include "dfu/engine/hiddfu_worker.h"

class UARTCommunicator;

class hiddfu_uart_worker : public hiddfu_worker
{
    Q_OBJECT

public:
    explicit hiddfu_uart_worker(QObject *parent = nullptr);

public slots:
    void flash(QObject *vhandle, QFile *iofile) override;
    void eeprom_erase(QObject *handle) override;

private:
    // Ends a run. A failure sends the channel home first, so that it is back
    // on the main thread before the panel handles the result; a success
    // reports finished(true), sends it home, then the result code.
    void end(UARTCommunicator *ch, const RunEnd &e);
    static void sendHome(UARTCommunicator *ch);
};
