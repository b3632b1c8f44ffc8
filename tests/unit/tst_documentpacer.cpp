// The pacer of scripts' new documents: one opened per turn of the main loop, in the order asked,
// other timers running between them, and what is queued dropped with its context.
#include "scripting/DocumentPacer.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <memory>

class TestDocumentPacer : public QObject {
    Q_OBJECT

private slots:
    void onePerTurnInOrder();
    void timersRunBetweenThem();
    void droppedWithItsContext();
};

void TestDocumentPacer::onePerTurnInOrder()
{
    QObject context;
    DocumentPacer &pacer = DocumentPacer::of(context);
    QCOMPARE(&DocumentPacer::of(context), &pacer);
    QList<int> opened;
    for (int i = 0; i < 3; ++i)
        pacer.add([&opened, i] { opened.append(i); });
    QVERIFY(opened.isEmpty()); // never at once: the caller's turn ends first
    for (int turn = 1; turn <= 3; ++turn) {
        QCoreApplication::processEvents();
        QCOMPARE(opened.size(), turn);
    }
    QCOMPARE(opened, (QList<int>{0, 1, 2}));
    QCOMPARE(pacer.queued(), 0);
}

// A probe's timer, started before, fires between every two openings.
void TestDocumentPacer::timersRunBetweenThem()
{
    QObject context;
    DocumentPacer &pacer = DocumentPacer::of(context);
    QStringList happened;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&happened] { happened.append(QStringLiteral("probe")); });
    probe.start();
    for (int i = 0; i < 3; ++i)
        pacer.add([&happened] { happened.append(QStringLiteral("open")); });
    QTRY_COMPARE(happened.count(QStringLiteral("open")), 3);
    probe.stop();
    const int first = int(happened.indexOf(QStringLiteral("open")));
    const int last = int(happened.lastIndexOf(QStringLiteral("open")));
    QCOMPARE(happened.mid(first, last - first + 1).count(QStringLiteral("probe")), 2);
}

void TestDocumentPacer::droppedWithItsContext()
{
    auto held = std::make_shared<int>(0);
    bool opened = false;
    {
        QObject context;
        DocumentPacer::of(context).add([held, &opened] { opened = true; });
        QCOMPARE(held.use_count(), 2);
    }
    QCOMPARE(held.use_count(), 1);
    QCoreApplication::processEvents();
    QVERIFY(!opened);
}

QTEST_GUILESS_MAIN(TestDocumentPacer)
#include "tst_documentpacer.moc"
