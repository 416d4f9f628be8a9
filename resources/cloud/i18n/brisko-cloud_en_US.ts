<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CloudMainWindow</name>
    <message>
        <source>Revoke device right</source>
        <translation>Deauthorize</translation>
    </message>
    <message>
        <source>Cleaning business data</source>
        <translation>Clear data</translation>
    </message>
</context>
<context>
    <name>QApplicationSettings</name>
    <message>
        <source>连接本电脑的打印机设置</source>
        <translation>Printer connected to this PC</translation>
    </message>
    <message>
        <source>是否有打印机连接到本电脑</source>
        <translation>A printer is connected to this PC</translation>
    </message>
    <message>
        <source>启动时清除未打印的数据</source>
        <translation>Clear unprinted data at start-up</translation>
    </message>
</context>
</TS>
