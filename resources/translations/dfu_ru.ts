<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>DeviceSearchView</name>
    <message>
        <source>Search DFU Devices</source>
        <translation>Поиск устройств DFU</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Choose a Device</source>
        <translation>Выбор устройства</translation>
    </message>
    <message>
        <source>Several devices match. Choose the one to work with:</source>
        <translation>Подходят несколько устройств. Выберите, с каким работать:</translation>
    </message>
</context>
<context>
    <name>DropArea</name>
    <message>
        <source>Drop firmware file&lt;br&gt;here</source>
        <translation>Перетащите файл прошивки&lt;br&gt;сюда</translation>
    </message>
    <message>
        <source>Select DFU File</source>
        <translation>Выберите файл DFU</translation>
    </message>
    <message>
        <source>DFU Files (*.dfu)</source>
        <translation>Файлы DFU (*.dfu)</translation>
    </message>
</context>
<context>
    <name>FlashOperation</name>
    <message>
        <source>not a regular file</source>
        <translation>это не обычный файл</translation>
    </message>
    <message>
        <source>Flashed</source>
        <translation>Прошито</translation>
    </message>
    <message>
        <source>%1, more than %2 s</source>
        <translation>%1, дольше %2 с</translation>
    </message>
</context>
<context>
    <name>FlashRun</name>
    <message>
        <source>flashing at %1. internal error %2</source>
        <translation>запись на %1: внутренняя ошибка %2</translation>
    </message>
    <message>
        <source>Erasing...</source>
        <translation>Стирание...</translation>
    </message>
    <message>
        <source>Erasing eeprom...</source>
        <translation>Стирание EEPROM...</translation>
    </message>
    <message>
        <source>Fast mode off for this device: %1</source>
        <translation>Быстрый режим для этого устройства отключён: %1</translation>
    </message>
    <message>
        <source>a status read failed</source>
        <translation>не удалось прочитать состояние</translation>
    </message>
    <message>
        <source>write offset %1 after a block from %2 to %3</source>
        <translation>смещение записи %1 после блока с %2 по %3</translation>
    </message>
    <message>
        <source>the write offset does not advance</source>
        <translation>смещение записи не растёт</translation>
    </message>
    <message>
        <source>internal error %1</source>
        <translation>внутренняя ошибка %1</translation>
    </message>
    <message>
        <source>flashing</source>
        <translation>запись</translation>
    </message>
</context>
<context>
    <name>HIDDfu</name>
    <message>
        <source>Firmware Updater</source>
        <translation>Обновление прошивки</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Restart the bootloader&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Перезапустить загрузчик&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Switch to STM DFU</source>
        <translation>Перейти в STM DFU</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;SPI Flash Operations&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Операции с SPI-флешем&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Launch the firmware&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Запустить прошивку&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>No DFU capable USB device available</source>
        <translation>Не найдено ни одного устройства с поддержкой DFU</translation>
    </message>
    <message>
        <source>Firmware package is invalid</source>
        <translation>Неверный пакет прошивки</translation>
    </message>
    <message>
        <source>%1 is not a firmware package</source>
        <translation>%1 не является пакетом прошивки</translation>
    </message>
    <message>
        <source>Incompatible hardware detected.
%1 firmware package is designed for a different board</source>
        <translation>Обнаружено несовместимое оборудование.
