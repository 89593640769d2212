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
    void flash(void *vhandle, QFile *iofile) override;
    void eeprom_erase(void *handle) override;

private:
    // Ends a run: the channel goes back to the main thread first, so that it
    // is home before the panel handles the result, whatever the result.
    void failRun(UARTCommunicator *ch, WorkerError code, const QVariant &param = QVariant());
    void abortRun(UARTCommunicator *ch);
    void succeed(UARTCommunicator *ch);
    static void sendHome(UARTCommunicator *ch);
    // The erase wait (after the initial pause) and the write wait; true when
    // the state bit cleared, otherwise the run has been ended.
    bool eraseWait(UARTCommunicator *ch);
    bool writeWait(UARTCommunicator *ch, uint64_t written, uint32_t length);
    // SetAddress and its status check; false when the run has been ended.
    bool setAddress(UARTCommunicator *ch, uint32_t offset);
};
