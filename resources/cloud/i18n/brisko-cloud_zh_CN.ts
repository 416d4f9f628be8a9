<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CloudMainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation>Brisko 云盘</translation>
    </message>
    <message>
        <source>Brisko Merchant Log</source>
        <translation>Brisko 商户登录</translation>
    </message>
    <message>
        <source>Merchant email/Merchant name</source>
        <translation>商户邮箱/商户名</translation>
    </message>
    <message>
        <source>Employee User Name</source>
        <translation>员工用户名</translation>
    </message>
    <message>
        <source>Employee Password</source>
        <translation>员工密码</translation>
    </message>
    <message>
        <source>Remember me</source>
        <translation>记住我</translation>
    </message>
    <message>
        <source>login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>free register</source>
        <translation>免费注册</translation>
    </message>
    <message>
        <source>user name</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>Change Password</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Capacity Status:</source>
        <translation>容量状态:</translation>
    </message>
    <message>
        <source>I Cloud disk application</source>
        <translation>我的云盘应用</translation>
    </message>
    <message>
        <source>Admin</source>
        <translation>后台管理</translation>
    </message>
    <message>
        <source>Membership Management</source>
        <translation>会员管理</translation>
    </message>
    <message>
        <source>Materials management</source>
        <translation>物料管理</translation>
    </message>
    <message>
        <source>Statements of Operations</source>
        <translation>营业报表</translation>
    </message>
    <message>
        <source>Android Application</source>
        <translation>安卓应用</translation>
    </message>
    <message>
        <source>Apple application</source>
        <translation>苹果应用</translation>
    </message>
    <message>
        <source>Change shop info</source>
        <translation>修改店铺信息</translation>
    </message>
    <message>
        <source>Change shop password</source>
        <translation>修改店铺密码</translation>
    </message>
    <message>
        <source>Revoke device right</source>
        <translation>取消设备授权</translation>
    </message>
    <message>
        <source>Cleaning business data</source>
        <translation>清除营业数据</translation>
    </message>
    <message>
        <source>Go back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Android application</source>
        <translation>安卓应用</translation>
    </message>
    <message>
        <source>Shop name must not null!</source>
        <translation>商户名不能为空!</translation>
    </message>
    <message>
        <source>User name must not null!</source>
        <translation>用户名不能为空!</translation>
    </message>
    <message>
        <source>Password must not null!</source>
        <translation>密码不能为空!</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>消息</translation>
    </message>
    <message>
        <source>Are you sure exit the Brisko cloud?</source>
        <translation>确定退出 Brisko 云盘吗?</translation>
    </message>
</context>
<context>
    <name>QChangePassword</name>
    <message>
        <source>Form</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>Change Password</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>Employee</source>
        <translation>员工</translation>
    </message>
    <message>
        <source>Old Password</source>
        <translation>旧密码</translation>
    </message>
    <message>
        <source>New Password</source>
        <translation>新密码</translation>
    </message>
    <message>
        <source>Confirm New Password</source>
        <translation>确认新密码</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>确定(&amp;O)</translation>
    </message>
    <message>
        <source>Please input old password!</source>
        <translation>请输入旧密码!</translation>
    </message>
    <message>
        <source>Please input new password!</source>
        <translation>请输入新密码!</translation>
    </message>
    <message>
        <source>Please input new password again!</source>
        <translation>请再次输入新密码!</translation>
    </message>
    <message>
        <source>Enter two passwords do not match!</source>
        <translation>两次输入的密码不一致!</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>消息</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Change password success.</source>
        <translation>修改密码成功。</translation>
    </message>
    <message>
        <source>Change password failure.</source>
        <translation>修改密码失败。</translation>
    </message>
</context>
<context>
    <name>QApplicationSettings</name>
    <message>
        <source>Form</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>连接方式</translation>
    </message>
    <message>
        <source>Serial port</source>
        <translation>串口</translation>
    </message>
    <message>
        <source>Parallel port</source>
        <translation>并口</translation>
    </message>
    <message>
        <source>Ethernet port</source>
        <translation>网口</translation>
    </message>
    <message>
        <source>Printer machine port</source>
        <translation>打印机端口</translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation>波特率</translation>
    </message>
</context>
<context>
    <name>QRemoteService</name>
    <message>
        <source>The server&apos;s reply is invalid.</source>
        <translation>服务器的回复无效。</translation>
    </message>
    <message>
        <source>The server refused the request.</source>
        <translation>服务器拒绝了请求。</translation>
    </message>
    <message>
        <source>No answer from the server.</source>
        <translation>服务器没有应答。</translation>
    </message>
    <message>
        <source>The server answered with an error (HTTP %1).</source>
        <translation>服务器返回了错误（HTTP %1）。</translation>
    </message>
    <message>
        <source>The server cannot be reached.</source>
        <translation>无法连接到服务器。</translation>
    </message>
    <message>
        <source>The connection to the server broke off.</source>
        <translation>与服务器的连接中断了。</translation>
    </message>
</context>
</TS>
