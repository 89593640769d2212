<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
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
    <message>
        <source>Not flashed (%1); SHA-256 %2</source>
        <translation>Не прошита (%1); SHA-256 %2</translation>
    </message>
    <message>
        <source>%1; SHA-256 %2</source>
        <translation>%1; SHA-256 %2</translation>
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
    <name>RunPlan</name>
    <message>
        <source>The device is not connected or is not in DFU mode. </source>
        <translation>Устройство не подключено или не находится в режиме DFU. </translation>
    </message>
    <message>
        <source>larger than %1 MiB</source>
        <translation>больше %1 МиБ</translation>
    </message>
    <message>
        <source>not a JSON object</source>
        <translation>не является объектом JSON</translation>
    </message>
    <message>
        <source>Local device catalogue %1 cannot be read (%2); left in place, using the built-in catalogue</source>
        <translation>Локальный каталог устройств %1 не удаётся прочитать (%2); файл оставлен на месте, используется встроенный каталог</translation>
    </message>
    <message>
        <source>Local device catalogue %1 cannot be used (%2); moved to %3, using the built-in catalogue</source>
        <translation>Локальный каталог устройств %1 непригоден (%2); перемещён в %3, используется встроенный каталог</translation>
    </message>
    <message>
        <source>Local device catalogue %1 cannot be used (%2) and could not be moved to %3 (%4); using the built-in catalogue</source>
        <translation>Локальный каталог устройств %1 непригоден (%2), и его не удалось переместить в %3 (%4); используется встроенный каталог</translation>
    </message>
    <message>
        <source>The %1 transport is not supported by this version. Please upgrade.</source>
        <translation>Транспорт %1 не поддерживается этой версией. Пожалуйста, обновите программу.</translation>
    </message>
    <message>
        <source>An unattended run needs the device type given with --type or the product given with --product</source>
        <translation>Для автоматического запуска нужен тип устройства (--type) или изделие (--product)</translation>
    </message>
    <message>
        <source>An unattended run needs the firmware package given with --file</source>
        <translation>Для автоматического запуска нужен пакет прошивки (--file)</translation>
    </message>
    <message>
        <source>Cannot read firmware file %1: not a regular file</source>
        <translation>Не удаётся прочитать файл прошивки %1: это не обычный файл</translation>
    </message>
    <message>
        <source>Cannot read firmware file %1</source>
        <translation>Не удаётся прочитать файл прошивки %1</translation>
    </message>
    <message>
        <source>An unattended run needs the serial port given with --device</source>
        <translation>Для работы без участия оператора последовательный порт нужно указать в --device</translation>
    </message>
    <message>
        <source>--serial selects a USB device by its serial number; devices on the serial line %1 are chosen with --address</source>
        <translation>--serial выбирает USB-устройство по серийному номеру; устройства на последовательной линии %1 выбираются с помощью --address</translation>
    </message>
    <message>
        <source>Specify a transport for this product type</source>
        <translation>Укажите транспорт для этого типа изделия</translation>
    </message>
    <message>
        <source>none</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>No device type of the catalogue lists the product %1. USB products: %2. Devices on a serial line are chosen by their type with --type (%3) and their port with --device</source>
        <translation>Ни один тип устройств каталога не содержит продукт %1. Продукты USB: %2. Устройства на последовательной линии выбираются по типу с --type (%3) и по порту с --device</translation>
    </message>
    <message>
        <source>Unknown bootloader type %1</source>
        <translation>Неизвестный тип загрузчика %1</translation>
    </message>
    <message>
        <source>No known devices for this type</source>
        <translation>Для этого типа не известно ни одного устройства</translation>
    </message>
    <message>
        <source>Types (--type):</source>
        <translation>Типы (--type):</translation>
    </message>
    <message>
        <source>DFU Device</source>
        <translation>Устройство DFU</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Обновление прошивки</translation>
    </message>
    <message>
        <source>Interrupted again, ending at once</source>
        <translation>Повторное прерывание, немедленное завершение</translation>
    </message>
    <message>
        <source>Interrupted by signal, the device stays in its bootloader</source>
        <translation>Прервано сигналом, устройство остаётся в загрузчике</translation>
    </message>
    <message>
        <source>Timed out after %1 s</source>
        <translation>Время ожидания истекло через %1 с</translation>
    </message>
</context>
</TS>
