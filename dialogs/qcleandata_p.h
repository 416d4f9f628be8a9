#pragma once

#include <QDate>
#include <QPair>

namespace Internal {

// The whole month two months before today's: first and last day.
QPair<QDate, QDate> cleanDataDefaultRange(const QDate &today);

}
