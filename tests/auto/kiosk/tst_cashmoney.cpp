/*
 * Checks the conversion between yuan as text and whole cents, in both directions, from tables of
 * rows. Text to cents can fail and is limited to 32 bits; cents to text takes 64-bit sums. The
 * second test also converts its text back where the amount fits, so the two directions must agree.
 */
#include "cashmoney.h"

#include <QtTest>

class tst_CashMoney : public QObject
{
    Q_OBJECT
private slots:
    void yuanToCents_data();
    void yuanToCents();
    void centsToYuan_data();
    void centsToYuan();
};

void tst_CashMoney::yuanToCents_data()
{
    QTest::addColumn<QString>("yuan");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("cents");
    QTest::newRow("whole") << "10" << true << 1000;
    QTest::newRow("third decimal dropped") << "2.345" << true << 234;
    // Decimals beyond the second are cut off toward zero: 2.345 gives 234, and -0.015 gives -1
    // rather than -2.
    QTest::newRow("no rounding up") << "2.999" << true << 299;
    // As doubles, 8.2 * 100 is slightly below 820 and 0.29 * 100 slightly below 29, so cutting off
    // would lose a cent.
    QTest::newRow("exact where a double is not") << "8.2" << true << 820;
    QTest::newRow("panel's 0.29") << "0.29" << true << 29;
    QTest::newRow("one decimal") << "3.5" << true << 350;
    QTest::newRow("leading point") << ".5" << true << 50;
    QTest::newRow("trailing point") << "7." << true << 700;
    QTest::newRow("negative") << "-5" << true << -500;
    QTest::newRow("negative fraction") << "-0.015" << true << -1;
    QTest::newRow("blanks around") << " 12 " << true << 1200;
    QTest::newRow("zero") << "0" << true << 0;
    // The largest 32-bit value; one cent more, in the next row, is refused instead of wrapping
    // round.
    QTest::newRow("largest") << "21474836.47" << true << 2147483647;
    QTest::newRow("beyond 32 bits") << "21474836.48" << false << 0;
    QTest::newRow("far beyond") << "99999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("point only") << "." << false << 0;
    QTest::newRow("word") << "ten" << false << 0;
    QTest::newRow("not finite") << "inf" << false << 0;
    QTest::newRow("nan") << "nan" << false << 0;
    QTest::newRow("two points") << "1.2.3" << false << 0;
}

void tst_CashMoney::yuanToCents()
{
    QFETCH(QString, yuan);
    QFETCH(bool, valid);
    QFETCH(int, cents);
    // A value no row expects, which shows that refused text leaves the caller's variable
    // untouched.
    qint32 result = -12345;
    QCOMPARE(CashMoney::yuanToCents(yuan, &result), valid);
    if (valid)
        QCOMPARE(result, cents);
    else
        QCOMPARE(result, -12345);
}

void tst_CashMoney::centsToYuan_data()
{
    QTest::addColumn<qint64>("cents");
    QTest::addColumn<QString>("yuan");
    QTest::newRow("1250") << qint64(1250) << "12.5";
    QTest::newRow("300") << qint64(300) << "3";
    QTest::newRow("50") << qint64(50) << "0.5";
    QTest::newRow("5") << qint64(5) << "0.05";
    QTest::newRow("0") << qint64(0) << "0";
    // Seven digits: number formatting with the usual six would give 12345.7.
    QTest::newRow("exact above six digits") << qint64(1234567) << "12345.67";
    QTest::newRow("820") << qint64(820) << "8.2";
    QTest::newRow("negative") << qint64(-350) << "-3.5";
    QTest::newRow("64-bit panel sums") << qint64(900000000000LL) << "9000000000";
}

void tst_CashMoney::centsToYuan()
{
    QFETCH(qint64, cents);
    QFETCH(QString, yuan);
    QCOMPARE(CashMoney::centsToYuan(cents), yuan);
    qint32 back = 0;
    // The 64-bit row is too large for yuanToCents, so it is checked in one direction only.
    if (cents >= std::numeric_limits<qint32>::min() && cents <= std::numeric_limits<qint32>::max()) {
        QVERIFY(CashMoney::yuanToCents(yuan, &back));
        QCOMPARE(qint64(back), cents);
    }
}

QTEST_APPLESS_MAIN(tst_CashMoney)
#include "tst_cashmoney.moc"
