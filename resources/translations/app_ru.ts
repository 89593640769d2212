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
</context>
</TS>
