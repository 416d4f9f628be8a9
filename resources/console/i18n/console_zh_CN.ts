<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>brisko product center</source>
        <translation>Brisko产品中心</translation>
    </message>
    <message>
        <source>4.2b</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>店家登录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>局域网应用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>前厅收银</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>提供餐店日常营业所需的点菜、结账、交接班等功能。若使用手机、触摸屏等设备点菜，收银中能迅速看到桌位、菜肴的变化，提高工作效率，避免漏单、收银员作弊等现象</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>桌面快捷方式</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>后台设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>添加修改餐店营业所需的基础数据，包括菜肴、桌位、员工、营业时间、打折方案、附加费等等。设置界面简单、易懂，按照系统导航，使用者轻轻松松就可以完成所有设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>营业报表</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>系统支持多达40多种报表供参考，涵盖了收入、成本、打折、退菜、会员卡等方方面面，为管理者决策提供了详实的数据依据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>触摸点菜</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>在触摸屏上提供给餐店服务员完成点菜、退菜、转桌等日常操作的软件，触摸屏分辨率高，展示内容丰富，服务员使用不需要记编码，易于操作。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>前厅收银(触摸屏版)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>触摸屏收银既可用于收银，也可用于服务员点菜。。操作方便，功能全面，不仅适用于餐饮，还适用于外卖、快餐、奶茶、百货。足浴、美容等各个行业</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>提示：以上应用可在同一局域网内自动连接到服务端</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>移动应用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>电子菜谱(iPad 版)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>以iPad为硬件载体，全触摸屏操作，画面清晰，客人无需任何指导就可使用，客人点完后，服务员只需确认一下，就可以直接发送到厨房，提高员工工作效率。同时为餐厅省去频繁更换菜单的高昂费用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>下载应用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>iPad收银</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>替代传统电脑收银、收款机、收银台等等,适合大中小型餐饮店及餐饮连锁,同时也适合其它行业,例如百货、服装、外卖、快餐、足浴、美容美发等。Brisko收银在ipad上提供店家日常营业所需的点单、结账、交接班等功能,以及营业所需要的菜肴(或商品)、员工、餐桌等基础信息设置功能。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>电子菜谱(安卓版)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>安装在安卓平板上（android4.0以上）的菜谱，触屏操作，支持离线浏览，界面精美流畅，画面清晰，还可以直接发送到厨房，提高工作效率，同时为店家省去频繁更换菜谱的高昂费用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>手机点菜宝（安卓版）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>安装在安卓手机上（android4.0以上），提供给服务员使用，可以完成开单、点单、查单、打折等等功能</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>平板点菜宝（安卓版）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>安装在安卓平板上（android4.0以上，分辨率为1024*768），提供给服务员使用，可以完成开单、点单、查看、打折等等功能</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>局域网服务端</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>    局域网内必须安装并开启局域网服务端（一个局域网内只允许安装一个）才可以正常使用其他产品。局域网服务端是所有Brisko产品的核心，他负责数据处理与存储，其他产品只是定制的浏览器，通过访问局域网服务端来实现功能。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; color:#ffffff;&quot;&gt;更新日志：&lt;/span&gt;&lt;a href=&quot;https://www.brisko.example/changelog.html&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#00aaff;&quot;&gt;查看更新&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; color:#ffffff;&quot;&gt;常见问题：&lt;/span&gt;&lt;a href=&quot;https://www.brisko.example/faq.html&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#00aaff;&quot;&gt;问题解答&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; color:#ffffff;&quot;&gt;用户社区：&lt;/span&gt;&lt;a href=&quot;https://bbs.brisko.example/&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#00aaff;&quot;&gt;进入论坛&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; color:#ffffff;&quot;&gt;官方网站：&lt;/span&gt;&lt;a href=&quot;https://www.brisko.example/&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#00aaff;&quot;&gt;www.brisko.example&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动搜索局域网服务端</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>指定局域网服务端</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>127.0.0.1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>端口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>7070</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>客户端使用设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>客户端退出时需确认(客户端是指前台收银，后台设置，营业报表，点单接收等)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>触摸屏收银退出后注销操作系统(如Windows系统，客户端退出后注销Windows系统，切换到Windows用户登录界面)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动备份</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动备份时间</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>每天</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>备份文件保存位置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>触屏设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>隐藏鼠标</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>其它设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>进入产品中心需要登录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>连接本电脑的打印机设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>是否有打印机连接到本电脑</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>启动时清除未打印的数据</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IC卡读卡设备设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>客显设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>about:blank</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local Network Apps</source>
        <translation>局域网应用</translation>
    </message>
    <message>
        <source>Network Disk Apps</source>
        <translation>网盘应用</translation>
    </message>
    <message>
        <source>Mobile Apps</source>
        <translation>移动应用</translation>
    </message>
    <message>
        <source>Movies</source>
        <translation>视频</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>LAN detects multiple service side, turn off or remove unnecessary services side, then try to open the application.</source>
        <translation>局域网内检测到多个服务端，请关闭或删除多余的服务端后再打开应用。</translation>
    </message>
    <message>
        <source>Service not started, please start it .</source>
        <translation>服务未启动，请先启动服务。</translation>
    </message>
    <message>
        <source>The stores not logged in, you can not use this feature.</source>
        <translation>店家未登录，不能使用此功能。</translation>
    </message>
    <message>
        <source>Have not yet been added staff, first add an administrator</source>
        <translation>还没有添加员工，请先添加管理员</translation>
    </message>
    <message>
        <source>add an administrator</source>
        <translation>添加管理员</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Shop Login</source>
        <translation>店家登录</translation>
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
    <message>
        <source>Card Model</source>
        <translation>读卡器型号</translation>
    </message>
    <message>
        <source>Ming Wah</source>
        <translation>明华</translation>
    </message>
    <message>
        <source>Desheng</source>
        <translation>德生</translation>
    </message>
    <message>
        <source>Ming Wah RF</source>
        <translation>明华射频</translation>
    </message>
    <message>
        <source>Card machine port</source>
        <translation>读卡器端口</translation>
    </message>
    <message>
        <source>Save config data success.</source>
        <translation>保存配置成功。</translation>
    </message>
    <message>
        <source>Save config data failed.</source>
        <translation>保存配置失败。</translation>
    </message>
    <message>
        <source>You are not logged in, you can not use this feature.</source>
        <translation>您还没有登录，不能使用此功能。</translation>
    </message>
    <message>
        <source>Select backup dir</source>
        <translation>选择备份目录</translation>
    </message>
