<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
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
</context>
</TS>
