<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>brisko product center</source>
        <translation>Brisko product center</translation>
    </message>
    <message>
        <source>4.2b</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>店家登录</source>
        <translation>Shop login</translation>
    </message>
    <message>
        <source>局域网应用</source>
        <translation>LAN applications</translation>
    </message>
    <message>
        <source>前厅收银</source>
        <translation>Front-hall cashier</translation>
    </message>
    <message>
        <source>提供餐店日常营业所需的点菜、结账、交接班等功能。若使用手机、触摸屏等设备点菜，收银中能迅速看到桌位、菜肴的变化，提高工作效率，避免漏单、收银员作弊等现象</source>
        <translation>Ordering, checkout and shift handover for daily business. Orders taken on phones or touch screens show up at once, so no order is missed.</translation>
    </message>
    <message>
        <source>桌面快捷方式</source>
        <translation>Shortcut</translation>
    </message>
    <message>
        <source>后台设置</source>
        <translation>Back-office settings</translation>
    </message>
    <message>
        <source>添加修改餐店营业所需的基础数据，包括菜肴、桌位、员工、营业时间、打折方案、附加费等等。设置界面简单、易懂，按照系统导航，使用者轻轻松松就可以完成所有设置</source>
        <translation>Dishes, tables, staff, business hours, discounts and surcharges: simple screens guide you through every setting.</translation>
    </message>
    <message>
        <source>营业报表</source>
        <translation>Business reports</translation>
    </message>
    <message>
        <source>系统支持多达40多种报表供参考，涵盖了收入、成本、打折、退菜、会员卡等方方面面，为管理者决策提供了详实的数据依据</source>
        <translation>Over 40 reports on income, cost, discounts, returns and member cards give managers solid figures.</translation>
    </message>
    <message>
        <source>触摸点菜</source>
        <translation>Touch ordering</translation>
    </message>
    <message>
        <source>在触摸屏上提供给餐店服务员完成点菜、退菜、转桌等日常操作的软件，触摸屏分辨率高，展示内容丰富，服务员使用不需要记编码，易于操作。</source>
        <translation>Waiters order, return dishes and move tables on a touch screen, with rich pictures and no codes to remember.</translation>
    </message>
    <message>
        <source>前厅收银(触摸屏版)</source>
        <translation>Front-hall cashier (touch screen)</translation>
    </message>
    <message>
        <source>触摸屏收银既可用于收银，也可用于服务员点菜。。操作方便，功能全面，不仅适用于餐饮，还适用于外卖、快餐、奶茶、百货。足浴、美容等各个行业</source>
        <translation>Cashier and waiter ordering on one touch screen; for restaurants, take-away, fast food, tea shops, retail and more.</translation>
    </message>
    <message>
        <source>提示：以上应用可在同一局域网内自动连接到服务端</source>
        <translation>Note: the applications above connect to the server automatically within one LAN</translation>
    </message>
    <message>
        <source>移动应用</source>
        <translation>Mobile applications</translation>
    </message>
    <message>
        <source>电子菜谱(iPad 版)</source>
        <translation>E-menu (iPad)</translation>
    </message>
    <message>
        <source>以iPad为硬件载体，全触摸屏操作，画面清晰，客人无需任何指导就可使用，客人点完后，服务员只需确认一下，就可以直接发送到厨房，提高员工工作效率。同时为餐厅省去频繁更换菜单的高昂费用</source>
        <translation>Guests order on an iPad without help; the waiter confirms and the order goes straight to the kitchen. No more reprinted menus.</translation>
    </message>
    <message>
        <source>下载应用</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>iPad收银</source>
        <translation>iPad cashier</translation>
    </message>
    <message>
        <source>替代传统电脑收银、收款机、收银台等等,适合大中小型餐饮店及餐饮连锁,同时也适合其它行业,例如百货、服装、外卖、快餐、足浴、美容美发等。Brisko收银在ipad上提供店家日常营业所需的点单、结账、交接班等功能,以及营业所需要的菜肴(或商品)、员工、餐桌等基础信息设置功能。</source>
        <translation>Replaces the cash register for restaurants, chains and shops: ordering, checkout, shift handover and basic settings on an iPad.</translation>
    </message>
    <message>
        <source>电子菜谱(安卓版)</source>
        <translation>E-menu (Android)</translation>
    </message>
    <message>
        <source>安装在安卓平板上（android4.0以上）的菜谱，触屏操作，支持离线浏览，界面精美流畅，画面清晰，还可以直接发送到厨房，提高工作效率，同时为店家省去频繁更换菜谱的高昂费用</source>
        <translation>A menu for Android tablets (4.0 or later): works offline and sends orders straight to the kitchen.</translation>
    </message>
    <message>
        <source>手机点菜宝（安卓版）</source>
        <translation>Phone ordering (Android)</translation>
    </message>
    <message>
        <source>安装在安卓手机上（android4.0以上），提供给服务员使用，可以完成开单、点单、查单、打折等等功能</source>
        <translation>For waiters on Android phones (4.0 or later): open tables, order, look up bills and give discounts.</translation>
    </message>
    <message>
        <source>平板点菜宝（安卓版）</source>
        <translation>Tablet ordering (Android)</translation>
    </message>
    <message>
        <source>安装在安卓平板上（android4.0以上，分辨率为1024*768），提供给服务员使用，可以完成开单、点单、查看、打折等等功能</source>
        <translation>For waiters on Android tablets (4.0 or later, 1024*768): open tables, order, look up bills and give discounts.</translation>
    </message>
    <message>
        <source>局域网服务端</source>
        <translation>LAN server</translation>
    </message>
    <message>
        <source>    局域网内必须安装并开启局域网服务端（一个局域网内只允许安装一个）才可以正常使用其他产品。局域网服务端是所有Brisko产品的核心，他负责数据处理与存储，其他产品只是定制的浏览器，通过访问局域网服务端来实现功能。</source>
        <translation>    One LAN server must be installed and running in the LAN (only one per LAN) for the other products to work. It is the core of all Brisko products: it processes and stores the data, and the other products reach it as custom browsers.</translation>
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
        <translation>Settings</translation>
    </message>
    <message>
        <source>自动搜索局域网服务端</source>
        <translation>Search automatically</translation>
    </message>
    <message>
        <source>指定局域网服务端</source>
        <translation>This server:</translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>127.0.0.1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>7070</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>客户端使用设置</source>
        <translation>Client settings</translation>
    </message>
    <message>
        <source>客户端退出时需确认(客户端是指前台收银，后台设置，营业报表，点单接收等)</source>
        <translation>Confirm before a client exits (front cashier, back office, reports, order receiving)</translation>
    </message>
    <message>
        <source>触摸屏收银退出后注销操作系统(如Windows系统，客户端退出后注销Windows系统，切换到Windows用户登录界面)</source>
        <translation>Log the operating system off after the touch-screen cashier exits</translation>
    </message>
    <message>
        <source>自动备份</source>
        <translation>Automatic backup</translation>
    </message>
    <message>
        <source>自动备份时间</source>
        <translation>Backup time</translation>
    </message>
    <message>
        <source>每天</source>
        <translation>Every day</translation>
    </message>
    <message>
        <source>:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>备份文件保存位置</source>
        <translation>Backup folder</translation>
    </message>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>触屏设置</source>
        <translation>Touch-screen settings</translation>
    </message>
    <message>
        <source>隐藏鼠标</source>
        <translation>Hide the mouse pointer</translation>
    </message>
    <message>
        <source>其它设置</source>
        <translation>Other settings</translation>
    </message>
    <message>
        <source>进入产品中心需要登录</source>
        <translation>Logging in is required to enter the product center</translation>
    </message>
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
        <translation>Delete unprinted data at start</translation>
    </message>
    <message>
        <source>IC卡读卡设备设置</source>
        <translation>IC card reader</translation>
    </message>
    <message>
        <source>客显设置</source>
        <translation>Customer display</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>about:blank</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local Network Apps</source>
        <translation>LAN Apps</translation>
    </message>
    <message>
        <source>Network Disk Apps</source>
        <translation>Disk Apps</translation>
    </message>
    <message>
        <source>Mobile Apps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Movies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Printer machine port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>Serial port</source>
        <translation>Serial</translation>
    </message>
    <message>
        <source>Parallel port</source>
        <translation>Parallel</translation>
    </message>
    <message>
        <source>Ethernet port</source>
        <translation>Ethernet</translation>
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
        <translation>Please choose your language</translation>
    </message>
    <message>
        <source>保存 (Save)</source>
        <translation>Save</translation>
    </message>
