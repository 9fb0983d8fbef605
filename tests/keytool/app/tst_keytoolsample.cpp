// The trial run of scripts/run-keytool.sh without a display: its folder writer and the console
// emulator as programs, and the key tool's window (offscreen) over the folder they made.

#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "server/service/morvconstants.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/support/freeport.h"
#include "tests/support/keytoolfolderwriter.h"
#include "ui_mainwindow.h"

#include <QProcess>
#include <QtTest>

// Runs the key tool's window against an emulated line of controllers. A helper program writes a
// sample folder, the emulator serves it over UDP on a free local port, and the window built over
// the same folder searches the line and then reads the keys. The order is fixed: folder, emulator
// ready, program folder set, window. The emulator is a member, so it can be stopped even when the
// test fails halfway.
class TestKeyToolSample : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    QProcess emulator;

private slots:
    void initTestCase()
    {
#if !defined(MORV_KEYTOOLFOLDER_PATH) || !defined(MORV_CONSOLEEMULATOR_PATH)
        QSKIP("KeyToolFolder and the console emulator are not built");
#endif
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
        // QFAIL returns only from the lambda: an unexpected box marks the test as failed, while
        // the code that raised it runs on.
        setMessageBoxHook([](QMessageBox::Icon, QWidget *, const QString &title,
                             const QString &text) { QFAIL(qPrintable(title + ": " + text)); });
    }

    void cleanupTestCase()
    {
        if (emulator.state() != QProcess::NotRunning) {
            // Asks politely first and kills only after five seconds without an end.
            emulator.terminate();
            if (!emulator.waitForFinished(5000))
                emulator.kill();
            emulator.waitForFinished();
        }
    }

    void searchFindsTheSampleLine()
    {
#if defined(MORV_KEYTOOLFOLDER_PATH) && defined(MORV_CONSOLEEMULATOR_PATH)
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path() + "/sample";
        // The same port goes to the folder writer and the emulator, so the stored settings lead to
        // this emulator.
        const quint16 port = testports::freeUdpPort();
        QVERIFY(port != 0);
        QCOMPARE(
            QProcess::execute(MORV_KEYTOOLFOLDER_PATH, {folder, "--port", QString::number(port)}),
            0);

        // Needed because controllers.json is passed as a relative path.
        emulator.setWorkingDirectory(folder + "/emulator");
        emulator.start(MORV_CONSOLEEMULATOR_PATH,
                       {"--line", "--udp", QStringLiteral("127.0.0.2:%1").arg(port), "--head",
                        "--config", "controllers.json"});
        // Searching before the emulator reports READY could miss devices.
        QVERIFY(emulator.waitForReadyRead(20000));
        QCOMPARE(emulator.readLine().trimmed(), QByteArray("READY"));

        // Must precede the window, whose constructor reads the stored settings.
        setProgramFolder(folder);
        MainWindow window;
        QCOMPARE(window.form->comboBoxConType->currentIndex(), 1);
        QCOMPARE(window.form->lineEditIP->text(), QStringLiteral("127.0.0.2"));
        QCOMPARE(window.devTypes.keys(), (QList<quint8>{5, 7}));
        QCOMPARE(window.keyModel.rowCount(), 3);
        ZuvivDevice::Timing timing;
        timing.searchTimeoutUdp = 60;
        timing.cyclePause = 50;
        window.device.setTiming(timing);
        window.on_btnRsFindDev_clicked();
        // The button's caption marks the end of the search.
        QTRY_VERIFY_WITH_TIMEOUT(
            window.form->btnRsFindDev->text() == QStringLiteral("Поиск приборов"), 60000);
        QCOMPARE(window.findTypes.value(5), quint8(16));
        QCOMPARE(window.findTypes.value(7), quint8(16));
        // Address 10 answers the search although the stored devices are only 5 and 7.
        QCOMPARE(window.findTypes.value(10), quint8(2));
        QCOMPARE(window.findVersions.value(7), quint16(102));
        QCOMPARE(window.findTypes.size(), 3);

        window.on_btnReadDevKey_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(window.form->btnReadDevKey->isEnabled(), 60000);
        QCOMPARE(window.dataKeys.value(5)->devCodes.size(), 3);
        QCOMPARE(window.dataKeys.value(7)->devCodes.size(), 2);
#endif
    }
};

QTEST_MAIN(TestKeyToolSample)
#include "tst_keytoolsample.moc"
