<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AllRun</name>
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
    <name>BoardRuns</name>
    <message>
        <source>%1 uses every matching device and --serial only one: give one of them</source>
        <translation>%1 использует все подходящие устройства, а --serial только одно: укажите что-то одно</translation>
    </message>
    <message>
        <source>%1 flashes USB devices; devices on a serial line are flashed one at a time with --address</source>
        <translation>%1 прошивает USB-устройства; устройства на последовательной линии прошиваются по одному с --address</translation>
    </message>
    <message>
        <source>Several devices have the serial number %1 and cannot be told apart: none of them is used; flash them one at a time</source>
        <translation>У нескольких устройств серийный номер %1, их нельзя различить: ни одно из них не используется; прошейте их по одному</translation>
    </message>
</context>
<context>
    <name>HistoryRun</name>
    <message>
        <source>The records in %1 cannot be read: %2</source>
        <translation>Записи в %1 не удаётся прочитать: %2</translation>
    </message>
    <message>
        <source>No records in %1</source>
        <translation>В %1 нет записей</translation>
    </message>
    <message>
        <source>1 record in %1</source>
        <translation>1 запись в %1</translation>
    </message>
    <message>
        <source>%1 records in %2</source>
        <translation>Записей в %2: %1</translation>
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
<context>
    <name>WatchRun</name>
    <message>
        <source>Flashed 1 board; %1 failed</source>
        <translation>Прошито плат: 1; с ошибкой: %1</translation>
    </message>
    <message>
        <source>Flashed %1 boards; %2 failed</source>
        <translation>Прошито плат: %1; с ошибкой: %2</translation>
    </message>
    <message>
        <source>--watch flashes boards as they are plugged in and --all those attached now: give one of them</source>
        <translation>--watch прошивает платы по мере подключения, а --all — подключённые сейчас: укажите что-то одно</translation>
    </message>
    <message>
        <source>--list only lists the devices: it cannot be given with --watch</source>
        <translation>--list только перечисляет устройства: его нельзя указывать вместе с --watch</translation>
    </message>
    <message>
        <source>--watch flashes every board it sees; --dry-run checks a package against one board: give one of them</source>
        <translation>--watch прошивает каждую обнаруженную плату, а --dry-run проверяет пакет на одной плате: укажите что-то одно</translation>
    </message>
    <message>
        <source>Cannot watch for boards being plugged in: %1</source>
        <translation>Невозможно следить за подключением плат: %1</translation>
    </message>
    <message>
        <source>Waiting for boards: %1, %2 bytes, SHA-256 %3</source>
        <translation>Ожидание плат: %1, %2 байт, SHA-256 %3</translation>
    </message>
    <message>
        <source>The board at %1 has no serial number: a station run tells boards apart by it; flash this one on its own</source>
        <translation>У платы на %1 нет серийного номера: в режиме станции платы различаются по нему; прошейте эту плату отдельно</translation>
    </message>
    <message>
        <source>The board&apos;s node %1 did not appear within %2 s of its device event</source>
        <translation>Узел платы %1 не появился в течение %2 с после события устройства</translation>
    </message>
    <message>
        <source>%1: already flashed in this run; unplug it</source>
        <translation>%1: уже прошита в этом запуске; отключите её</translation>
    </message>
</context>
</TS>
