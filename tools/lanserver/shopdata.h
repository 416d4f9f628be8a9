#pragma once

#include <QMap>
#include <QString>

#include <mutex>

class ShopDatabase;

// The shop the stand-in server holds: read once from an ini file (every key has a default),
// then kept in memory, and with a database attached also written through to it. Passwords
// are kept only as salted PBKDF2 digests. Thread-safe: the HTTP workers share it.
class ShopData
{
public:
    struct Shop
    {
        QString id;
        QString entityId;
        QString code;
        QString name;
        QString password;        // digest of the shop password (passwordDigest())
        int customerKind = 2;
        bool inited = true;
        QString languageItem;
        QString language;
        QMap<QString, QString> detail; // name, zipCode, address, linkman, phone1
    };
    struct Staff
    {
        QString password;        // digest
        QString realName;
    };

    // Reads the file when it exists; missing keys keep their defaults.
    void load(const QString &file);
    // Takes the shop and staff from the database, or writes the ones loaded so far into
    // its empty tables; from then on every change is saved there first. False when the
    // database could not be read or written (the reason is in database->lastError()).
    bool attach(ShopDatabase *database);

    Shop shop() const;
    // The password digest of the shop is kept as it is; false when it could not be saved.
    bool setShop(const Shop &shop);
    bool checkShopPassword(const QString &password) const;
    bool setShopPassword(const QString &password);
    QString fixedCaptcha() const;
    // Records and files still waiting for the cloud: shop keys waitCount and
    // waitAttachmentCount, 0 when absent.
    int waitCount() const;
    int waitAttachmentCount() const;

    int staffCount() const;
    bool checkStaff(const QString &user, const QString &password) const;
    bool hasStaff(const QString &user) const;
    bool addStaff(const QString &user, const QString &password, const QString &realName);
    bool changeStaffPassword(const QString &user, const QString &oldPassword, const QString &newPassword);

    static QString passwordDigest(const QString &password);
    static bool passwordMatches(const QString &digest, const QString &password);

private:
    // Save to the database (when attached), then keep; called with the lock held.
    bool saveShop(const Shop &shop);
    bool saveStaff(const QString &user, const Staff &staff);

    mutable std::mutex m_mutex;
    ShopDatabase *m_database = nullptr;
    Shop m_shop;
    QMap<QString, Staff> m_staff;
    QString m_captcha;
    int m_waitCount = 0;
    int m_waitAttachmentCount = 0;
};