</context>
<context>
    <name>QLanguangeSelectWidget</name>
    <message>
        <source>Form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请选择您使用的语言</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存 (Save)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QNetworkDisk</name>
    <message>
        <source>网盘应用</source>
        <translation>网盘应用</translation>
    </message>
    <message>
        <source>桌面快捷方式</source>
        <translation>桌面快捷方式</translation>
    </message>
    <message>
        <source>店家网盘</source>
        <translation>店家网盘</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>数据备份中，还有%1条未上传</source>
        <translation>数据备份中，还有%1条未上传</translation>
    </message>
    <message>
        <source>图片备份中，还有%1条未上传</source>
        <translation>图片备份中，还有%1条未上传</translation>
    </message>
    <message>
        <source>网盘使用状况</source>
        <translation>网盘使用状况</translation>
    </message>
    <message>
        <source>容量状况：</source>
        <translation>容量状况：</translation>
    </message>
    <message>
        <source>设置数据：</source>
        <translation>设置数据：</translation>
    </message>
    <message>
        <source>会员数据：</source>
        <translation>会员数据：</translation>
    </message>
    <message>
        <source>原料数据：</source>
        <translation>原料数据：</translation>
    </message>
    <message>
        <source>营业数据：</source>
        <translation>营业数据：</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>not connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Network disk usage</source>
        <translation>网盘使用状况</translation>
    </message>
    <message>
        <source>Setting Data</source>
        <translation>设置数据</translation>
    </message>
    <message>
        <source>Member Data</source>
        <translation>会员数据</translation>
    </message>
    <message>
        <source>Raw Data</source>
        <translation>原料数据</translation>
    </message>
    <message>
        <source>Operating Data</source>
        <translation>营业数据</translation>
    </message>
    <message>
        <source>Capacity Status</source>
        <translation>容量状况</translation>
    </message>
    <message>
        <source>Data backup,%1 did not upload</source>
        <translation>数据备份中，还有%1条未上传</translation>
    </message>
    <message>
        <source>File backup,%1 did not upload</source>
        <translation>图片备份中，还有%1条未上传</translation>
    </message>
    <message>
        <source>Service not started, please start it .</source>
        <translation>服务未启动，请先启动服务。</translation>
    </message>
    <message>
        <source>The stores not logged in, you can not use this feature.</source>
        <translation>店家未登录，不能使用此功能。</translation>
    </message>
    <message>
        <source>Have not yet been added staff, first add an administrator</source>
        <translation>还没有添加员工，请先添加管理员</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>ConsoleMaintenance</name>
    <message>
        <source>Question</source>
        <translation>询问</translation>
    </message>
    <message>
        <source>You have not uploaded %1 of data network disk, the data will be lost after uninstalling, whether to continue unloading?</source>
        <translation>您还有%1条数据未上传到网盘，卸载后这些数据将丢失，是否继续卸载？</translation>
    </message>
    <message>
        <source>The amount of data not yet uploaded to the network disk could not be read; data not uploaded will be lost after uninstalling, whether to continue unloading?</source>
        <translation>无法读取尚未上传到网盘的数据量，未上传的数据在卸载后将丢失，是否继续卸载？</translation>
    </message>
    <message>
        <source>Proceed with uninstall</source>
        <translation>继续卸载</translation>
    </message>
    <message>
        <source>Do not uninstall</source>
        <translation>不卸载</translation>
    </message>
    <message>
        <source>Do you want backup data before uninstall?</source>
        <translation>卸载前是否备份数据？</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Backup failed, the server is not uninstalled.</source>
        <translation>备份失败，服务端未卸载。</translation>
    </message>
