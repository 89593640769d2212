<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>RecordForwarder</name>
    <message>
        <source>The records cannot be sent to %1: the PostgreSQL driver of Qt SQL (QPSQL) is not installed.</source>
        <translation>Записи нельзя отправить на %1: драйвер PostgreSQL для Qt SQL (QPSQL) не установлен.</translation>
    </message>
    <message>
        <source>The records server %1 cannot be reached: %2</source>
        <translation>Сервер записей %1 недоступен: %2</translation>
    </message>
    <message>
        <source>The records server %1 cannot keep the records: %2</source>
        <translation>Сервер записей %1 не может хранить записи: %2</translation>
    </message>
    <message>
        <source>No usable records server address is set.</source>
        <translation>Не задан пригодный адрес сервера записей.</translation>
    </message>
    <message>
        <source>The records waiting to be sent cannot be read from %1: %2</source>
        <translation>Не удаётся прочитать из %1 записи, ожидающие отправки: %2</translation>
    </message>
    <message>
        <source>The records file %1 still lists records as waiting after they were marked as sent.</source>
        <translation>Файл записей %1 по-прежнему числит записи ожидающими после того, как они отмечены как отправленные.</translation>
    </message>
    <message>
        <source>The records server %1 refused the records: %2</source>
        <translation>Сервер записей %1 отклонил записи: %2</translation>
    </message>
    <message>
        <source>The records taken by %1 cannot be marked as sent in %2: %3</source>
        <translation>Записи, принятые сервером %1, не удаётся отметить как отправленные в %2: %3</translation>
    </message>
</context>
<context>
    <name>RecordJournal</name>
    <message>
        <source>Flash records</source>
        <translation>Записи прошивки</translation>
    </message>
    <message>
        <source>Record kept on this station; the records server is unreachable: %1</source>
        <translation>Запись сохранена на этой станции; сервер записей недоступен: %1</translation>
    </message>
</context>
<context>
    <name>RecordKeeper</name>
    <message>
        <source>The record of this operation could not be kept in %1: %2</source>
        <translation>Запись об этой операции не удалось сохранить в %1: %2</translation>
    </message>
