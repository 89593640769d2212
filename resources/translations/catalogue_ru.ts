<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Catalogue</name>
    <message>
        <source>Small-size devices (watchdog, yrtemp-1, etc)</source>
        <translation>Малые устройства (сторожевой таймер, yrtemp-1 и др.)</translation>
    </message>
    <message>
        <source>Medium-size devices (programmable controllers)</source>
        <translation>Средние устройства (программируемые контроллеры)</translation>
    </message>
    <message>
        <source>Devices with UART/RS485 interface</source>
        <translation>Устройства с интерфейсом UART/RS485</translation>
    </message>
</context>
</TS>
