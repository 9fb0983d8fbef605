// The device tab of the key tool's window running its jobs: against the controller emulator
// behind a С2000-Ethernet converter on 127.0.0.2 (connection type 1) and against the fake canal
// peer (types 2 and 3), with the window offscreen and its boxes answered by the hook.

#include "keytool/app/datakeys.h"
#include "keytool/app/keytoolfiles.h"
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "server/polling/keysetblock.h"
#include "server/requests/canalname.h"
#include "server/service/morvconstants.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/devicewait.h"
#include "tests/keytool/support/fakecanalpeer.h"
#include "tests/keytool/support/messagerecorder.h"
#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/keytoolfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QHostAddress converterAddress(QStringLiteral("127.0.0.2"));

using devicewait::waitUntil;
using devicewait::fastTiming;

EmuKey key(int i, quint8 level = 1)
{
    EmuKey k;
    k.code = QByteArray::fromHex(QByteArray::number(0x3a00000012345600ULL + quint64(i), 16));
    k.type = 0;
    k.level = level;
    return k;
}

EmuDevice controller(quint8 address, quint16 version, int keys, quint8 type = 16)
{
    EmuDevice d;
    d.address = address;
    d.type = type;
    d.version = version;
    if (type == 16) {
        QList<EmuKey> list;
        for (int i = 0; i < keys; ++i)
            list.append(key(i + 1));
        d.setKeys(list);
    }
    return d;
}

QStringList listLines(const MainWindow &window)
{
    QStringList lines;
    for (int i = 0; i < window.form->listRsDev->count(); ++i)
        lines.append(window.form->listRsDev->item(i)->text());
    return lines;
}

// The controller's records as a key set.
KeySetBlock recordsOf(const EmuDevice &device)
{
    KeySetBlock block;
    for (int i = 1; i <= device.keyCount; ++i) {
        const EmuKey k = EmuKey::fromRecord(device.keyRecords.value(quint16(i)));
        block.codes.append(k.code);
        block.types.append(qint8(k.type));
        block.levels.append(qint8(k.level));
        block.validFrom.append(k.validFrom);
        block.validTo.append(k.validTo);
    }
    return block;
}

bool idle(const MainWindow &w)
{
    return w.form->btnRsFindDev->text() == QStringLiteral("Поиск приборов") &&
           w.form->groupBoxDev->isEnabled() && w.form->btnReadDevKey->isEnabled() &&
           w.form->btnSyncDevKey->isEnabled() && !w.device.isRunning() && !w.keyService.busy;
}

} // namespace