</context>
<context>
    <name>RecordServer</name>
    <message>
        <source>No records server address given (%1).</source>
        <translation>Не указан адрес сервера записей (%1).</translation>
    </message>
    <message>
        <source>The records server address must start with postgresql:// (%1).</source>
        <translation>Адрес сервера записей должен начинаться с postgresql:// (%1).</translation>
    </message>
    <message>
        <source>The records server address must not carry parameters (after &quot;?&quot; or &quot;#&quot;): %1.</source>
        <translation>Адрес сервера записей не должен содержать параметров (после «?» или «#»): %1.</translation>
    </message>
    <message>
        <source>The records server address must not carry a password: put it in the file that PGPASSFILE names, or in ~/.pgpass.</source>
        <translation>Адрес сервера записей не должен содержать пароль: укажите его в файле, названном в PGPASSFILE, или в ~/.pgpass.</translation>
    </message>
    <message>
        <source>The records server address has a bad percent-encoding: &quot;%1&quot; must be followed by two hex digits of UTF-8 text.</source>
        <translation>В адресе сервера записей неверное процентное кодирование: за «%1» должны следовать две шестнадцатеричные цифры текста UTF-8.</translation>
    </message>
    <message>
        <source>The records server host must be a host name, an address or an absolute socket folder written as %1.</source>
        <translation>Хост сервера записей должен быть именем хоста, адресом или абсолютным путём к папке сокета, записанным как %1.</translation>
    </message>
    <message>
        <source>The records server address names no user (%1).</source>
        <translation>В адресе сервера записей не указан пользователь (%1).</translation>
    </message>
    <message>
        <source>The records server address names no host (%1).</source>
        <translation>В адресе сервера записей не указан хост (%1).</translation>
    </message>
    <message>
        <source>The records server port must be a number from 1 to 65535.</source>
        <translation>Порт сервера записей должен быть числом от 1 до 65535.</translation>
    </message>
    <message>
        <source>The records server address must name one database after the host (%1).</source>
        <translation>В адресе сервера записей после хоста должна быть указана одна база данных (%1).</translation>
    </message>
</context>
<context>
    <name>RecordStore</name>
    <message>
        <source>another program holds it locked for more than %1 s (%2)</source>
        <translation>другая программа держит его заблокированным дольше %1 с (%2)</translation>
    </message>
    <message>
        <source>it is not writable (%1)</source>
        <translation>в него нельзя записывать (%1)</translation>
    </message>
    <message>
        <source>it cannot be opened or created (%1)</source>
        <translation>его не удаётся открыть или создать (%1)</translation>
    </message>
    <message>
        <source>the disk is full (%1)</source>
        <translation>диск заполнен (%1)</translation>
    </message>
    <message>
        <source>it holds other data than flash records</source>
        <translation>в нём хранятся другие данные, а не записи прошивки</translation>
    </message>
    <message>
        <source>unknown schema version %1</source>
        <translation>неизвестная версия схемы %1</translation>
    </message>
    <message>
        <source>it has no table of flash records</source>
        <translation>в нём нет таблицы записей прошивки</translation>
    </message>
    <message>
        <source>its table of flash records has other columns</source>
        <translation>в его таблице записей прошивки другие столбцы</translation>
    </message>
    <message>
        <source>The records file %1 was written by a newer version of this program (schema version %2; this one knows up to %3). It is left as it is.</source>
        <translation>Файл записей %1 записан более новой версией программы (версия схемы %2; эта знает версии до %3). Он оставлен без изменений.</translation>
    </message>
    <message>
        <source>The records file %1 cannot be written: %2</source>
        <translation>В файл записей %1 нельзя записать: %2</translation>
    </message>
    <message>
        <source>The records file %1 changed while it was opened: %2</source>
        <translation>Файл записей %1 изменился во время открытия: %2</translation>
    </message>
    <message>
        <source>%1 cannot be renamed to %2: %3</source>
        <translation>Не удаётся переименовать %1 в %2: %3</translation>
    </message>
    <message>
        <source>The records file %1 cannot be read: it is not a file.</source>
        <translation>Файл записей %1 не удаётся прочитать: это не файл.</translation>
    </message>
    <message>
        <source>The records file %1 is not a usable records file (%2).</source>
        <translation>Файл записей %1 непригоден (%2).</translation>
    </message>
    <message>
        <source>The records file %1 cannot be read: %2</source>
        <translation>Файл записей %1 не удаётся прочитать: %2</translation>
    </message>
    <message>
        <source>The records file %1 cannot be created: its folder %2 cannot be made.</source>
        <translation>Файл записей %1 не удаётся создать: не удаётся создать его папку %2.</translation>
    </message>
    <message>
        <source>The records file %1 cannot be opened: it is not a file.</source>
        <translation>Файл записей %1 не удаётся открыть: это не файл.</translation>
    </message>
    <message>
        <source>it is not an SQLite database</source>
        <translation>это не база данных SQLite</translation>
    </message>
    <message>
        <source>another program is moving it aside</source>
        <translation>другая программа откладывает его в сторону</translation>
    </message>
    <message>
        <source>its folder is not writable</source>
        <translation>в его папку нельзя записывать</translation>
    </message>
    <message>
        <source>The records file %1 is not usable (%2) and cannot be moved aside: %3</source>
        <translation>Файл записей %1 непригоден (%2), и его не удаётся отложить: %3</translation>
    </message>
    <message>
        <source>%1 was not a usable records file (%3); it was moved aside as %2 and a new one started.</source>
        <translation>%1 не был пригодным файлом записей (%3); он отложен как %2, начат новый файл.</translation>
    </message>
    <message>
        <source>The records file %1 cannot be opened: %2</source>
        <translation>Файл записей %1 не удаётся открыть: %2</translation>
    </message>
    <message>
        <source>the records file %1 is not open for writing</source>
        <translation>файл записей %1 не открыт для записи</translation>
    </message>
    <message>
        <source>the records file %1 was opened for reading only</source>
        <translation>файл записей %1 открыт только для чтения</translation>
    </message>
    <message>
        <source>the records file %1 is not open</source>
        <translation>файл записей %1 не открыт</translation>
    </message>
    <message>
        <source>no time to mark the records forwarded at</source>
        <translation>не задано время, которым отметить отправку записей</translation>
    </message>
</context>
</TS>
