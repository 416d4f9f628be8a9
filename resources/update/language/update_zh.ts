<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QDownloadFileProgressDialog</name>
    <message>
        <source>Form</source>
        <translation>文件下载进度</translation>
    </message>
    <message>
        <source>Download process</source>
        <translation>正在下载......</translation>
    </message>
</context>
<context>
    <name>QUpdateDialog</name>
    <message>
        <source>Form</source>
        <translation>自动更新</translation>
    </message>
    <message>
        <source>Brisko软件检测到最新版本：</source>
        <translation>Brisko软件检测到最新版本：</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;View &lt;a href="%1"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Change Log&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;查看 &lt;a href="%1"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;更新日志&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="%1"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;Manually download&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href="%1"&gt;&lt;span style=" text-decoration: underline; color:#0000ff;"&gt;手动下载更新文件&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>File Size: %1MB</source>
        <translation>文件大小: %1M字节</translation>
    </message>
    <message>
        <source>File Size: %1 MB</source>
        <translation>文件大小: %1M字节</translation>
    </message>
    <message>
        <source>File Size: %1 KB</source>
        <translation>文件大小: %1K字节</translation>
    </message>
    <message>
        <source>File Size: %1 B</source>
        <translation>文件大小: %1字节</translation>
    </message>
    <message>
        <source>立即升级</source>
        <translation>立即升级</translation>
    </message>
    <message>
        <source>暂不升级</source>
        <translation>暂不升级</translation>
    </message>
    <message>
        <source>Error:NetworkError code: %1</source>
        <translation>发生网络错误，错误代码: %1</translation>
    </message>
    <message>
        <source>Nothing be downloaded.</source>
        <translation>文件可能不存在。</translation>
    </message>
    <message>
        <source>File downloaded.</source>
        <translation>文件下载完成。</translation>
    </message>
    <message>
        <source>Test integrity of archive</source>
        <translation>测试文档的完整性。</translation>
    </message>
    <message>
        <source>Start update program error!</source>
        <translation>启动更新程序失败！</translation>
    </message>
    <message>
        <source>The update file failed its check.</source>
        <translation>更新文件校验失败。</translation>
    </message>
</context>
</TS>