</context>
<context>
    <name>QLocalService</name>
    <message>
        <source>Register</source>
        <translation>注册</translation>
    </message>
    <message>
        <source>Backup</source>
        <translation>备份</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>恢复</translation>
    </message>
    <message>
        <source>Add user</source>
        <translation>添加用户</translation>
    </message>
    <message>
        <source>it may take a few minutes.</source>
        <translation>可能需要几分钟。</translation>
    </message>
    <message>
        <source>Server is starting, please wait ......</source>
        <translation>服务端正在启动，请稍候......</translation>
    </message>
    <message>
        <source>Server is stopping, please wait ......</source>
        <translation>服务端正在关闭，请稍候......</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>This store is backed up to the network disk automatically; backup to a file is not available.</source>
        <translation>本店数据自动备份到网盘，不能备份到文件。</translation>
    </message>
    <message>
        <source>Save File</source>
        <translation>保存文件</translation>
    </message>
    <message>
        <source>Brisko backup file (*.bko)</source>
        <translation>Brisko备份文件 (*.bko)</translation>
    </message>
    <message>
        <source>This store restores from the network disk; restore from a file is not available.</source>
        <translation>本店从网盘恢复数据，不能从文件恢复。</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Recover data from your file, the existing data will be overwritten, and is determined to do so? If you are a network disk VIP users, please log in directly to the network drive and automatic recovery, do not recover from a file, it will lead to data errors.</source>
        <translation>从文件恢复数据将覆盖现有数据，确定要这样做吗？如果您是网盘VIP用户，请直接登录网盘自动恢复，不要从文件恢复，否则会导致数据错误。</translation>
    </message>
    <message>
        <source>Brisko backup file (*.bko *.bkx)</source>
        <translation>Brisko备份文件 (*.bko *.bkx)</translation>
    </message>
    <message>
        <source>The stores not logged in, you can not use this feature.</source>
        <translation>店家未登录，不能使用此功能。</translation>
    </message>
</context>
<context>
    <name>QNetworkServer</name>
    <message>
        <source>Register stores</source>
        <translation>注册店家</translation>
    </message>
</context>
<context>
    <name>QUnknownServer</name>
    <message>
        <source>Message</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>You have already installed, and if you want to reinstall, please uninstall and try again!</source>
        <translation>您已经安装过了，如需重新安装，请先卸载后再试！</translation>
    </message>
</context>
<context>
    <name>QAddLocalAdmin</name>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>保存(&amp;S)</translation>
    </message>
    <message>
        <source>Administrator user name can not lose Chinese, can only use numbers, letters, underscores!</source>
        <translation>管理员登录名不能包含中文，只能使用数字、字母、下划线！</translation>
    </message>
    <message>
        <source>The administrator&apos;s login name can not be empty!</source>
        <translation>管理员登录名不能为空！</translation>
    </message>
    <message>
        <source>Please enter the verification code!</source>
        <translation>请输入验证码！</translation>
    </message>
    <message>
        <source>Please enter your login password!</source>
        <translation>请输入登录密码！</translation>
    </message>
    <message>
        <source>The two entered passwords do not match, please check!</source>
        <translation>两次输入的密码不一致，请检查！</translation>
    </message>
    <message>
        <source>Please enter the store login password!</source>
        <translation>请输入店家登录密码！</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Failed to add a local administrator account!</source>
        <translation>添加本地管理员帐户失败！</translation>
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