Пакет прошивки %1 предназначен для другой платы</translation>
    </message>
    <message>
        <source>The device is not connected</source>
        <translation>Устройство не подключено</translation>
    </message>
    <message>
        <source>Busy flashing. Please wait</source>
        <translation>Идёт прошивка. Подождите</translation>
    </message>
    <message>
        <source>Cannot read firmware file %1: %2</source>
        <translation>Не удаётся прочитать файл прошивки %1: %2</translation>
    </message>
    <message>
        <source>Opened firmware file %1</source>
        <translation>Открыт файл прошивки %1</translation>
    </message>
    <message>
        <source>Communication error: during %1</source>
        <translation>Ошибка связи: при операции %1</translation>
    </message>
    <message>
        <source>Cannot flash this firmware - it is %1 bytes bigger than maximum amount of space available.</source>
        <translation>Невозможно записать эту прошивку: она на %1 байт больше, чем доступно места.</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Обновление прошивки</translation>
    </message>
    <message>
        <source>The device is busy</source>
        <translation>Устройство занято</translation>
    </message>
    <message>
        <source>Cannot send the command to the device</source>
        <translation>Не удаётся отправить команду устройству</translation>
    </message>
    <message>
        <source>Error erasing old firmware</source>
        <translation>Ошибка стирания старой прошивки</translation>
    </message>
    <message>
        <source>Communication error: %1</source>
        <translation>Ошибка связи: %1</translation>
    </message>
    <message>
        <source>Error reading from file (%1)</source>
        <translation>Ошибка чтения файла (%1)</translation>
    </message>
    <message>
        <source>Error flasing new firmware. Internal error:</source>
        <translation>Ошибка записи новой прошивки. Внутренняя ошибка:</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>Permission denied on %1: this user may not open the serial port. Add the user to the port&apos;s group (%2) and log in again; see docs/device-permissions.md.</source>
        <translation>Нет доступа к %1: этот пользователь не может открыть последовательный порт. Добавьте пользователя в группу порта (%2) и войдите в систему заново; см. docs/device-permissions.md.</translation>
    </message>
    <message>
        <source>Permission denied on %1: the device is connected but this user may not open it. Install the udev rules as /etc/udev/rules.d/70-yrhiddfu.rules (a package installs them for you) and plug the device in again; see docs/device-permissions.md.</source>
        <translation>Нет доступа к %1: устройство подключено, но этот пользователь не может его открыть. Установите правила udev как /etc/udev/rules.d/70-yrhiddfu.rules (пакет устанавливает их сам) и переподключите устройство; см. docs/device-permissions.md.</translation>
    </message>
    <message>
        <source>Cannot open the serial port %1</source>
        <translation>Не удаётся открыть последовательный порт %1</translation>
    </message>
    <message>
        <source>No DFU capable device answered on %1</source>
        <translation>Ни одно DFU-устройство не ответило на %1</translation>
    </message>
    <message>
        <source>The device stays busy: %1</source>
        <translation>Устройство остаётся занятым: %1</translation>
    </message>
    <message>
        <source>The device was disconnected during %1</source>
        <translation>Устройство было отключено во время операции %1</translation>
    </message>
    <message>
        <source>Fast mode</source>
        <translation>Быстрый режим</translation>
    </message>
    <message>
        <source>Polls the device as soon as it is likely done and confirms every block by its write offset: up to ten times faster where the device allows it. Falls back to the standard timing on any doubt. The standard timing is the safe default.</source>
        <translation>Опрашивает устройство, как только оно, вероятно, готово, и подтверждает каждый блок по смещению записи: до десяти раз быстрее, если устройство это позволяет. При любом сомнении возвращается к стандартным интервалам. Стандартные интервалы — безопасный выбор по умолчанию.</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Перезапуск</translation>
    </message>
    <message>
        <source>Restart the bootloader</source>
        <translation>Перезапустить загрузчик</translation>
    </message>
    <message>
        <source>System DFU</source>
        <translation>Системный DFU</translation>
    </message>
    <message>
        <source>Switch to the system DFU loader</source>
        <translation>Перейти в системный загрузчик DFU</translation>
    </message>
    <message>
        <source>Storage</source>
        <translation>Память</translation>
    </message>
    <message>
        <source>Storage operations</source>
        <translation>Операции с памятью</translation>
    </message>
    <message>
        <source>Erase storage</source>
        <translation>Стереть память</translation>
    </message>
    <message>
        <source>Erase the storage</source>
        <translation>Стереть память устройства</translation>
    </message>
    <message>
        <source>Launch</source>
        <translation>Запуск</translation>
    </message>
    <message>
        <source>Launch the firmware</source>
        <translation>Запустить прошивку</translation>
    </message>
    <message>
        <source>Choose a firmware file to flash</source>
        <translation>Выбрать файл прошивки для записи</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Открыть…</translation>
    </message>
    <message>
        <source>Stop the running operation; the device stays in its bootloader</source>
        <translation>Остановить текущую операцию; устройство останется в загрузчике</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Остановить</translation>
    </message>
    <message>
        <source>EEPROM</source>
        <translation>EEPROM</translation>
    </message>
    <message>
        <source>SPI flash</source>
        <translation>SPI-флеш-память</translation>
    </message>
    <message>
        <source>Storage Tool</source>
        <translation>Работа с памятью</translation>
    </message>
    <message>
        <source>Erase the %1? Everything stored in it is lost.</source>
        <translation>Стереть %1? Всё, что в ней хранится, будет потеряно.</translation>
    </message>
    <message>
        <source>Erasing the %1…</source>
        <translation>Стирание: %1…</translation>
    </message>
    <message>
        <source>Storage erased.</source>
        <translation>Память стёрта.</translation>
    </message>
    <message>
        <source>Stopped: the %1 may be partly erased.</source>
        <translation>Остановлено: %1 может быть стёрта частично.</translation>
    </message>
    <message>
        <source>Stopped: the device stays in its bootloader and needs flashing again.</source>
        <translation>Остановлено: устройство остаётся в загрузчике, его нужно прошить заново.</translation>
    </message>
    <message>
        <source>Search for the same device again and repeat the operation with the same package</source>
        <translation>Снова найти то же устройство и повторить операцию с тем же пакетом</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>%1.&lt;br&gt;Press &apos;Launch&apos; to start using new firmware</source>
        <translation>%1.&lt;br&gt;Нажмите «Запуск», чтобы начать работу с новой прошивкой</translation>
    </message>
    <message>
        <source>No device was chosen</source>
        <translation>Устройство не выбрано</translation>
    </message>
    <message>
        <source>%1 at address %2</source>
        <translation>%1 по адресу %2</translation>
    </message>
    <message>
        <source>%1 (serial %2)</source>
        <translation>%1 (серийный номер %2)</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Update %1 with %2 (%3)?</source>
        <translation>Обновить %1 прошивкой %2 (%3)?</translation>
    </message>
    <message>
        <source>Stopped: the panel was closed; the device stays in its bootloader.</source>
        <translation>Остановлено: панель закрыта; устройство остаётся в загрузчике.</translation>
    </message>
