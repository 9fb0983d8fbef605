// The device tab of the key tool's window running its jobs: against the controller emulator
// behind a С2000-Ethernet converter on 127.0.0.2 (connection type 1) and against the fake canal
// peer (types 2 and 3), with the window offscreen and its boxes answered by the hook.

#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "keytool/app/keytoolfiles.h"
#include "keytool/app/keytoolmessages.h"
#include "keytool/app/mainwindow.h"
#include "server/polling/keysetblock.h"
#include "server/polling/keywriteblock.h"
#include "server/requests/canalname.h"
#include "server/service/morvconstants.h"
#include "tests/keytool/device/canaltestsupport.h"
#include "tests/keytool/support/devicewait.h"
#include "tests/keytool/support/fakecanalpeer.h"
#include "tests/keytool/support/messagerecorder.h"
#include "tests/support/buildspeed.h"
#include "tests/support/emulator/controllerline.h"
#include "tests/support/emulator/emulatorlink.h"
#include "tests/support/keytoolfolderwriter.h"
#include "tests/support/screenshot.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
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

// The record writes (command 0x25) among the frames a line received.
int recordWrites(const QList<QByteArray> &frames)
{
    int n = 0;
    for (const QByteArray &frame : frames)
        n += frame.size() > 3 && quint8(frame.at(3)) == 0x25 ? 1 : 0;
    return n;
}

