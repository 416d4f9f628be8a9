#include "shopdata.h"

#include "shopdatabase.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSettings>
#include <QTextCodec>

namespace {

const int DigestIterations = 10000;
const QString DigestScheme = QStringLiteral("pbkdf2-sha256");

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations, 32);
}

} // namespace

QString ShopData::passwordDigest(const QString &password)
{
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(DigestScheme)
        .arg(DigestIterations)
        .arg(QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(derive(password, salt, DigestIterations).toBase64()));
}

bool ShopData::passwordMatches(const QString &digest, const QString &password)
{
    const QStringList parts = digest.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != DigestScheme)
        return false;
    const int iterations = parts.at(1).toInt();
    if (iterations <= 0 || iterations > 1000000)
        return false;
    const QByteArray expected = QByteArray::fromBase64(parts.at(3).toLatin1());
    const QByteArray actual = derive(password, QByteArray::fromBase64(parts.at(2).toLatin1()), iterations);
    // Compared in full, whatever differs first.
    if (expected.size() != actual.size())
        return false;
    char difference = 0;
    for (int i = 0; i < actual.size(); ++i)
        difference |= char(actual.at(i) ^ expected.at(i));
    return difference == 0;
}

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
    QMap<QString, Staff> staff{{QStringLiteral("admin"), {passwordDigest(QStringLiteral("admin")), QStringLiteral("Administrator")}}};
    QString captcha;
    int waitCount = 0;
    int waitAttachmentCount = 0;

    if (!file.isEmpty() && QFile::exists(file)) {
        QSettings settings(file, QSettings::IniFormat);
        settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
        settings.beginGroup(QStringLiteral("shop"));
        shop.id = settings.value(QStringLiteral("id"), shop.id).toString();
        shop.entityId = settings.value(QStringLiteral("entityId"), shop.entityId).toString();
        shop.code = settings.value(QStringLiteral("code"), shop.code).toString();
        shop.name = settings.value(QStringLiteral("name"), shop.name).toString();
        if (settings.contains(QStringLiteral("password")))
            shop.password = settings.value(QStringLiteral("password")).toString();
        shop.customerKind = settings.value(QStringLiteral("customerKind"), shop.customerKind).toInt();
        shop.inited = settings.value(QStringLiteral("inited"), shop.inited).toBool();
        shop.language = settings.value(QStringLiteral("language"), shop.language).toString();
        shop.detail[QStringLiteral("name")] = shop.name;
        for (const char *key : {"zipCode", "address", "linkman", "phone1"}) {
            const QString k = QString::fromLatin1(key);
            shop.detail[k] = settings.value(k, shop.detail.value(k)).toString();
        }
        captcha = settings.value(QStringLiteral("captcha")).toString();
        waitCount = settings.value(QStringLiteral("waitCount"), 0).toInt();
        waitAttachmentCount = settings.value(QStringLiteral("waitAttachmentCount"), 0).toInt();
        settings.endGroup();
        // [staff] user = password, [staff.names] user = real name; a [staff] group replaces
        // the default account.
        settings.beginGroup(QStringLiteral("staff"));
        const QStringList users = settings.childKeys();
        if (!users.isEmpty() || settings.value(QStringLiteral("none")).isValid())
            staff.clear();
        for (const QString &user : users) {
            if (user != QLatin1String("none"))
                staff.insert(user, {passwordDigest(settings.value(user).toString()), user});
        }
        settings.endGroup();
        settings.beginGroup(QStringLiteral("staff.names"));
        for (const QString &user : settings.childKeys()) {
            if (staff.contains(user))
                staff[user].realName = settings.value(user).toString();
        }
        settings.endGroup();
    }

    shop.password = passwordDigest(shop.password);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shop = shop;
    m_staff = staff;
    m_captcha = captcha;
    m_waitCount = waitCount;
    m_waitAttachmentCount = waitAttachmentCount;
}

int ShopData::waitCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitCount;
}

int ShopData::waitAttachmentCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitAttachmentCount;
}

bool ShopData::attach(ShopDatabase *database)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Shop shop;
    QMap<QString, Staff> staff;
    bool found = false;
    if (!database->load(&shop, &staff, &found))
        return false;
    if (!found || staff.isEmpty()) {
        if (!database->seed(found ? nullptr : &m_shop, staff.isEmpty() ? m_staff : QMap<QString, Staff>()))
            return false;
    }
    if (found)
        m_shop = shop;
    if (!staff.isEmpty())
        m_staff = staff;
    m_database = database;
    return true;
}

bool ShopData::saveShop(const Shop &shop)
{
    if (m_database && !m_database->saveShop(shop)) {
        qWarning().noquote() << "lanserver: cannot save the shop:" << m_database->lastError();
        return false;
    }
    m_shop = shop;
    return true;
}

ShopData::Shop ShopData::shop() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shop;
}

bool ShopData::setShop(const Shop &shop)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Shop changed = shop;
    changed.password = m_shop.password;
    return saveShop(changed);
}

bool ShopData::checkShopPassword(const QString &password) const
{
    const QString digest = shop().password;
    return passwordMatches(digest, password);
}

bool ShopData::setShopPassword(const QString &password)
{
    const QString digest = passwordDigest(password);
    std::lock_guard<std::mutex> lock(m_mutex);
    Shop changed = m_shop;
    changed.password = digest;
    return saveShop(changed);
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
    QString digest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_staff.constFind(user);
        if (it == m_staff.constEnd())
            return false;
        digest = it->password;
    }
    return passwordMatches(digest, password);
}

bool ShopData::hasStaff(const QString &user) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_staff.contains(user);
}

bool ShopData::addStaff(const QString &user, const QString &password, const QString &realName)
{
    const Staff staff{passwordDigest(password), realName};
    std::lock_guard<std::mutex> lock(m_mutex);
    return saveStaff(user, staff);
}

bool ShopData::changeStaffPassword(const QString &user, const QString &oldPassword, const QString &newPassword)
{
    QString oldDigest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        oldDigest = m_staff.value(user).password;
    }
    // The slow digests are worked out without the lock; the change holds only if no other
    // change came in between.
    if (!passwordMatches(oldDigest, oldPassword))
        return false;
    const QString digest = passwordDigest(newPassword);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_staff.constFind(user);
    if (it == m_staff.constEnd() || it->password != oldDigest)
        return false;
    return saveStaff(user, {digest, it->realName});
}

bool ShopData::saveStaff(const QString &user, const Staff &staff)
{
    if (m_database && !m_database->saveStaff(user, staff)) {
        qWarning().noquote() << "lanserver: cannot save the staff member:" << m_database->lastError();
        return false;
    }
    m_staff.insert(user, staff);
    return true;
}
