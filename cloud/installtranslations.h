#pragma once

// Installs every translation of <root>/i18n/<language> that the system locale finds, the
// language coming from the version file (else the system locale's language part).
void installTranslations();
