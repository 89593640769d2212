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
    <name>HeadlessRun</name>
    <message>
        <source>No DFU capable USB device with serial %1</source>
        <translation>Нет USB-устройства с поддержкой DFU с серийным номером %1</translation>
    </message>
    <message>
        <source>A run without a window flashes only with --accept (no question is asked), or checks the package with --dry-run</source>
        <translation>Без окна прошивка выполняется только с --accept (без вопросов), а проверка пакета — с --dry-run</translation>
    </message>
    <message>
        <source>%1 fits %2: %3 bytes, nothing was written</source>
        <translation>%1 подходит для %2: %3 байт, ничего не записано</translation>
    </message>
</context>
<context>
    <name>JobReporter</name>
    <message>
        <source>%1 (address %2 on %3)</source>
        <translation>%1 (адрес %2 на %3)</translation>
    </message>
    <message>
        <source>%1 (serial %2)</source>
        <translation>%1 (серийный номер %2)</translation>
    </message>
    <message>
        <source>Flashed %1 bytes into %2 in %3 s; firmware launched</source>
        <translation>Записано %1 байт в %2 за %3 с; прошивка запущена</translation>
    </message>
    <message>
        <source>Flashed %1 bytes into %2 in %3 s</source>
        <translation>Записано %1 байт в %2 за %3 с</translation>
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