</context>
<context>
    <name>QNetworkDisk</name>
    <message>
        <source>网盘应用</source>
        <translation>Network disk apps</translation>
    </message>
    <message>
        <source>桌面快捷方式</source>
        <translation>Desktop shortcut</translation>
    </message>
    <message>
        <source>店家网盘</source>
        <translation>Shop network disk</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>数据备份中，还有%1条未上传</source>
        <translation>Data backup,%1 did not upload</translation>
    </message>
    <message>
        <source>图片备份中，还有%1条未上传</source>
        <translation>File backup,%1 did not upload</translation>
    </message>
    <message>
        <source>网盘使用状况</source>
        <translation>Network disk usage</translation>
    </message>
    <message>
        <source>容量状况：</source>
        <translation>Capacity Status:</translation>
    </message>
    <message>
        <source>设置数据：</source>
        <translation>Setting Data:</translation>
    </message>
    <message>
        <source>会员数据：</source>
        <translation>Member Data:</translation>
    </message>
    <message>
        <source>原料数据：</source>
        <translation>Raw Data:</translation>
    </message>
    <message>
        <source>营业数据：</source>
        <translation>Operating Data:</translation>
    </message>
</context>
<context>
    <name>ConsoleMaintenance</name>
    <message>
        <source>Proceed with uninstall</source>
        <translation>Uninstall</translation>
    </message>
    <message>
        <source>Do not uninstall</source>
        <translation>Keep</translation>
    </message>
