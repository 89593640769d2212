<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>CommandLine</name>
    <message>
        <source>Invalid --address %1: use a bus address from 0 to %2</source>
        <translation>Недопустимый --address %1: укажите адрес на шине от 0 до %2</translation>
    </message>
    <message>
        <source>Invalid --baud %1: use a speed from %2 to %3 bit/s</source>
        <translation>Недопустимый --baud %1: укажите скорость от %2 до %3 бит/с</translation>
    </message>
    <message>
        <source>Invalid --timeout %1: use a whole number of seconds from 1 to %2</source>
        <translation>Недопустимый --timeout %1: укажите целое число секунд от 1 до %2</translation>
    </message>
    <message>
        <source>Invalid --serial &quot;&quot;: give the USB serial number of the device</source>
        <translation>Недопустимый --serial &quot;&quot;: укажите серийный номер USB-устройства</translation>
    </message>
</context>
<context>
    <name>HeadlessRun</name>
    <message>
        <source>No DFU capable USB device with serial %1</source>
        <translation>Нет USB-устройства с поддержкой DFU с серийным номером %1</translation>
    </message>
    <message>
        <source>--serial selects a USB device by its serial number; devices on the serial line %1 are chosen with --address</source>
        <translation>--serial выбирает USB-устройство по серийному номеру; устройства на последовательной линии %1 выбираются с помощью --address</translation>
    </message>
    <message>
        <source>A run without a window flashes only with --accept (no question is asked), or checks the package with --dry-run</source>
        <translation>Без окна прошивка выполняется только с --accept (без вопросов), а проверка пакета — с --dry-run</translation>
    </message>
    <message>
        <source>%1 (address %2 on %3)</source>
        <translation>%1 (адрес %2 на %3)</translation>
    </message>
    <message>
        <source>%1 (serial %2)</source>
        <translation>%1 (серийный номер %2)</translation>
    </message>
    <message>
        <source>%1 fits %2: %3 bytes, nothing was written</source>
        <translation>%1 подходит для %2: %3 байт, ничего не записано</translation>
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
</TS>