</context>
<context>
    <name>PackageCopy</name>
    <message>
        <source>larger than %1 MiB, more than a station run keeps in memory</source>
        <translation>больше %1 МиБ — больше, чем режим станции держит в памяти</translation>
    </message>
</context>
<context>
    <name>PanelLog</name>
    <message>
        <source>Trying again.</source>
        <translation>Повторная попытка.</translation>
    </message>
    <message>
        <source>Save log</source>
        <translation>Сохранить журнал</translation>
    </message>
    <message>
        <source>Text files (*.txt);;All files (*)</source>
        <translation>Текстовые файлы (*.txt);;Все файлы (*)</translation>
    </message>
    <message>
        <source>Cannot save the log to %1: %2</source>
        <translation>Не удалось сохранить журнал в %1: %2</translation>
    </message>
    <message>
        <source>Save log…</source>
        <translation>Сохранить журнал…</translation>
    </message>
</context>
<context>
    <name>PanelWarnings</name>
    <message>
        <source>Firmware Update</source>
        <translation>Обновление прошивки</translation>
    </message>
</context>
<context>
    <name>ProgressLine</name>
    <message>
        <source>Erasing…</source>
        <translation>Стирание…</translation>
    </message>
    <message>
        <source>%1 / %2 bytes</source>
        <translation>%1 / %2 байт</translation>
    </message>
    <message>
        <source>%1 / %2 bytes, %3 KiB/s</source>
        <translation>%1 / %2 байт, %3 КиБ/с</translation>
    </message>
    <message>
        <source>%1 / %2 bytes, %3 KiB/s, %4 s left</source>
        <translation>%1 / %2 байт, %3 КиБ/с, осталось %4 с</translation>
    </message>
</context>
<context>
    <name>hiddfu_runner</name>
    <message>
        <source>Busy</source>
        <translation>Занято</translation>
    </message>
</context>
<context>
    <name>hiddfu_usb_worker</name>
    <message>
        <source>Bulk interface not supported - fallback to the slower one</source>
        <translation>Интерфейс bulk не поддерживается — переход на более медленный</translation>
    </message>
    <message>
        <source>Fast USB path not available: permission denied on %1; using HID reports</source>
        <translation>Быстрый USB-канал недоступен: нет доступа к %1; используются HID-отчёты</translation>
    </message>
    <message>
        <source>Fast USB path not available: no USB device with serial number &quot;%1&quot;; using HID reports</source>
        <translation>Быстрый USB-канал недоступен: нет USB-устройства с серийным номером «%1»; используются HID-отчёты</translation>
    </message>
    <message>
        <source>Fast USB path not available: %1 has no serial number; using HID reports</source>
        <translation>Быстрый USB-канал недоступен: у %1 нет серийного номера; используются HID-отчёты</translation>
    </message>
    <message>
        <source>Fast USB path not available: the serial number of %1 could not be read; using HID reports</source>
        <translation>Быстрый USB-канал недоступен: не удалось прочитать серийный номер %1; используются HID-отчёты</translation>
    </message>
</context>
<context>
    <name>hiddfu_worker</name>
    <message>
        <source>firmware file is not open</source>
        <translation>файл прошивки не открыт</translation>
    </message>
    <message>
        <source>firmware image is too large</source>
        <translation>образ прошивки слишком велик</translation>
    </message>
    <message>
        <source>firmware image is empty</source>
        <translation>образ прошивки пуст</translation>
    </message>
</context>
</TS>