class TestDeviceTab : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp;
    std::unique_ptr<keytoolfixtures::ProgramFolder> folder;
    std::unique_ptr<ControllerLine> line;
    std::unique_ptr<EmulatorLink> link;
    std::unique_ptr<FakeCanalPeer> peer;
    std::unique_ptr<MainWindow> window;
    QStringList boxes;

    // A window of connection type 1 on the emulator's converter port.
    bool converterWindow()
    {
        line = std::make_unique<ControllerLine>();
        line->addDevice(controller(5, 120, 3));
        line->addDevice(controller(9, 7, 0));
        line->addDevice(controller(3, 301, 0, 67));
        link = std::make_unique<EmulatorLink>(line.get());
        if (!link->openUdp(converterAddress, 0, true))
            return false;
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/portType", 1);
        writer.setSetting("Options/ethIP1", converterAddress.toString());
        writer.setSetting("Options/ethPort1", link->localPort());
        if (!writer.writeAll())
            return false;
        window = std::make_unique<MainWindow>();
        window->device.setTiming(fastTiming());
        return true;
    }

    bool peerWindow(int type)
    {
        peer = std::make_unique<FakeCanalPeer>();
        peer->devices.insert(5, FakeCanalPeer::controller(5, {key(1), key(2)}, 120));
        peer->devices.insert(9, FakeCanalPeer::controller(9, {}, 7));
        peer->password = "secret";
        if (!peer->listenTcp() || !peer->listenLocal(canalServerName(folder->path())))
            return false;
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/portType", type);
        writer.setSetting("Options/ethPort2", peer->tcpPort());
        writer.setNetworkPassword("secret");
        if (!writer.writeAll())
            return false;
        window = std::make_unique<MainWindow>();
        return waitUntil([this] { return window->keyService.authorised; }, 10000);
    }

    bool search()
    {
        window->on_btnRsFindDev_clicked();
        return waitUntil([this] { return idle(*window); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        useOwnTempFolder(tmp);
        setMessageBoxHook([this](QMessageBox::Icon, QWidget *, const QString &title,
                                 const QString &text) { boxes.append(title + ": " + text); });
    }

    void init()
    {
        folder = std::make_unique<keytoolfixtures::ProgramFolder>();
        QVERIFY(folder->isValid());
        boxes.clear();
    }

    void cleanup()
    {
        window.reset();
        link.reset();
        line.reset();
        peer.reset();
        folder.reset();
    }

    void converterSearchListsControllers()
    {
        QVERIFY(converterWindow());
        window->slotFindDev(100, 16, 100); // an earlier search's result
        window->on_btnRsFindDev_clicked();
        QCOMPARE(window->form->btnRsFindDev->text(), QStringLiteral("Стоп"));
        QVERIFY(!window->form->btnReadDevKey->isEnabled());
        QVERIFY(!window->form->btnSyncDevKey->isEnabled());
        QVERIFY(window->form->groupBoxDev->isEnabled());
        QVERIFY(listLines(*window).isEmpty());
        // The device thread reports the same controller again: listed once.
        QVERIFY(waitUntil([this] { return window->findTypes.contains(5); }));
        window->slotFindDev(5, 16, 120);
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QStringList lines = listLines(*window);
        lines.sort();
        QCOMPARE(lines, (QStringList{"3. Неизвестный (версия 3.01)", "5. С2000-2 (версия 1.20)",
                                     "9. С2000-2 (версия 0.07)"}));
        QCOMPARE(window->findList.size(), 3);
        QCOMPARE(window->findVersions.value(9), quint16(7));
        window->resize(1447, 891);
        window->show();
        QVERIFY(!morvtest::saveScreenshot(window.get(), "keytool", "device-tab-search").isEmpty());

        // Only С2000-2 controllers are taken into the list.
        window->form->listRsDev->selectAll();
        window->on_btnAddFindDev_clicked();
        QCOMPARE(window->devTypes.keys(), (QList<quint8>{5, 9}));
        QCOMPARE(window->devTypes.value(5), quint8(16));
        QVERIFY(window->form->btnDevSave->isEnabled());
        QVERIFY(boxes.isEmpty());
    }

    void serialLineOnPseudoTerminal()
    {
        // The system's port list leaves pseudo-terminals out; a stored one is offered.
        line = std::make_unique<ControllerLine>();
        line->addDevice(controller(5, 120, 2));
        link = std::make_unique<EmulatorLink>(line.get());
        QVERIFY(link->openPty());
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/portName", link->slavePath());
        QVERIFY(writer.writeAll());
        window = std::make_unique<MainWindow>();
        // The emulator answers from this thread's event loop: under a loaded sanitizer build
        // 20 ms per address can pass before it runs.
        ZuvivDevice::Timing timing = fastTiming();
        timing.searchTimeoutSerial = 60;
        window->device.setTiming(timing);
        QCOMPARE(window->portCombo.currentData().toString(), link->slavePath());
        // Pressing on the box lists the ports again and keeps it.
        emit window->portCombo.signalMousePressEvent();
        QVERIFY(window->portCombo.findData(link->slavePath()) >= 0);
        QVERIFY(search());
        QCOMPARE(listLines(*window), QStringList{"5. С2000-2 (версия 1.20)"});
    }

    void stopButtonEndsSearch()
    {
        QVERIFY(converterWindow());
        ZuvivDevice::Timing slow = fastTiming();
        slow.searchTimeoutUdp = 200;
        window->device.setTiming(slow);
        window->on_btnRsFindDev_clicked();
        QVERIFY(waitUntil([this] { return window->device.isRunning(); }));
        window->on_btnRsFindDev_clicked();
        // The button reads "Поиск приборов" only once the thread's stop has arrived.
        QCOMPARE(window->form->btnRsFindDev->text(), QStringLiteral("Стоп"));
        QVERIFY(waitUntil([this] { return idle(*window); }, 10000));
    }

    void converterReadAndWrite()
    {
        QVERIFY(converterWindow());
        QVERIFY(search());
        window->form->listRsDev->selectAll();
        window->on_btnAddFindDev_clicked();

        // No selection: every controller is read.
        window->on_btnReadDevKey_clicked();
        QVERIFY(!window->form->groupBoxDev->isEnabled());
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QVERIFY(boxes.isEmpty());
        QVERIFY(QFileInfo::exists(devKeysPath(5)));
        QVERIFY(QFileInfo::exists(devKeysPath(9)));
        QCOMPARE(window->devModel.index(0, 2).data().toString(), QStringLiteral("Да"));
        QCOMPARE(window->dataKeys.value(5)->devCodes.size(), 3);
        QCOMPARE(window->devModel.index(1, 3).data().toString(), QStringLiteral("Да"));

        // A key to program in controller 5: out of step until written.
        DataKeys *keys = window->dataKeys.value(5);
        keys->setKey("3a00000000abcdef", 2, 0, false, false, {}, {});
        keys->checkSync();
        window->updateDevList();
        QCOMPARE(window->devModel.index(0, 3).data().toString(), QStringLiteral("Нет"));
        window->on_btnSyncDevKey_clicked();
        // The key tab stays usable: a save meanwhile rebuilds the programming list.
        keys->setKey("3a00000000fedcba", 1, 0, false, false, {}, {});
        keys->buildProgList();
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        // The controller holds what the write was computed from, and so does its DEV file,
        // though the programming list has changed since.
        const KeySetBlock held = recordsOf(*line->device(5));
        QCOMPARE(held.count(), 1);
        QVERIFY(keys->progBlock() != held.toBytes());
        QByteArray dev;
        QCOMPARE(keytoolfiles::readCompressed(devKeysPath(5), &dev), keytoolfiles::Read::Ok);
        KeySetBlock recorded;
        QVERIFY(KeySetBlock::fromBytes(dev, &recorded));
        QCOMPARE(recorded, held);
        // The key edited during the job is not in the controller yet.
        QCOMPARE(window->devModel.index(0, 3).data().toString(), QStringLiteral("Нет"));
        QVERIFY(!morvtest::saveScreenshot(window.get(), "keytool", "device-tab-write").isEmpty());

        // In step, no selection: nothing goes out.
        keys->levelByKey.remove("3a00000000fedcba");
        keys->typeByKey.remove("3a00000000fedcba");
        keys->checkSync();
        window->updateDevList();
        line->clearLog();
        window->on_btnSyncDevKey_clicked();
        QVERIFY(idle(*window));
        QTest::qWait(100);
        QVERIFY(line->requests().isEmpty());
        // With a selection the selected controller is written even in step.
        window->form->tViewDev->selectRow(1);
        window->on_btnSyncDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QVERIFY(!line->requests().isEmpty());
    }

    void errorEndsJobWithMessage()
    {
        QVERIFY(converterWindow());
        window->devTypes.insert(20, 16); // no controller answers at 20
        window->devDescriptions.insert(20, QString());
        window->getDataKeys(20);
        window->updateDevList();
        keytoolfixtures::MessageRecorder recorder;
        window->on_btnReadDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QCOMPARE(recorder.texts(QtCriticalMsg).size(), 1);
        QCOMPARE(window->form->progressKey->value(), 0);
        QVERIFY(!window->dataKeys.value(20)->read);
    }

    void readingEmptyListDoesNothing()
    {
        QVERIFY(converterWindow());
        window->on_btnReadDevKey_clicked();
        window->on_btnSyncDevKey_clicked();
        QVERIFY(idle(*window));
        QTest::qWait(50);
        QVERIFY(line->requests().isEmpty());
    }

    void serviceJobs_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("same folder") << 2;
        QTest::newRow("network") << 3;
    }

    void serviceJobs()
    {
        QFETCH(int, type);
        QVERIFY(peerWindow(type));
        QVERIFY(search());
        QStringList lines = listLines(*window);
        lines.sort();
        QCOMPARE(lines, (QStringList{"5. С2000-2 (версия 1.20)", "9. С2000-2 (версия 0.07)"}));
        window->form->listRsDev->selectAll();
        window->on_btnAddFindDev_clicked();
        window->on_btnReadDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QCOMPARE(window->dataKeys.value(5)->devCodes.size(), 2);
        DataKeys *keys = window->dataKeys.value(5);
        keys->setKey("3a00000000abcdef", 2, 0, false, false, {}, {});
        keys->checkSync();
        window->on_btnSyncDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        const EmuDevice &held = peer->devices[5];
        QCOMPARE(int(held.keyCount), 1);
        QCOMPARE(recordsOf(held).toBytes(), keys->progBlock());
        QVERIFY(!keys->checkSync());
        QCOMPARE(window->devModel.index(0, 3).data().toString(), QStringLiteral("Да"));
    }

    void serviceWithoutLinkReportsNoConnection()
    {
        KeyToolFolderWriter writer(folder->path());
        writer.setSetting("Options/portType", 2);
        QVERIFY(writer.writeAll());
        window = std::make_unique<MainWindow>();
        keytoolfixtures::MessageRecorder recorder;
        window->on_btnRsFindDev_clicked();
        QVERIFY(idle(*window));
        window->devTypes.insert(5, 16);
        window->getDataKeys(5);
        window->updateDevList();
        window->on_btnReadDevKey_clicked();
        QVERIFY(idle(*window));
        QCOMPARE(recorder.texts(QtCriticalMsg),
                 (QStringList{"Нет связи с сервером.", "Нет связи с сервером."}));
    }
};

QTEST_MAIN(TestDeviceTab)
#include "tst_devicetab.moc"
