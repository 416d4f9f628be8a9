<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>Open call succeeds.</source>
        <translation>设备打开成功。</translation>
    </message>
    <message>
        <source>The DLL, application or device are at  incompatible revision levels.</source>
        <translation>驱动程序、应用程序或设备的版本不兼容。</translation>
    </message>
    <message>
        <source>The system cannot find the device specified.</source>
        <translation>系统找不到指定的设备。</translation>
    </message>
    <message>
        <source>The device is not ready.</source>
        <translation>设备未就绪。</translation>
    </message>
    <message>
        <source>The device is not connected.</source>
        <translation>设备未连接。</translation>
    </message>
    <message>
        <source>The dispenser is empty.</source>
        <translation>出币器已空。</translation>
    </message>
    <message>
        <source>The dispenser is jammed.</source>
        <translation>出币器卡币。</translation>
    </message>
    <message>
        <source>Dispenser non functional.</source>
        <translation>出币器无法工作。</translation>
    </message>
    <message>
        <source>Dispenser shut down due to fraud attempt.</source>
        <translation>检测到作弊行为，出币器已关闭。</translation>
    </message>
    <message>
        <source>The dispenser is blocked.</source>
        <translation>出币器被堵塞。</translation>
    </message>
    <message>
        <source>No Dispenser matches amount to be paid.</source>
        <translation>没有与找零金额相符的出币器。</translation>
    </message>
    <message>
        <source>The dispenser is inhibited.</source>
        <translation>出币器已被禁用。</translation>
    </message>
    <message>
        <source>The internal self checks failed.</source>
        <translation>内部自检失败。</translation>
    </message>
    <message>
        <source>The hopper reset during a payout.</source>
        <translation>出币过程中出币器复位。</translation>
    </message>
    <message>
        <source>The hopper cannot payout the exact amount.</source>
        <translation>出币器无法找出准确金额。</translation>
    </message>
    <message>
        <source>This hopper does not really exist.</source>
        <translation>该出币器不存在。</translation>
    </message>
    <message>
        <source>Waiting on a valid key exchange.</source>
        <translation>正在等待有效的密钥交换。</translation>
    </message>
    <message>
        <source>COMMAND is invalid!</source>
        <translation>命令无效！</translation>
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
        <source>The cash station is already running.</source>
        <translation>自助收银站已在运行。</translation>
    </message>
</context>
<context>
    <name>QPaylink</name>
    <message>
        <source>The coin has a face value of %1 is less than 20...</source>
        <translation>面值%1的硬币少于20枚...</translation>
    </message>
    <message>
        <source>The coin has a face value of %1 is less than 50...</source>
        <translation>面值%1的硬币少于50枚...</translation>
    </message>
    <message>
        <source>The note acceptors is full!</source>
        <translation>纸币箱已满！</translation>
    </message>
    <message>
        <source>The note acceptors is almost full!</source>
        <translation>纸币箱即将装满！</translation>
    </message>
    <message>
        <source>The coin dispenser has a face value of %1 is full!</source>
        <translation>面值%1的出币器已满！</translation>
    </message>
    <message>
        <source>The coin dispenser has a face value of %1 is almost full!</source>
        <translation>面值%1的出币器即将装满！</translation>
    </message>
    <message>
        <source>The device could not be loaded. Verify that the driver is installed correctly.</source>
        <translation>无法加载设备，请检查驱动程序是否正确安装。</translation>
    </message>
    <message>
        <source>Amounts receivable can not be zero</source>
        <translation>应收金额不能为零</translation>
    </message>
    <message>
        <source>Collection process did not end normally!</source>
        <translation>收款过程未正常结束！</translation>
    </message>
    <message>
        <source>%1|</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The payout was short.</source>
        <translation>找零不足。</translation>
    </message>
    <message>
        <source>The cash ledger cannot be written.</source>
        <translation>现金账本无法写入。</translation>
    </message>
</context>
<context>
    <name>QReserveMainWindow</name>
    <message>
        <source>备用金管理</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Items</source>
        <translation>项目</translation>
    </message>
    <message>
        <source>金额(元)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请选择硬币面值</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1号硬币盒存入金额</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请输入金额</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确认</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1号硬币盒清零</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确认要把余额清零吗？</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>硬币存入</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>硬币取出</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>硬币清零</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>纸币清零</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>7</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>9</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>6</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>00</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unit(%1)</source>
        <translation>金额(%1)</translation>
    </message>
    <message>
        <source>%1 coin denomination cleared</source>
        <translation>%1硬币盒清零</translation>
    </message>
    <message>
        <source>Deposited into the coin face value of %1</source>
        <translation>%1硬币盒存入金额</translation>
    </message>
    <message>
        <source>Remove the face value of the coin is %1</source>
        <translation>%1硬币盒取出金额</translation>
    </message>
    <message>
        <source>Coins (%1)</source>
        <translation>硬币(%1)</translation>
    </message>
    <message>
        <source>note acceptors</source>
        <translation>纸币</translation>
    </message>
</context>
</TS>
