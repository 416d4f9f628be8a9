#pragma once

#include <QMap>
#include <QString>

#include <mutex>

// The shop the stand-in server holds: read once from an ini file (every key has a default),
// then kept in memory. Thread-safe: the HTTP workers share it.
class ShopData
{
public:
    struct Shop
    {
        QString id;
        QString entityId;
        QString code;
        QString name;
        QString password;        // the shop password
        int customerKind = 2;
        bool inited = true;
        QString languageItem;
        QString language;
        QMap<QString, QString> detail; // name, zipCode, address, linkman, phone1
    };
    struct Staff
    {
        QString password;
        QString realName;
    };

    // Reads the file when it exists; missing keys keep their defaults.
    void load(const QString &file);

    Shop shop() const;
    void setShop(const Shop &shop);
    QString fixedCaptcha() const;

    int staffCount() const;
    bool checkStaff(const QString &user, const QString &password) const;
    bool hasStaff(const QString &user) const;
    void addStaff(const QString &user, const Staff &staff);
    bool changeStaffPassword(const QString &user, const QString &oldPassword, const QString &newPassword);

private:
    mutable std::mutex m_mutex;
    Shop m_shop;
    QMap<QString, Staff> m_staff;
    QString m_captcha;
};