// The device list of a key set, as the window shows it.
KeySetBlock shownRecords(const DataKeys &keys)
{
    KeySetBlock block;
    KeySetBlock::fromBytes(keys.devBlock(), &block);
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

    // Controller 5 of the converter window holds `held` keys and is read into the list.
    bool readController5(int held)
    {
        line->addDevice(controller(5, 120, held));
        window->devTypes.insert(5, 16);
        window->devDescriptions.insert(5, QStringLiteral("Вход"));
        window->getDataKeys(5);
        window->updateDevList();
        window->on_btnReadDevKey_clicked();
        return waitUntil([this] { return idle(*window); }, 120000) &&
               window->dataKeys.value(5)->devCodes.size() == held;
    }

    // Keys to program in controller 5 for a write of 477 records: every tenth held key gets
    // another level, the rest of the 477 are new.
    void program477()
    {
        DataKeys *keys = window->dataKeys.value(5);
        for (int i = 1; i <= 477; ++i)
            keys->setKey(keyCodeToText(key(i).code), i % 10 == 3 ? 4 : 1, 0, false, false, {}, {});
        keys->checkSync();
        window->updateDevList();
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

    // Nothing but a key code reaches a controller, whether typed or read from keys.csv; a
    // short code and a full one still do.
    void onlyKeyCodesReachController_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("records");
        const QList<std::tuple<const char *, const char *, int>> codes{
            {"no key code", "zzqqnotakey", 0},
            {"15 hexadecimal digits", "d40001234567890", 0},
            {"17 hexadecimal digits", "d4000123456789019", 0},
            {"16 digits", "d400012345678901", 1},
            {"short code", "1234", 1},
        };
        for (const bool typed : {true, false}) {
            for (const auto &[name, code, records] : codes) {
                QTest::addRow("%s, %s", typed ? "typed" : "keys.csv", name)
                    << typed << QString::fromLatin1(code) << records;
            }
        }
    }

    void onlyKeyCodesReachController()
    {
        QFETCH(bool, typed);
        QFETCH(QString, code);
        QFETCH(int, records);
        if (!typed) {
            QVERIFY(keytoolfixtures::writeFile(folder->file("Base/KEYS/keys.csv"),
                                               code.toUtf8() + ",\"Новиков\",,,,\n"));
        }
        QVERIFY(converterWindow());
        QVERIFY(readController5(3));
        DataKeys *keys = window->dataKeys.value(5);
        keys->groupLevel.insert(QStringLiteral("Днём"), 1);
        const int column = 5 + int(window->keyModel.addresses.indexOf(char(5)));
        QVERIFY(column >= 5);
        window->show();
        if (typed) {
            // A new holder: the code typed into the key cell's editor, as the operator does.
            QTabWidget *tabs = window->form->tabWidget;
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->widget(i)->isAncestorOf(window->form->tViewKey))
                    tabs->setCurrentIndex(i);
            }
            window->on_btnAddKey_clicked();
            QLineEdit *editor = nullptr;
            for (QLineEdit *e : window->form->tViewKey->viewport()->findChildren<QLineEdit *>())
                editor = e->isVisible() ? e : editor;
            QVERIFY(editor);
            editor->setText(code);
            // What the delegate does when the operator presses Enter.
            emit window->keyDelegate.commitData(editor);
            emit window->keyDelegate.closeEditor(editor);
            QCoreApplication::processEvents(); // the delegate hands the code on the next turn
        }
        // The holder's row, when the table took the code: a level by hand, then a group. A
        // typed code: the new holder's row, whatever code the table made of the text.
        QByteArray holder = code.toLatin1();
        if (typed) {
            holder.clear();
            for (auto it = window->keyModel.nameByKey.cbegin();
                 it != window->keyModel.nameByKey.cend(); ++it) {
                if (it.value() == QStringLiteral("Ф.И.О.") && it.key() != "0000000000000000")
                    holder = it.key();
            }
        }
        const int row = holder.isEmpty() ? -1 : int(window->keyModel.keys.indexOf(holder));
        if (row >= 0) {
            const auto viewCell = [&](int c) {
                return window->keyProxy.mapFromSource(window->keyModel.index(row, c));
            };
            window->keyProxy.setData(viewCell(column), 1);
            window->keyProxy.setData(viewCell(4), QStringLiteral("Днём"));
        }
        line->clearLog();
        window->on_btnSyncDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QTest::qWait(50);
        QCOMPARE(recordWrites(line->requests()), records);
        if (records > 0)
            QCOMPARE(recordsOf(*line->device(5)).codes.last(), keyTextToCode(code.toLatin1()));
    }

    // A new code committed by a click on another cell, and a change of the sorted column: the
    // table stays whole, and its current cell is the renamed holder's code, as after Enter.
    void changeWhileAnEditorIsOpenKeepsTheCurrentCell()
    {
        KeyToolFolderWriter writer(folder->path());
        QVERIFY(writer.writeAll());
        QVERIFY(keytoolfixtures::writeFile(folder->file("Base/KEYS/keys.csv"),
                                           "1234,\"Яковлев\",,,,\n5678,\"Андреев\",,,,\n"));
        window = std::make_unique<MainWindow>();
        window->show();
        QTabWidget *tabs = window->form->tabWidget;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(window->form->tViewKey))
                tabs->setCurrentIndex(i);
        }
        window->keyProxy.sort(1, Qt::AscendingOrder);
        window->on_btnAddKey_clicked();
        QLineEdit *editor = nullptr;
        for (QLineEdit *e : window->form->tViewKey->viewport()->findChildren<QLineEdit *>())
            editor = e->isVisible() ? e : editor;
        QVERIFY(editor);
        editor->setText(QStringLiteral("9abc"));
        // The operator clicks another holder's name instead of pressing Enter: the view commits
        // the code, which renames the row, while it moves its current cell.
        const int row = int(window->keyModel.keys.indexOf("1234"));
        QVERIFY(row >= 0);
        const QModelIndex other = window->keyProxy.mapFromSource(window->keyModel.index(row, 1));
        QTest::mouseClick(window->form->tViewKey->viewport(), Qt::LeftButton, {},
                          window->form->tViewKey->visualRect(other).center());
        QCoreApplication::processEvents();
        QVERIFY(window->keyModel.nameByKey.contains("9abc"));
        const auto currentHolder = [this] {
            const QModelIndex at =
                window->keyProxy.mapToSource(window->form->tViewKey->currentIndex());
            return std::pair(window->keyModel.keys.value(at.row()), at.column());
        };
        QCOMPARE(currentHolder(), std::pair(QByteArray("9abc"), 3));
        // Sorted again by the changed name, the current cell stays on its holder.
        const int now = int(window->keyModel.keys.indexOf("1234"));
        QVERIFY(window->keyModel.setData(window->keyModel.index(now, 1), QStringLiteral("Борисов")));
        QCoreApplication::processEvents();
        QCOMPARE(window->keyModel.nameByKey.value("1234"), QStringLiteral("Борисов"));
        QCOMPARE(currentHolder(), std::pair(QByteArray("9abc"), 3));
    }

    // On a lossy line the read and the write both finish, and the window shows what the
    // controller then holds.
    void lossyLineWriteShowsWhatControllerHolds()
    {
        QVERIFY(converterWindow());
        ZuvivDevice::Timing timing = fastTiming();
        timing.jobTimeout = 60 * buildspeed::slowdown; // a hundred answers waited for in vain
        window->device.setTiming(timing);
        line->setFaults({5, 7, -1});
        QVERIFY(readController5(257));
        QVERIFY(boxes.isEmpty());
        program477();
        window->on_btnSyncDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }, 240000));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        DataKeys *keys = window->dataKeys.value(5);
        QCOMPARE(recordsOf(*line->device(5)).count(), qsizetype(477));
        QCOMPARE(shownRecords(*keys), recordsOf(*line->device(5)));
        QVERIFY(!keys->checkSync());
        QCOMPARE(window->devModel.index(0, 2).data().toString(), QStringLiteral("Да"));
        QCOMPARE(window->devModel.index(0, 3).data().toString(), QStringLiteral("Да"));
    }

    // A write that breaks off leaves the controller holding part of it: the window drops its
    // copy and says how far the write got.
    void brokenWriteDropsControllerCopy()
    {
        QVERIFY(converterWindow());
        ZuvivDevice::Timing timing = fastTiming();
        timing.jobTimeout = 100;
        window->device.setTiming(timing);
        QVERIFY(readController5(257));
        program477();
        KeyWriteBlock planned;
        QVERIFY(KeyWriteBlock::fromBytes(window->dataKeys.value(5)->writeData(), &planned));
        line->setFaults({0, 0, 100});
        keytoolfixtures::MessageRecorder recorder;
        window->on_btnSyncDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }, 60000));
        QCOMPARE(line->recordWrites(), 100);
        DataKeys *keys = window->dataKeys.value(5);
        QCOMPARE(window->devModel.index(0, 2).data().toString(), QStringLiteral("Нет"));
        QVERIFY(!keys->read);
        QVERIFY(keys->devTexts.isEmpty());
        QVERIFY(!QFileInfo::exists(devKeysPath(5)));
        QCOMPARE(recorder.texts(QtCriticalMsg),
                 QStringList{QStringLiteral("Ошибка при обмене данными с прибором №5 (запись "
                                            "ключей в прибор №5 не завершена, записано записей "
                                            "100 из %1)")
                                 .arg(planned.positions.size())});
        // No key is "В приборе" any more: each one to program is out of step.
        QVERIFY(keys->devActive.isEmpty());
        QVERIFY(keys->keyDiffers(keyCodeToText(key(1).code)));

        // Read again, the controller's copy is back, with what it really holds.
        line->setFaults({});
        window->on_btnReadDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }, 60000));
        QVERIFY(keys->read);
        QCOMPARE(shownRecords(*keys), recordsOf(*line->device(5)));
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

    // Through the key service too: a write that ends without the controller's keys reported
    // programmed drops the controller's copy.
    void serviceWriteBreakingOffDropsCopy_data()
    {
        QTest::addColumn<bool>("dropLink");
        QTest::addColumn<QString>("message");
        QTest::newRow("link lost") << true
                                   << "Запись ключей в прибор №5 остановлена до её завершения. "
                                      "Ключи прибора нужно считать заново.";
        QTest::newRow("service error") << false << "Один из ключей не записан.";
    }

    void serviceWriteBreakingOffDropsCopy()
    {
        QFETCH(bool, dropLink);
        QFETCH(QString, message);
        QVERIFY(peerWindow(2));
        QVERIFY(search());
        window->form->listRsDev->selectAll();
        window->on_btnAddFindDev_clicked();
        window->on_btnReadDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }));
        DataKeys *keys = window->dataKeys.value(5);
        QVERIFY(keys->read);
        keys->setKey("3a00000000abcdef", 2, 0, false, false, {}, {});
        keys->checkSync();
        if (dropLink)
            peer->dropOnRequest = ZuvivCSKD::skdWriteKeys;
        else
            peer->errors.append({ZuvivCSKD::skdWriteKeys, message, true});
        keytoolfixtures::MessageRecorder recorder;
        window->on_btnSyncDevKey_clicked();
        QVERIFY(waitUntil([this] { return idle(*window); }));
        QCOMPARE(recorder.texts(QtCriticalMsg), QStringList{message});
        QVERIFY(!keys->read);
        QVERIFY(keys->devTexts.isEmpty());
        QVERIFY(!QFileInfo::exists(devKeysPath(5)));
        // The other controller, not written, keeps its copy.
        QVERIFY(window->dataKeys.value(9)->read);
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
