<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>HistoryDialog</name>
    <message>
        <source>History</source>
        <translation>История</translation>
    </message>
    <message>
        <source>Part of a serial</source>
        <translation>Часть серийного номера</translation>
    </message>
    <message>
        <source>&amp;Serial:</source>
        <translation>&amp;Серийный номер:</translation>
    </message>
    <message>
        <source>&amp;Product:</source>
        <translation>&amp;Изделие:</translation>
    </message>
    <message>
        <source>&amp;Outcome:</source>
        <translation>&amp;Результат:</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>&amp;Обновить</translation>
    </message>
    <message>
        <source>&amp;Export CSV…</source>
        <translation>&amp;Экспорт в CSV…</translation>
    </message>
    <message>
        <source>The records of this station cannot be read.</source>
        <translation>Записи этой станции не удаётся прочитать.</translation>
    </message>
    <message>
        <source>All products</source>
        <translation>Все изделия</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(нет)</translation>
    </message>
    <message>
        <source>All outcomes</source>
        <translation>Все результаты</translation>
    </message>
    <message>
        <source>Not succeeded</source>
        <translation>Неуспешные</translation>
    </message>
    <message>
        <source>1 record shown</source>
        <translation>Показана 1 запись</translation>
    </message>
    <message numerus="yes">
        <source>%n records shown</source>
        <translation>
            <numerusform>Показана %n запись</numerusform>
            <numerusform>Показаны %n записи</numerusform>
            <numerusform>Показано %n записей</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 (%2 in the journal)</source>
        <translation>%1 (всего в журнале: %2)</translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation>Экспорт в CSV</translation>
    </message>
    <message>
        <source>history.csv</source>
        <translation>history.csv</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>Файлы CSV (*.csv);;Все файлы (*)</translation>
    </message>
    <message>
        <source>Cannot export the records to %1: %2</source>
        <translation>Не удалось экспортировать записи в %1: %2</translation>
    </message>
</context>
<context>
    <name>HistoryModel</name>
    <message>
        <source>Started: %1
Finished: %2
UTC: %3</source>
        <translation>Начало: %1
Окончание: %2
UTC: %3</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Окончание</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>Серийный номер</translation>
    </message>
    <message>
        <source>Product</source>
        <translation>Изделие</translation>
    </message>
    <message>
        <source>Operation</source>
        <translation>Операция</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>Результат</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Код</translation>
    </message>
    <message>
        <source>Package</source>
        <translation>Пакет</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>Transport</source>
        <translation>Транспорт</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Станция</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Сообщение</translation>
    </message>
    <message>
        <source>Succeeded</source>
        <translation>Успешно</translation>
    </message>
    <message>
        <source>Not started</source>
        <translation>Не начато</translation>
    </message>
    <message>
        <source>Package refused</source>
        <translation>Пакет отклонён</translation>
    </message>
    <message>
        <source>Operation failed</source>
        <translation>Операция не удалась</translation>
    </message>
    <message>
        <source>Flash</source>
        <translation>Прошивка</translation>
    </message>
    <message>
        <source>Storage erase</source>
        <translation>Очистка памяти</translation>
    </message>
</context>
<context>
    <name>PanelHost</name>
    <message>
        <source>Specify a transport for this product type</source>
        <translation>Укажите транспорт для этого типа изделия</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Обновление прошивки</translation>
    </message>
    <message>
        <source>A firmware update is in progress. Stop it? The device will stay in its bootloader and needs flashing again.</source>
        <translation>Идёт обновление прошивки. Остановить его? Устройство останется в загрузчике, и его нужно будет прошить заново.</translation>
    </message>
</context>
<context>
    <name>SerialDialog</name>
    <message>
        <source>Serial connection</source>
        <translation>Последовательное подключение</translation>
    </message>
    <message>
        <source>Scan the bus</source>
        <translation>Опросить шину</translation>
    </message>
    <message>
        <source>One address:</source>
        <translation>Один адрес:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Порт:</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Адрес:</translation>
    </message>
    <message>
        <source>Speed (bit/s):</source>
        <translation>Скорость (бит/с):</translation>
    </message>
</context>
<context>
    <name>TypeSelector</name>
    <message>
        <source>This dfu type requires a serial device, but none found</source>
        <translation>Для этого типа DFU нужен последовательный порт, но ни одного не найдено</translation>
    </message>
</context>
<context>
    <name>UpdatePrompt</name>
    <message>
        <source>Check for Updates</source>
        <translation>Проверка обновлений</translation>
    </message>
    <message>
        <source>Check for updates automatically?</source>
        <translation>Проверять обновления автоматически?</translation>
    </message>
    <message>
        <source>no answer within %1 s</source>
        <translation>нет ответа за %1 с</translation>
    </message>
    <message>
        <source>Could not check for updates: %1</source>
        <translation>Не удалось проверить наличие обновлений: %1</translation>
    </message>
    <message>
        <source>An update to version &lt;b&gt;%1&lt;/b&gt; is availale</source>
        <translation>Доступно обновление до версии &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Update now?</source>
        <translation>Обновить сейчас?</translation>
    </message>
    <message>
        <source>You can download the latest version &lt;a href=&quot;%1&quot;&gt;here&lt;/a&gt;</source>
        <translation>Последнюю версию можно скачать &lt;a href=&quot;%1&quot;&gt;здесь&lt;/a&gt;</translation>
    </message>
    <message>
        <source>You have the latest version.</source>
        <translation>У вас последняя версия.</translation>
    </message>
    <message>
        <source>The latest app version is installed.</source>
        <translation>Установлена последняя версия приложения.</translation>
    </message>
    <message>
        <source>Changelog:</source>
        <translation>Список изменений:</translation>
    </message>
    <message>
        <source>The update address in the settings (Update/URL) is refused: %1. The built-in address is used instead.</source>
        <translation>Адрес обновлений в настройках (Update/URL) отклонён: %1. Вместо него используется встроенный адрес.</translation>
    </message>
</context>
<context>
    <name>YRHidDFUMain</name>
    <message>
        <source>YR DFU Utility</source>
        <translation>Утилита YR DFU</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Файл</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Check Updates</source>
        <translation>Проверить обновления</translation>
    </message>
    <message>
        <source>Open firmware…</source>
        <translation>Открыть прошивку…</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключиться</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Utility to flash Ferrund DFU capable devices.</source>
        <translation>Утилита для прошивки устройств Ferrund с поддержкой DFU.</translation>
    </message>
    <message>
        <source>Made by Ferrund, 2019-2026</source>
        <translation>Разработка Ferrund, 2019–2026</translation>
    </message>
    <message>
        <source>Uses:</source>
        <translation>Использует:</translation>
    </message>
    <message>
        <source>Save log…</source>
        <translation>Сохранить журнал…</translation>
    </message>
    <message>
        <source>History…</source>
        <translation>История…</translation>
    </message>
</context>
</TS>
