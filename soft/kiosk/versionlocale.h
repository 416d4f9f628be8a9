#pragma once

#include <QLocale>
#include <QString>

// Reads group "locale" of the install's version file and makes it the default locale.
void applyVersionLocale();

namespace VersionLocale {
// The locale for a language and a country named in English as Qt spells them (letter case
// and blanks do not matter); names that match nothing mean "any".
QLocale fromNames(const QString &language, const QString &country);
}
