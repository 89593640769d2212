<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AllRun</name>
    <message>
        <source>--all uses every matching device and --serial only one: give one of them</source>
        <translation>--all использует все подходящие устройства, а --serial только одно: укажите что-то одно</translation>
    </message>
    <message>
        <source>--all flashes USB devices; devices on a serial line are flashed one at a time with --address</source>
        <translation>--all прошивает USB-устройства; устройства на последовательной линии прошиваются по одному с --address</translation>
    </message>
    <message>
        <source>Several devices have the serial number %1 and cannot be told apart: none of them is used; flash them one at a time</source>
        <translation>У нескольких устройств серийный номер %1, их нельзя различить: ни одно из них не используется; прошейте их по одному</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>The package fits %1 of %2 devices</source>
        <translation>Пакет подходит для %1 из %2 устройств</translation>
    </message>
    <message>
        <source>Flashed %1 of %2 devices</source>
        <translation>Прошито %1 из %2 устройств</translation>
    </message>
    <message>
        <source>; %1 failed: %2</source>
        <translation>; с ошибкой %1: %2</translation>
    </message>
</context>
<context>
    <name>ListRun</name>
    <message>
        <source>Device list</source>
        <translation>Список устройств</translation>
    </message>
    <message>
        <source>%1 by %2</source>
        <translation>%1 от %2</translation>
    </message>
    <message>
        <source>serial %1</source>
        <translation>серийный номер %1</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(нет)</translation>
    </message>
    <message>
        <source>fast bulk path</source>
        <translation>быстрый канал bulk</translation>
    </message>
    <message>
        <source>HID reports</source>
        <translation>отчёты HID</translation>
    </message>
    <message>
        <source>type %1</source>
        <translation>тип %1</translation>
    </message>
    <message>
        <source>USB device %1</source>
        <translation>USB-устройство %1</translation>
    </message>
    <message>
        <source>RS485 device %1 at address %2 on %3</source>
        <translation>Устройство RS485 %1 по адресу %2 на %3</translation>
    </message>
    <message>
        <source>, type %1</source>
        <translation>, тип %1</translation>
    </message>
    <message>
        <source>No DFU capable device found; to scan an RS485 bus, give its serial port with --device</source>
        <translation>Устройства с поддержкой DFU не найдены; чтобы опросить шину RS485, укажите её последовательный порт в --device</translation>
    </message>
    <message>
        <source>No DFU capable device found</source>
        <translation>Устройства с поддержкой DFU не найдены</translation>
    </message>
</context>
</TS>