</context>
<context>
    <name>QLocalService</name>
    <message>
        <source>已开启</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>已关闭</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>(已安装在本机)</source>
        <translation>(on this PC)</translation>
    </message>
    <message>
        <source>服务端IP地址：</source>
        <translation>Server IP: </translation>
    </message>
    <message>
        <source>端口：</source>
        <translation>Port: </translation>
    </message>
    <message>
        <source>启动服务</source>
        <translation>Start service</translation>
    </message>
    <message>
        <source>  关闭服务</source>
        <translation>  Stop service</translation>
    </message>
</context>
<context>
    <name>QNetworkServer</name>
    <message>
        <source>已开启</source>
        <translation>Started</translation>
    </message>
    <message>
        <source>(本局域网内)</source>
        <translation>(in this LAN)</translation>
    </message>
    <message>
        <source>局域网服务端电脑</source>
        <translation>LAN server computer</translation>
    </message>
    <message>
        <source>服务端IP地址：</source>
        <translation>Server IP: </translation>
    </message>
    <message>
        <source>端口：</source>
        <translation>Port: </translation>
    </message>
</context>
<context>
    <name>QUnknownServer</name>
    <message>
        <source>局域网服务端未开启或未安装</source>
        <translation>No LAN server running</translation>
    </message>
    <message>
        <source>  立即安装</source>
        <translation>  Install now</translation>
    </message>
    <message>
        <source>●局域网内必须安装并开启局域网服务端（一个局域网内只允许安装一个）才可正常使用Brisko应用。</source>
        <translation>●A LAN server must be installed and running in the LAN (only one per LAN) before the Brisko apps can be used.</translation>
    </message>
    <message>
        <source>●安装与使用约需要2G磁盘空间，其中程序约占300M，3年的营业数据约预留1.5G。</source>
        <translation>●Installing and using it needs about 2G of disk space: about 300M for the program and about 1.5G for 3 years of business data.</translation>
    </message>
</context>
<context>
    <name>QMultiServer</name>
    <message>
        <source>发现多个局域网服务端</source>
        <translation>Several LAN servers found</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;检测到多个服务端，请将多余的卸载掉(直接卸载Brisko餐饮管理系统即可)，只需保留一个。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Several servers were detected. Uninstall the extra ones (simply uninstall the Brisko restaurant management system) and keep only one.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>服务端IP地址：</source>
        <translation>Server IP: </translation>
    </message>
    <message>
        <source>端口：</source>
        <translation>Port: </translation>
    </message>
</context>
<context>
    <name>QAddLocalAdmin</name>
    <message>
        <source>添加管理员</source>
        <translation>Add administrator</translation>
    </message>
    <message>
        <source>添加一个新的管理员帐户</source>
        <translation>Add a new administrator account</translation>
    </message>
    <message>
        <source>管理员登录名</source>
        <translation>Login name</translation>
    </message>
    <message>
        <source>管理员密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>确认管理员密码</source>
        <translation>Confirm password</translation>
    </message>
    <message>
        <source>店家密码</source>
        <translation>Shop password</translation>
    </message>
    <message>
        <source>验证码</source>
        <translation>Verification code</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>↻</translation>
    </message>
    <message>
        <source>管理员帐户可以用来登录本软件内的应用。你也可以使用管理员帐户进入后台管理，在员工模块中添加更多的员工帐户，并分配权限，每个员工可以用自己的账户登录应用。</source>
        <translation>The administrator account logs in to the applications of this software. It also opens the back office, where the staff module adds more staff accounts and gives them rights; each staff member then logs in with an own account.</translation>
    </message>
</context>
</TS>
