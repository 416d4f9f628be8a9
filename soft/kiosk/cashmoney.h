#pragma once

#include <QString>
#include <QtGlobal>

// Exact conversions between the yuan texts of the cash messages and the cents that the
// controller, the ledger and the operator panel count in. No floating point: 8.2 yuan is
// 820 cents, not the 819 a double would give.
namespace CashMoney {

// Cents from a yuan text ("12", "-5", "2.345", ".5"): the digits past the second decimal are
// dropped (truncation toward zero). False for anything else and beyond 32 bits.
bool yuanToCents(const QString &yuan, qint32 *cents);
// The same for the operator panel's amounts, in 64 bits.
bool yuanToCents(const QString &yuan, qint64 *cents);

// Yuan text of a cent amount: no trailing zeros, no group separators (1250 -> "12.5",
// 300 -> "3", 50 -> "0.5", 1234567 -> "12345.67").
QString centsToYuan(qint64 cents);

// A whole number of cents as the panel and the operator commands write them (base 10).
bool parseCents(const QString &text, qint64 *cents);

} // namespace CashMoney
