#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QString>

// Per-user data protection: AES-256-GCM under a random key kept in a file only the user can
// read (mode 0600), created on first use. A protected value is Base64 text of a version byte,
// the nonce, the ciphertext and the tag. A value that does not decrypt counts as absent.
class PLATFORM_EXPORT DataProtection
{
public:
    // Base64 text; empty when the key cannot be read or made.
    static QString protect(const QByteArray &plain);
    // False (and *plain untouched) when the text is not a value protected for this user.
    static bool unprotect(const QString &text, QByteArray *plain);

    // <home>/.briskohq/protection.key
    static QString keyFile();
};
