<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>Open call succeeds.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The DLL, application or device are at  incompatible revision levels.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The system cannot find the device specified.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device is not ready.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device is not connected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The dispenser is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The dispenser is jammed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dispenser non functional.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dispenser shut down due to fraud attempt.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The dispenser is blocked.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Dispenser matches amount to be paid.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The dispenser is inhibited.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The internal self checks failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The hopper reset during a payout.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The hopper cannot payout the exact amount.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This hopper does not really exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting on a valid key exchange.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>COMMAND is invalid!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LAN detects multiple service side, turn off or remove unnecessary services side, then try to open the application.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The cash station is already running.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QPaylink</name>
    <message>
        <source>The coin has a face value of %1 is less than 20...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The coin has a face value of %1 is less than 50...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The note acceptors is full!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The note acceptors is almost full!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The coin dispenser has a face value of %1 is full!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The coin dispenser has a face value of %1 is almost full!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device could not be loaded. Verify that the driver is installed correctly.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Amounts receivable can not be zero</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Collection process did not end normally!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1|</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The payout was short.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The cash ledger cannot be written.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QReserveMainWindow</name>
    <message>
        <source>备用金管理</source>
        <translation>Reserve cash</translation>
    </message>
    <message>
        <source>Items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>金额(元)</source>
        <translation>Amount (yuan)</translation>
    </message>
    <message>
        <source>请选择硬币面值</source>
        <translation>Choose the coin face value</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>1号硬币盒存入金额</source>
        <translation>Amount into coin box 1</translation>
    </message>
    <message>
        <source>请输入金额</source>
        <translation>Enter the amount</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>1号硬币盒清零</source>
        <translation>Clear coin box 1</translation>
    </message>
    <message>
        <source>确认要把余额清零吗？</source>
        <translation>Clear the balance to zero?</translation>
    </message>
    <message>
        <source>硬币存入</source>
        <translation>Coins in</translation>
    </message>
    <message>
        <source>硬币取出</source>
        <translation>Coins out</translation>
    </message>
    <message>
        <source>硬币清零</source>
        <translation>Clear coins</translation>
    </message>
    <message>
        <source>纸币清零</source>
        <translation>Clear notes</translation>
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
        <translation>Close</translation>
    </message>
    <message>
        <source>Unit(%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 coin denomination cleared</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deposited into the coin face value of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove the face value of the coin is %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Coins (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>note acceptors</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
