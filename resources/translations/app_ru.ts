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
    <message>
        <source>%1: the window needs a display (DISPLAY or WAYLAND_DISPLAY is not set); to run without one, give --type or --product, --file and --accept (or --dry-run to only check the package)</source>
        <translation>%1: окну нужен дисплей (не задана переменная DISPLAY или WAYLAND_DISPLAY); чтобы работать без него, укажите --type или --product, --file и --accept (или --dry-run, чтобы только проверить пакет)</translation>
    </message>
    <message>
        <source>Suppress confirmation dialog.</source>
        <translation>Не запрашивать подтверждение.</translation>
    </message>
    <message>
        <source>Set UI language to &lt;lang&gt;.</source>
        <translation>Язык интерфейса &lt;lang&gt;.</translation>
    </message>
    <message>
        <source>Bootloader &lt;type&gt;.</source>
        <translation>Тип загрузчика &lt;type&gt;.</translation>
    </message>
    <message>
        <source>Product &lt;name&gt;.</source>
        <translation>Изделие &lt;name&gt;.</translation>
    </message>
    <message>
        <source>Firmware update &lt;file&gt;.</source>
        <translation>Файл обновления прошивки &lt;file&gt;.</translation>
    </message>
    <message>
        <source>Transport &lt;device&gt;.</source>
        <translation>Устройство связи &lt;device&gt;.</translation>
    </message>
    <message>
        <source>Serial port &lt;baudrate&gt; (default: %1).</source>
        <translation>Скорость последовательного порта &lt;baudrate&gt; (по умолчанию: %1).</translation>
    </message>
    <message>
        <source>Device address (default: scan all).</source>
        <translation>Адрес устройства (по умолчанию: опросить все).</translation>
    </message>
    <message>
        <source>Give up an unattended run after &lt;seconds&gt;.</source>
        <translation>Прекратить автоматический запуск через &lt;seconds&gt; с.</translation>
    </message>
    <message>
        <source>Use only the USB device whose serial number is &lt;serial&gt;.</source>
        <translation>Использовать только USB-устройство с серийным номером &lt;serial&gt;.</translation>
    </message>
    <message>
        <source>Check the package against the device and write nothing.</source>
        <translation>Проверить пакет на соответствие устройству, ничего не записывая.</translation>
    </message>
    <message>
        <source>List the attached DFU devices and serial ports; with --device, also scan that RS485 bus.</source>
        <translation>Показать подключённые устройства DFU и последовательные порты; с --device также опросить эту шину RS485.</translation>
    </message>
    <message>
        <source>Flash every attached matching USB device at once (with --type or --product, and --file).</source>
        <translation>Прошить все подключённые подходящие USB-устройства одновременно (с --type или --product и --file).</translation>
    </message>
    <message>
        <source>Fast mode: poll the device&apos;s status adaptively and confirm every block by its write offset (falls back to the standard timing on any doubt).</source>
        <translation>Быстрый режим: опрашивать состояние устройства адаптивно и подтверждать каждый блок по смещению записи (при любом сомнении — возврат к стандартным интервалам).</translation>
    </message>
    <message>
        <source>Report as JSON Lines on standard output (no window).</source>
        <translation>Выводить отчёт в формате JSON Lines на стандартный вывод (без окна).</translation>
    </message>
    <message>
        <source>Ferrund DFU capable devices upgrade utility.</source>
        <translation>Утилита обновления прошивки устройств Ferrund с поддержкой DFU.</translation>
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
<context>
    <name>ThemeDetector</name>
    <message>
        <source>Force the application to use the dark theme.</source>
        <translation>Принудительно включить тёмную тему.</translation>
    </message>
</context>
</TS>
