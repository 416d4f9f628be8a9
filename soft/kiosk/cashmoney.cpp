/*
 * Converts between yuan texts and whole cents by handling the digits themselves. Both
 * yuanToCents() overloads use one parser and differ only in the limit they give it. A refused text
 * leaves the caller's variable unchanged.
 */
#include "cashmoney.h"

#include <QRegularExpression>

#include <limits>

namespace CashMoney {

namespace {

bool parseYuan(const QString &yuan, qint64 limit, qint64 *cents)
{
    static const QRegularExpression form(QStringLiteral("^\\s*([+-]?)(\\d*)(?:\\.(\\d*))?\\s*$"));
    const QRegularExpressionMatch match = form.match(yuan);
    if (!match.hasMatch())
        return false;
    const QString whole = match.captured(2);
    const QString fraction = match.captured(3);
    if (whole.isEmpty() && fraction.isEmpty())
        return false;
    qint64 value = 0;
    for (QChar digit : whole) {
        value = value * 10 + digit.digitValue();
        // Checked after each digit, so neither the next step nor the multiplication by 100 can
        // overflow.
        if (value > limit / 100)
            return false;
    }
    // "2.345" gives "34" and ".5" gives "50".
    const QString dimes = (fraction + QStringLiteral("00")).left(2);
    value = value * 100 + dimes.toInt();
    if (match.captured(1) == QLatin1String("-"))
        value = -value;
    // The negative side reaches one further: in 32 bits -21474836.48 passes, 21474836.48 does not.
    if (value > limit || value < -limit - 1)
        return false;
    *cents = value;
    return true;
}

} // namespace

bool yuanToCents(const QString &yuan, qint32 *cents)
{
    qint64 value = 0;
    if (!parseYuan(yuan, std::numeric_limits<qint32>::max(), &value))
        return false;
    *cents = qint32(value);
    return true;
}

bool yuanToCents(const QString &yuan, qint64 *cents)
{
    // Ending the limit in 99 cents keeps the largest accepted yuan part plus 99 cents within 64
    // bits.
    return parseYuan(yuan, std::numeric_limits<qint64>::max() / 100 * 100 - 1, cents);
}

QString centsToYuan(qint64 cents)
{
    const bool negative = cents < 0;
    // Unsigned arithmetic, because the lowest qint64 has no positive counterpart.
    const quint64 magnitude = negative ? quint64(0) - quint64(cents) : quint64(cents);
    QString text = QString::number(magnitude / 100);
    const quint64 rest = magnitude % 100;
    if (rest) {
        text += QLatin1Char('.') + QString::number(rest).rightJustified(2, QLatin1Char('0'));
        // 1250 becomes "12.50", then "12.5"; 5 stays "0.05".
        if (text.endsWith(QLatin1Char('0')))
            text.chop(1);
    }
    return negative ? QLatin1Char('-') + text : text;
}

bool parseCents(const QString &text, qint64 *cents)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (ok)
        *cents = value;
    return ok;
}

} // namespace CashMoney
