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
    <message>
        <source>Station mode: flash every matching USB board that is attached or plugged in later, until a signal or --count (with --type or --product, and --file).</source>
        <translation>Режим станции: прошивать каждую подходящую USB-плату, подключённую сейчас или позже, до сигнала или --count (с --type или --product и --file).</translation>
    </message>
    <message>
        <source>End a --watch run after &lt;boards&gt; boards have ended.</source>
        <translation>Завершить запуск --watch после того, как закончится работа с &lt;boards&gt; платами.</translation>
    </message>
    <message>
        <source>Invalid --count %1: use a whole number of boards from 1 to %2</source>
        <translation>Недопустимое значение --count %1: укажите целое число плат от 1 до %2</translation>
    </message>
    <message>
        <source>--count ends a station run: give it with --watch</source>
        <translation>--count завершает работу станции: указывайте его вместе с --watch</translation>
    </message>
    <message>
        <source>Keep no record of the operations of this run on this station.</source>
        <translation>Не сохранять на этой станции записи об операциях этого запуска.</translation>
    </message>
    <message>
        <source>Also send the records to this PostgreSQL database (postgresql://user@host:port/db; the password comes from ~/.pgpass or PGPASSFILE).</source>
        <translation>Также отправлять записи в эту базу данных PostgreSQL (postgresql://user@host:port/db; пароль берётся из ~/.pgpass или PGPASSFILE).</translation>
    </message>
    <message>
        <source>Print the records of this station&apos;s flashes and erases, newest first, and end; --serial, --product, --since and --limit choose them.</source>
        <translation>Вывести записи о прошивках и очистках на этой станции, сначала новые, и завершить работу; --serial, --product, --since и --limit задают отбор.</translation>
    </message>
    <message>
        <source>With --history: only records since &lt;time&gt; (2027-01-04 or 2027-01-04T06:00:00Z, UTC).</source>
        <translation>С --history: только записи начиная с &lt;time&gt; (2027-01-04 или 2027-01-04T06:00:00Z, UTC).</translation>
    </message>
    <message>
        <source>With --history: at most &lt;records&gt; records.</source>
        <translation>С --history: не более &lt;records&gt; записей.</translation>
    </message>
    <message>
        <source>Invalid --records-server &quot;&quot;: give the address of a PostgreSQL database</source>
        <translation>Недопустимый --records-server &quot;&quot;: укажите адрес базы данных PostgreSQL</translation>
    </message>
    <message>
        <source>Invalid --since %1: use a date (2027-01-04) or a UTC time (2027-01-04T06:00:00Z)</source>
        <translation>Недопустимый --since %1: укажите дату (2027-01-04) или время UTC (2027-01-04T06:00:00Z)</translation>
    </message>
    <message>
        <source>Invalid --limit %1: use a whole number of records from 1 to %2</source>
        <translation>Недопустимый --limit %1: укажите целое число записей от 1 до %2</translation>
    </message>
    <message>
        <source>--since and --limit choose the records to print: give them with --history</source>
        <translation>--since и --limit выбирают записи для вывода: указывайте их вместе с --history</translation>
    </message>
    <message>
        <source>--history only prints the records: it cannot be given with --%1</source>
        <translation>--history только выводит записи: его нельзя указывать вместе с --%1</translation>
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
