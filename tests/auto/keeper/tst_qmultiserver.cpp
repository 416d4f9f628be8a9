/*
 * Checks a QMultiServer page that lists up to five servers in a grid of labels. Strings of the
 * form address:port go in through updateServerAddress(), and the tests read the labels back by
 * object name, where the row number is the suffix. They cover the built form, successive updates
 * on one page, the space long addresses need, and a change of language. Visibility is part of the
 * result, so the page or its host must be shown before it is read.
 */
#include "pagetest.h"
#include "qmultiserver.h"

#include <QGridLayout>
#include <QLabel>
#include <QtTest>

namespace {

// qFatal() ends the program, so callers get a valid label and can use it unchecked.
QLabel *label(QWidget *page, const QString &name)
{
    auto *l = page->findChild<QLabel *>(name);
    if (!l)
        qFatal("missing %s", qPrintable(name));
    return l;
}

} // namespace

class tst_QMultiServer : public QObject
{
    Q_OBJECT
private slots:
    void form();
    void rows_data();
    void rows();
    void longestAddressesFit();
    void languageChangeKeepsTexts();
};

void tst_QMultiServer::form()
{
    QMultiServer page;
    QCOMPARE(page.objectName(), QString("QMultiServer"));
    QCOMPARE(page.size(), QSize(305, 310));
    QCOMPARE(page.windowTitle(), QString("Form"));
    QCOMPARE(label(&page, "label_multi_server")->text(), QString::fromUtf8("发现多个局域网服务端"));
    auto *tip = label(&page, "label_mutil_server_tip");
    QVERIFY(tip->text().contains(QString::fromUtf8("只需保留一个")));
    QVERIFY(tip->wordWrap());
    QCOMPARE(tip->margin(), 10);
    QCOMPARE(tip->alignment(), Qt::AlignCenter);
    QVERIFY(label(&page, "multi_server_status")->text().isEmpty());
    for (const char *frame : {"frame_multi_server_status", "multi_server_frame_title", "multi_server_frame_message"})
        QVERIFY(page.findChild<QFrame *>(frame));

    // A layout of another kind gives null here, which the next line catches before the grid is
    // used.
    auto *grid = qobject_cast<QGridLayout *>(page.findChild<QFrame *>("frame_multi_server_info")->layout());
    QVERIFY(grid);
    // Five rows are the page's capacity; longer lists are cut to it.
    QCOMPARE(grid->rowCount(), 5);
    QCOMPARE(grid->columnCount(), 7);
    // Columns 0, 3 and 6 are the spacers. They have a stretch but a minimum width of 0, so they
    // shrink before the text columns do.
    const QList<int> stretches{20, 90, 70, 10, 40, 40, 10};
    // The spacer columns give way, so that a full address fits the page's width.
    const QList<int> minimumWidths{0, 90, 70, 0, 40, 40, 0};
    for (int c = 0; c < 7; ++c) {
        QCOMPARE(grid->columnStretch(c), stretches.at(c));
        QCOMPARE(grid->columnMinimumWidth(c), minimumWidths.at(c));
    }
    // isVisible() in the loop below is true only for a page that is shown.
    page.show();
    for (int r = 0; r < 5; ++r) {
        QCOMPARE(grid->rowMinimumHeight(r), 20);
        const QString n = QString::number(r);
        QCOMPARE(grid->itemAtPosition(r, 1)->widget(), label(&page, "label_local_address_text_" + n));
        QCOMPARE(grid->itemAtPosition(r, 5)->widget(), label(&page, "label_local_port_" + n));
        QCOMPARE(label(&page, "label_local_address_text_" + n)->text(), QString::fromUtf8("服务端IP地址："));
        QCOMPARE(label(&page, "label_local_port_text_" + n)->text(), QString::fromUtf8("端口："));
        // Before the first update all five rows are visible, with captions and empty values;
        // updateServerAddress() is what hides the unused ones.
        QVERIFY(label(&page, "label_local_address_" + n)->isVisible());
        QVERIFY(label(&page, "label_local_port_" + n)->text().isEmpty());
    }
}

