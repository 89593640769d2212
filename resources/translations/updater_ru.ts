<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AppUpdater</name>
    <message>
        <source>%1 Update</source>
        <translation>Обновление %1</translation>
    </message>
    <message>
        <source>AppImage is corrupted - zsync_curl is missing.
Aboriting update</source>
        <translation>Образ AppImage повреждён: отсутствует zsync_curl.
Обновление прервано</translation>
    </message>
    <message>
        <source>AppImage is corrupted - updater script is missing.
Aboriting update</source>
        <translation>Образ AppImage повреждён: отсутствует сценарий обновления.
Обновление прервано</translation>
    </message>
    <message>
        <source>AppImage is corrupted - root directory variable is not set.
Aboriting update</source>
        <translation>Образ AppImage повреждён: не задана переменная корневого каталога.
Обновление прервано</translation>
    </message>
    <message>
        <source>appupdateimage process failed to start</source>
        <translation>Не удалось запустить процесс appupdateimage</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>Ход обновления</translation>
    </message>
    <message>
        <source>Application has been updated and will now be closed.</source>
        <translation>Приложение обновлено и сейчас будет закрыто.</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>Ошибка: </translation>
    </message>
    <message>
        <source>the update address is not valid</source>
        <translation>адрес обновлений недействителен</translation>
    </message>
    <message>
        <source>the update information is larger than %1 MiB</source>
        <translation>сведения об обновлениях больше %1 МиБ</translation>
    </message>
    <message>
        <source>no answer from the update server within %1 s</source>
        <translation>сервер обновлений не ответил за %1 с</translation>
    </message>
    <message>
        <source>the update server answered %1 %2</source>
        <translation>сервер обновлений ответил %1 %2</translation>
    </message>
    <message>
        <source>the download ended early</source>
        <translation>загрузка прервалась</translation>
    </message>
    <message>
        <source>the update information is not valid JSON (%1)</source>
        <translation>сведения об обновлениях не являются корректным JSON (%1)</translation>
    </message>
    <message>
        <source>the check ended without a result</source>
        <translation>проверка завершилась без результата</translation>
    </message>
    <message>
        <source>the update information is not a list of releases</source>
        <translation>сведения об обновлениях не являются списком выпусков</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a valid address</source>
        <translation>«%1» — недопустимый адрес</translation>
    </message>
    <message>
        <source>the scheme &quot;%1&quot; is not allowed, only https</source>
        <translation>схема «%1» не допускается, только https</translation>
    </message>
    <message>
        <source>&quot;%1&quot; names no server</source>
        <translation>в «%1» не указан сервер</translation>
    </message>
    <message>
        <source>http is allowed only to this computer, not to %1; use https</source>
        <translation>http допускается только для этого компьютера, не для %1; используйте https</translation>
    </message>
</context>
</TS>
