#include "shopdata.h"

#include <QFile>
#include <QSettings>
#include <QTextCodec>

void ShopData::load(const QString &file)
{
    Shop shop;
    shop.id = QStringLiteral("1");
    shop.entityId = QStringLiteral("E1");
    shop.code = QStringLiteral("S0001");
    shop.name = QStringLiteral("Brisko Demo Shop");
    shop.password = QStringLiteral("demo-shop");
    shop.languageItem = QStringLiteral("language");
    shop.language = QStringLiteral("zh_CN");
    shop.detail = {{QStringLiteral("name"), shop.name},
                   {QStringLiteral("zipCode"), QStringLiteral("100000")},
                   {QStringLiteral("address"), QStringLiteral("1 Demo Street")},
                   {QStringLiteral("linkman"), QStringLiteral("Demo")},
                   {QStringLiteral("phone1"), QStringLiteral("555-0100")}};
    QMap<QString, Staff> staff{{QStringLiteral("admin"), {QStringLiteral("admin"), QStringLiteral("Administrator")}}};
    QString captcha;

    if (!file.isEmpty() && QFile::exists(file)) {
        QSettings settings(file, QSettings::IniFormat);
        settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
        settings.beginGroup(QStringLiteral("shop"));
        shop.id = settings.value(QStringLiteral("id"), shop.id).toString();
        shop.entityId = settings.value(QStringLiteral("entityId"), shop.entityId).toString();
        shop.code = settings.value(QStringLiteral("code"), shop.code).toString();
        shop.name = settings.value(QStringLiteral("name"), shop.name).toString();
        shop.password = settings.value(QStringLiteral("password"), shop.password).toString();
        shop.customerKind = settings.value(QStringLiteral("customerKind"), shop.customerKind).toInt();
        shop.inited = settings.value(QStringLiteral("inited"), shop.inited).toBool();
        shop.language = settings.value(QStringLiteral("language"), shop.language).toString();
        shop.detail[QStringLiteral("name")] = shop.name;
        for (const char *key : {"zipCode", "address", "linkman", "phone1"}) {
            const QString k = QString::fromLatin1(key);
            shop.detail[k] = settings.value(k, shop.detail.value(k)).toString();
        }
        captcha = settings.value(QStringLiteral("captcha")).toString();
        settings.endGroup();
        // [staff] user = password, [staff.names] user = real name; a [staff] group replaces
        // the default account.
        settings.beginGroup(QStringLiteral("staff"));
        const QStringList users = settings.childKeys();
        if (!users.isEmpty() || settings.value(QStringLiteral("none")).isValid())
            staff.clear();
        for (const QString &user : users) {
            if (user != QLatin1String("none"))
                staff.insert(user, {settings.value(user).toString(), user});
        }
        settings.endGroup();
        settings.beginGroup(QStringLiteral("staff.names"));
        for (const QString &user : settings.childKeys()) {
            if (staff.contains(user))
                staff[user].realName = settings.value(user).toString();
        }
        settings.endGroup();
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    m_shop = shop;
    m_staff = staff;
    m_captcha = captcha;
}

ShopData::Shop ShopData::shop() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shop;
}

void ShopData::setShop(const Shop &shop)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shop = shop;
}

QString ShopData::fixedCaptcha() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_captcha;
}

int ShopData::staffCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_staff.size();
}

bool ShopData::checkStaff(const QString &user, const QString &password) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_staff.constFind(user);
    return it != m_staff.constEnd() && it->password == password;
}

bool ShopData::hasStaff(const QString &user) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_staff.contains(user);
}

void ShopData::addStaff(const QString &user, const Staff &staff)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_staff.insert(user, staff);
}

bool ShopData::changeStaffPassword(const QString &user, const QString &oldPassword, const QString &newPassword)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_staff.find(user);
    if (it == m_staff.end() || it->password != oldPassword)
        return false;
    it->password = newPassword;
    return true;
}