void tst_QMultiServer::rows_data()
{
    // Successive calls on one page; after the last, the rows as "address|port", "-" for a hidden row.
    QTest::addColumn<QList<QStringList>>("calls");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("two servers")
        << QList<QStringList>{{"192.168.1.20:7070", "192.168.1.21:8080"}}
        << QStringList{"192.168.1.20|7070", "192.168.1.21|8080", "-", "-", "-"};
    QTest::newRow("seven show the first five")
        << QList<QStringList>{{"a:1", "b:2", "c:3", "d:4", "e:5", "f:6", "g:7"}}
        << QStringList{"a|1", "b|2", "c|3", "d|4", "e|5"};
    // Hiding a row does not clear it: after the three-entry call row 3 is hidden but still reads d
    // and 4, written "-d|4".
    QTest::newRow("three after five hides rows 3 and 4, keeping their values")
        << QList<QStringList>{{"a:1", "b:2", "c:3", "d:4", "e:5"}, {"x:7", "y:8", "z:9"}}
        << QStringList{"x|7", "y|8", "z|9", "-d|4", "-e|5"};
    QTest::newRow("five again shows them with new values")
        << QList<QStringList>{{"a:1", "b:2", "c:3", "d:4", "e:5"}, {"x:7", "y:8", "z:9"}, {"p:1", "q:2", "r:3", "s:4", "t:5"}}
        << QStringList{"p|1", "q|2", "r|3", "s|4", "t|5"};
    // An empty list leaves row 0 visible with both values empty, written "|". Row 1 is hidden and
    // keeps b and 2 from the first call.
    QTest::newRow("empty list empties row 0 only")
        << QList<QStringList>{{"a:1", "b:2"}, {}}
        << QStringList{"|", "-b|2", "-", "-", "-"};
    QTest::newRow("no colon: whole entry, empty port")
        << QList<QStringList>{{"10.0.0.5"}}
        << QStringList{"10.0.0.5|", "-", "-", "-", "-"};
    QTest::newRow("several colons: first two pieces")
        << QList<QStringList>{{"10.0.0.5:7070:x", ":9"}}
        << QStringList{"10.0.0.5|7070", "|9", "-", "-", "-"};
}

void tst_QMultiServer::rows()
{
    QFETCH(QList<QStringList>, calls);
    QFETCH(QStringList, rows);

    QMultiServer page;
    page.show();
    // All calls go to the same page, so what an earlier call left behind is part of the test.
    for (const QStringList &call : calls)
        page.updateServerAddress(call);

    for (int r = 0; r < 5; ++r) {
        const QString n = QString::number(r);
        const QList<QLabel *> labels{label(&page, "label_local_address_text_" + n), label(&page, "label_local_address_" + n),
                                     label(&page, "label_local_port_text_" + n), label(&page, "label_local_port_" + n)};
        QString expected = rows.at(r);
        const bool hidden = expected.startsWith('-');
        // The two captions and the two values of a row are shown and hidden together.
        for (QLabel *l : labels)
            QCOMPARE(l->isVisible(), !hidden);
        QCOMPARE(labels.at(0)->text(), QString::fromUtf8("服务端IP地址："));
        QCOMPARE(labels.at(2)->text(), QString::fromUtf8("端口："));
        // Takes off the mark and leaves the values the hidden row should have kept, if the row
        // names any.
        if (hidden)
            expected.remove(0, 1);
        // A bare "-" makes no claim about the text and is skipped. A visible row is compared in
        // every case.
        if (!expected.isEmpty() || !hidden)
            QCOMPARE(labels.at(1)->text() + '|' + labels.at(3)->text(), expected);
    }
}

void tst_QMultiServer::longestAddressesFit()
{
    // As in the console: a child page of the form's size, labels in its bold 12 px font.
    QWidget host;
    // Larger than the page and without a layout, so the host does not resize the page to its own
    // size.
    host.resize(320, 320);
    auto *page = new QMultiServer(&host);
    page->setStyleSheet(QString::fromUtf8("QLabel { font-size: 12px; font-weight: 500; font-family: \"微软雅黑\"; }"));
    QStringList addresses;
    for (int i = 0; i < 5; ++i)
        addresses << QStringLiteral("192.168.100.10%1:65535").arg(i);
    page->updateServerAddress(addresses);
    host.show();
    // Geometry is read after the window is exposed, when the layouts have been applied.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(page->size(), QSize(305, 310));
    for (int r = 0; r < 5; ++r) {
        const QString n = QString::number(r);
        for (const QString &name : {"label_local_address_text_" + n, "label_local_address_" + n,
                                    "label_local_port_text_" + n, "label_local_port_" + n}) {
            QLabel *l = label(page, name);
            // The labels sit inside nested frames, so their position is mapped to the page before
            // it is compared with the page's rectangle.
            const QRect onPage(l->mapTo(page, QPoint(0, 0)), l->size());
            // A label narrower than its size hint would cut its text. The next check covers the
            // other case, a label wide enough but pushed over the edge.
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(name + " cut: " + l->text()));
            QVERIFY2(page->rect().contains(onPage), qPrintable(name + " outside the page"));
        }
    }
}

void tst_QMultiServer::languageChangeKeepsTexts()
{
    QMultiServer page;
    MarkingTranslator translator;
    changeLanguage(&translator);
    // Proves that the translator is active for this context; otherwise the unchanged label below
    // would prove nothing.
    QCOMPARE(QCoreApplication::translate("QMultiServer", "x"), QString("T:x"));
    QCOMPARE(label(&page, "label_multi_server")->text(), QString::fromUtf8("发现多个局域网服务端"));
    // The translator is a local object, so it is taken off before it goes out of scope.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_MAIN(tst_QMultiServer)
#include "tst_qmultiserver.moc"
