// A control request as it reaches a function (the setup packet's fields),
// and what the function does with it.
#pragma once

#include <QByteArray>
#include <QtGlobal>

struct UsbSetup
{
    quint8 requestType = 0; // bit 7 set: device to host
    quint8 request = 0;
    quint16 value = 0;
    quint16 index = 0; // the interface number within the function
    quint16 length = 0;

    bool in() const { return requestType & 0x80; }
};

struct UsbSetupAnswer
{
    enum Action {
        Stall, // refuse the request
        Reply, // device to host: send data (cut to the request's length)
        Accept // host to device: take the data stage, then hand it over
    };
    Action action = Stall;
    QByteArray data;
};
