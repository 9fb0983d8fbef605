/*
 * Runs the two-column parameter table through selections of a server, a console, ordinary devices
 * and power supplies, and compares its cells, colours, signals and outgoing requests with expected
 * values. Each test function starts from the site and link that init() rebuilds. A test that needs
 * a console loads it first, then hands the client map and the registry to the model, and then
 * selects an item. The loaded console's client pointer leads to a recorder, so a reading request
 * ends up in a list the test can compare. Readings and exchange rates are pushed into the model by
 * direct calls.
 */
#include "client/link/zuvivclient.h"
#include "client/models/bmdevinfo.h"
#include "server/journal/adcvaluetext.h"
#include "tests/client/models/treefixture.h"
#include "tests/client/support/recordingclienta.h"
#include "tests/support/screenshot.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <memory>

using namespace treefixture;

namespace {

// Console 1 of server 1: a Сигнал-20П (type 2) at 3, a two-battery supply (48) at 4, a
// one-battery supply (33) at 5 and a device without power inputs (type 1) at 6.
ConsoleFixture infoConsole(quint8 number, quint8 portType)
{
    ConsoleFixture f(number);
    f.device(3, 2, 110, QStringLiteral("Сигнал-20П"));
    f.device(4, 48, 100, QStringLiteral("МИП-12"));
    f.device(5, 33, 100, QStringLiteral("РИП-12"));
    f.device(6, 1, 100);
    // The address differs from the console number 1, so a table that mixed up the two rows would
    // show it.
    f.config.pkuAddress = 7;
    f.config.portType = portType;
    f.config.comPort = QStringLiteral("/dev/ttyS1");
    f.config.comSpeed = 9600;
    f.config.ipAddress = QStringLiteral("10.0.0.5");
    f.config.ipPort = 4001;
    return f;
}

// Collects the display texts of one column from top to bottom. A cell without a value also becomes
// an empty string, so an expected "" does not tell a missing value from an empty text.
QStringList column(const bmDevInfo &model, int col)
{
    QStringList texts;
    for (int r = 0; r < model.rowCount(); ++r)
        texts << model.index(r, col).data().toString();
    return texts;
}

} // namespace

// The parameter table beside the device tree: its modes, texts and colours, the power readings
// it asks for and the console it shows going away.
class TestBmDevInfo : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that cleanup() can destroy the site after every run, while the recorder
    // its console points to still exists.
    std::unique_ptr<Consoles> site;
    RecordingClientA recorder;
    ZuvivClient link;
    // Has server 1 as its single key. The model is given the address of this map, so the map has
    // to outlive the models, which are locals of the tests.
    bmDevInfo::ClientMap clients;

    // Loads console 1 of server 1; the key 0x0101 holds the server in its high byte and the
    // console in its low byte. A failed load comes back as null and the caller checks it, because
    // QVERIFY returns without a value and so cannot be used in this function.
    ZuvivPKU *loadConsole(quint8 portType = 0)
    {
        ZuvivPKU *pku = site->load(0x0101, infoConsole(1, portType));
        if (pku)
            pku->client = &recorder;
        return pku;
    }

private slots:
    // Runs before every test function and every data row, so a test may change the link or destroy
    // the registry without affecting the next one.
    void init()
    {
        site = std::make_unique<Consoles>();
        QVERIFY(site->dir.isValid());
        // The recorder outlives a single test, so calls left from the previous one would spoil the
        // exact comparisons of the request tests.
        recorder.calls.clear();
        link.link.address = QHostAddress(QStringLiteral("127.0.0.1"));
        link.link.port = 8095;
        // The two counters lie on either side of the unit change at 1024: 1536 is 1024 + 512 and
        // reads "1,512 Кбайт", while 1023 is still shown in bytes.
        link.link.bytesReceived = 1536;
        link.link.bytesSent = 1023;
        clients = {{1, &link}};
    }

    void cleanup() { site.reset(); }

    void startsEmpty()
    {
        bmDevInfo model;
        // The tester checks the model at once and again at each of its signals, and reports a
        // violation as a failure of this test.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 2);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Параметр"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Значение"));
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }

    void showsEveryMode_data()
    {
        QTest::addColumn<int>("pku");
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("parameters");
        QTest::addColumn<QStringList>("values");
        const QString r0 = adcValueText(48, 0, 0, 0);
        // Console 0 and device 0 select the server itself; the texts come from the link filled in
        // init().
        QTest::newRow("server") << 0 << 0 << 0
                                << QStringList{"Номер сервера", "Адрес", "Порт", "Принято",
                                               "Передано"}
                                << QStringList{"1", "127.0.0.1", "8095", "1,512 Кбайт",
                                               "1023 байт"};
        // Device 0 selects the console. Both rates read "0/0" because none has been delivered yet.
        QTest::newRow("console") << 1 << 0 << 1
                                 << QStringList{"Номер сервера", "Номер пульта", "Адрес RS-232",
                                                "Тип порта", "COM порт", "Скорость COM",
                                                "Обменов в сек.", "Обменов в мин."}
                                 << QStringList{"1", "1", "7", "RS-232", "/dev/ttyS1", "9600",
                                                "0/0", "0/0"};
        // The states belong to elements 21 and 22 of device 3, set as 0x0315 and 0x0316. The
        // channel 0 cell stays empty while its value is zero, whereas channels 21 and 22 already
        // show the text for zero.
        QTest::newRow("device with power inputs")
            << 1 << 3 << 2
            << QStringList{"Номер сервера", "Номер пульта", "Номер прибора", "Состояние Uп1",
                           "Состояние Uп2", "Uп ", "Uп1", "Uп2"}
            << QStringList{"1", "1", "3", "Взят", "Тревога", "", adcValueText(2, 21, 0, 0),
                           adcValueText(2, 22, 0, 0)};
        // Type 1 shares mode 2 and its row names with type 2, but each cell below the device
        // number is empty.
        QTest::newRow("device without power inputs")
            << 1 << 6 << 2
            << QStringList{"Номер сервера", "Номер пульта", "Номер прибора", "Состояние Uп1",
                           "Состояние Uп2", "Uп ", "Uп1", "Uп2"}
            << QStringList{"1", "1", "6", "", "", "", "", ""};
        // Three identification rows, five states and five readings make 13 rows. The test sets a
        // state for element 1 alone, so the other four read as undefined.
        QStringList one{"1", "1", "5", "Взят", "Не определено", "Не определено",
                        "Не определено", "Не определено"};
        for (quint8 c = 1; c <= 5; ++c)
            one << adcValueText(33, c, 0, 0);
        QTest::newRow("one-battery supply")
            << 1 << 5 << 3
            << QStringList{"Номер сервера",  "Номер пульта",   "Номер прибора",
                           "Состояние Uвых", "Состояние Iвых", "Состояние Uбат",
                           "Состояние Uзу",  "Состояние Uвх",  "U выхода",
                           "I выхода",       "U батареи",      "U зарядн. устр.",
                           "U входа"}
            << one;
        // The second battery adds one state and one reading, which gives 3 + 6 + 6 = 15 rows.
        QStringList two{"1", "1", "4", "Тревога", "Не определено", "Не определено",
                        "Не определено", "Не определено", "Не определено"};
        for (quint8 c = 1; c <= 6; ++c)
            two << adcValueText(48, c, 0, 0);
        QTest::newRow("two-battery supply")
            << 1 << 4 << 4
            << QStringList{"Номер сервера",   "Номер пульта",    "Номер прибора",
                           "Состояние Uвых",  "Состояние Iвых",  "Состояние Uбат1",
                           "Состояние Uбат2", "Состояние Uзу",   "Состояние Uвх",
                           "U выхода",        "I выхода",        "U батареи №1",
                           "U батареи №2",    "U зарядн. устр.", "U входа"}
            << two;
    }

    void showsEveryMode()
    {
        QFETCH(int, pku);
        QFETCH(int, device);
        QFETCH(int, mode);
        QFETCH(QStringList, parameters);
        QFETCH(QStringList, values);
        ZuvivPKU *pku1 = loadConsole();
        QVERIFY(pku1);
        // Zone keys hold the device in the high byte and the element in the low byte, so 0x0316 is
        // element 22 of device 3. The states are set before the model exists, so the table has to
        // take them from the console and not from a change signal.
        pku1->setShStates({{0x0315, Armed}, {0x0316, Alarm}, {0x0501, Armed}, {0x0401, Alarm}});
        bmDevInfo model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, quint8(pku), quint8(device));
        // The mode follows from the selection and the device type: 0 server, 1 console, 2 types 1
        // and 2, 3 type 33, 4 type 48.
        QCOMPARE(int(model.mode()), mode);
        QCOMPARE(column(model, 0), parameters);
        QCOMPARE(column(model, 1), values);
        QCOMPARE(model.index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        QVERIFY(!model.index(0, 0).data(Qt::TextAlignmentRole).isValid());
        QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());

        QTableView view;
        view.setModel(&model);
        // The height allows 30 pixels for each row and 40 for the header, for example 430 for the
        // 13 rows of the one-battery supply.
        view.resize(420, 40 + 30 * model.rowCount());
        view.horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        // The device number is part of the file name because devices 3 and 6 both use mode 2 and
        // would otherwise write the same picture.
        QVERIFY(!morvtest::saveScreenshot(&view, QStringLiteral("client/info"),
                                          QStringLiteral("devinfo-mode%1-%2").arg(mode).arg(device))
                     .isEmpty());
    }

    // The figure after the comma is the remainder in bytes, not a decimal fraction: 2047 is 1 ×
    // 1024 + 1023 and gives "1,1023 Кбайт".
    void showsByteTexts_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023") << 1023u << QStringLiteral("1023 байт");
        QTest::newRow("1024") << 1024u << QStringLiteral("1,0 Кбайт");
        QTest::newRow("1536") << 1536u << QStringLiteral("1,512 Кбайт");
        QTest::newRow("2047") << 2047u << QStringLiteral("1,1023 Кбайт");
    }

    void showsByteTexts()
    {
        QFETCH(quint32, count);
        QFETCH(QString, text);
        link.link.bytesReceived = count;
        bmDevInfo model;
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, 0, 0);
        QCOMPARE(model.index(3, 1).data().toString(), text);
    }

    void serverWithoutLinkShowsOnlyItsNumber()
    {
        bmDevInfo model;
        model.setClients(&clients, site->registry.get());
        // Server 9 has no entry in the client map. Its number is still shown because it comes from
        // the selection, and the four cells that need a link stay empty.
        model.selectDevice(9, 0, 0);
        QCOMPARE(column(model, 1), (QStringList{"9", "", "", "", ""}));
    }

    // An invalid background colour in a data row means that the address row must have no
    // background value at all.
    void showsPortKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("addressParameter");
        QTest::addColumn<QColor>("background");
        QTest::newRow("serial") << 0 << QString()
                                << QStringList{"RS-232", "/dev/ttyS1", "9600"}
                                << QStringLiteral("COM порт") << QColor();
        QTest::newRow("virtual server with text")
            << 7 << QStringLiteral("Связь есть")
            << QStringList{"VirtPKU server", "Связь есть", "4001"} << QStringLiteral("IP адрес")
            << QColor(Qt::green);
        // With an empty text the address cell is blank and the row turns red.
        QTest::newRow("virtual server without text")
            << 7 << QString() << QStringList{"VirtPKU server", "", "4001"}
            << QStringLiteral("IP адрес") << QColor(Qt::red);
        // A type without a name of its own is shown as unknown and still gets the IP rows, not the
        // serial ones.
        QTest::newRow("unknown") << 9 << QString()
                                 << QStringList{"Неизвестно", "10.0.0.5", "4001"}
                                 << QStringLiteral("IP адрес") << QColor();
    }

    void showsPortKinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, info);
        QFETCH(QStringList, values);
        QFETCH(QString, addressParameter);
        QFETCH(QColor, background);
        ZuvivPKU *pku = loadConsole(quint8(kind));
        QVERIFY(pku);
        pku->infoText = info;
        bmDevInfo model;
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, 1, 0);
        // Rows 3 to 5 hold the port type, the address or COM port, and the port number or speed.
        QCOMPARE(column(model, 1).mid(3, 3), values);
        QCOMPARE(model.index(4, 0).data().toString(), addressParameter);
        for (int col = 0; col < 2; ++col) {
            const QVariant brush = model.index(4, col).data(Qt::BackgroundRole);
            if (background.isValid())
                QCOMPARE(brushColor(brush), background);
            else
                QVERIFY(!brush.isValid());
            QVERIFY(!model.index(4, col).data(Qt::ForegroundRole).isValid());
            QVERIFY(!model.index(3, col).data(Qt::BackgroundRole).isValid());
        }
    }

    void exchangeRatesFollowOnlyTheSelectedConsole()
    {
        QVERIFY(loadConsole());
        bmDevInfo model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, 1, 0);
        // Connected after the selection, so the count covers nothing but what setRS() causes.
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        // Each argument packs two 16-bit counts, and the high half is shown first: (12 << 16) | 11
        // reads "12/11". The first argument fills the per-second row, the second the per-minute
        // row.
        model.setRS(0x0101, (12u << 16) | 11u, (700u << 16) | 650u);
        QCOMPARE(layouts.size(), 1);
        QCOMPARE(model.index(6, 1).data().toString(), QStringLiteral("12/11"));
        QCOMPARE(model.index(7, 1).data().toString(), QStringLiteral("700/650"));
        // Another console of the same server, then console 1 of another server: neither may change
        // the cells or signal a layout change.
        model.setRS(0x0102, 1, 1);
        model.setRS(0x0201, 1, 1);
        QCOMPARE(layouts.size(), 1);
        QCOMPARE(model.index(6, 1).data().toString(), QStringLiteral("12/11"));

        // A device selected: rates are not taken.
        model.selectDevice(1, 1, 6);
        model.setRS(0x0101, 5, 5);
        QCOMPARE(layouts.size(), 1);
        // The console selected anew starts from zero.
        model.selectDevice(1, 1, 0);
        // Neither the earlier 12/11 nor the 5/5 sent while the device was selected may reappear.
        QCOMPARE(model.index(6, 1).data().toString(), QStringLiteral("0/0"));
    }

    void channelZeroShowsOnlyOnceItHasAValue()
    {
        QVERIFY(loadConsole());
        bmDevInfo model;
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, 1, 3);
        QCOMPARE(model.index(5, 1).data().toString(), QString());
        // A delivered zero counts as no value for channel 0, so the cell stays empty.
        model.setADC(0x0101, 0x0300, 0);
        QCOMPARE(model.index(5, 1).data().toString(), QString());
        model.setADC(0x0101, 0x0415, 90); // another device
        model.setADC(0x0102, 0x0316, 90); // another console
        QCOMPARE(model.index(7, 1).data().toString(), adcValueText(2, 22, 0, 0));
        model.setADC(0x0101, 0x0300, 100);
        model.setADC(0x0101, 0x0316, 90);
        // Row 5 is channel 0, and rows 6 and 7 are channels 21 and 22, so 0x0316 lands in row 7.
        QCOMPARE(model.index(5, 1).data().toString(), adcValueText(2, 0, 100, 0));
        QCOMPARE(model.index(7, 1).data().toString(), adcValueText(2, 22, 90, 0));
    }

    // Each zone is the device number in the high byte and the channel in the low byte: 0x0315 asks
    // for channel 21 of device 3. A server or a console has no channels to ask for.
    void requestsThePowerChannelsOfTheMode_data()
    {
        QTest::addColumn<int>("pku");
        QTest::addColumn<int>("device");
        QTest::addColumn<QList<quint16>>("zones");
        QTest::newRow("server") << 0 << 0 << QList<quint16>();
        QTest::newRow("console") << 1 << 0 << QList<quint16>();
        QTest::newRow("type 2") << 1 << 3 << QList<quint16>{0x0300, 0x0315, 0x0316};
        QTest::newRow("type 1") << 1 << 6 << QList<quint16>{0x0600};
        QTest::newRow("type 33") << 1 << 5
                                 << QList<quint16>{0x0501, 0x0502, 0x0503, 0x0504, 0x0505};
        // The list goes from channel 4 to channel 6. Channel 5 has a row in the table but is not
        // requested.
        QTest::newRow("type 48") << 1 << 4
                                 << QList<quint16>{0x0401, 0x0402, 0x0403, 0x0404, 0x0406};
    }

    void requestsThePowerChannelsOfTheMode()
    {
        QFETCH(int, pku);
        QFETCH(int, device);
        QFETCH(QList<quint16>, zones);
        QVERIFY(loadConsole());
        bmDevInfo model;
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, quint8(pku), quint8(device));
        model.requestADC();
        // Without channels no call may be made, not even one with an empty list.
        if (zones.isEmpty()) {
            QVERIFY(recorder.calls.isEmpty());
            return;
        }
        // Comparing the whole list proves that there is one call with all zones in order, and that
        // selecting the device sent nothing by itself.
        QCOMPARE(recorder.calls,
                 (QList<RecordingClientA::Call>{{"requestADC", 1, {0}, zones, {}}}));
    }

    void unrequestedChannelShowsValueZero()
    {
        QVERIFY(loadConsole());
        bmDevInfo model;
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, 1, 4);
        // Row 13 is channel 5: nine rows of identification and states come first, so channel c is
        // in row 8 + c.
        QCOMPARE(model.index(13, 1).data().toString(), adcValueText(48, 5, 0, 0));
        // A value that arrives without having been requested is shown like the others.
        model.setADC(0x0101, 0x0405, 77);
        QCOMPARE(model.index(13, 1).data().toString(), adcValueText(48, 5, 77, 0));
    }

    void selectingTheSameItemResetsAndKeepsContents()
    {
        ZuvivPKU *pku = loadConsole();
        QVERIFY(pku);
        bmDevInfo model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setClients(&clients, site->registry.get());
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.selectDevice(1, 1, 4);
        // Delivered between the selections, so the comparison below fails if selecting the same
        // device again drops the readings.
        model.setADC(0x0101, 0x0401, 120);
        const QStringList before = column(model, 1);
        model.selectDevice(1, 1, 4);
        model.selectDevice(1, 1, 4);
        // One reset for the first selection and one for each repetition; an unchanged selection is
        // not skipped.
        QCOMPARE(resets.size(), 3);
        QCOMPARE(column(model, 1), before);
        QCOMPARE(model.index(9, 1).data().toString(), adcValueText(48, 1, 120, 0));
    }

    void stateRowsTakeTheHighNibbleAsBackground()
    {
        ZuvivPKU *pku = loadConsole();
        QVERIFY(pku);
        // Alarm: display byte 0xB1, high nibble 11 (white), low nibble 1 (red).
        pku->setShStates({{0x0401, Alarm}, {0x0402, Armed}});
        bmDevInfo model;
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, 1, 4);
        // Both columns of a state row carry the colours. Row 3 is the state of element 1 and row 4
        // that of element 2.
        for (int col = 0; col < 2; ++col) {
            QCOMPARE(brushColor(model.index(3, col).data(Qt::BackgroundRole)), QColor(Qt::white));
            QCOMPARE(brushColor(model.index(3, col).data(Qt::ForegroundRole)), QColor(Qt::red));
            // Armed 0xA4: high nibble 10 (black) behind low nibble 4 (green).
            QCOMPARE(brushColor(model.index(4, col).data(Qt::BackgroundRole)), QColor(Qt::black));
            QCOMPARE(brushColor(model.index(4, col).data(Qt::ForegroundRole)), QColor(Qt::green));
            // Identification and reading rows are not coloured.
            QVERIFY(!model.index(2, col).data(Qt::BackgroundRole).isValid());
            QVERIFY(!model.index(9, col).data(Qt::ForegroundRole).isValid());
        }

        QTableView view;
        view.setModel(&model);
        view.resize(420, 520);
        view.horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The viewport is grabbed, not the whole view, because visualRect() answers in viewport
        // coordinates.
        const QImage image = view.viewport()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        QRect cell = view.visualRect(model.index(4, 1));
        // The image is in device pixels, so the rectangle is scaled: at a ratio of 2, a cell at
        // (10, 20) starts at (20, 40) in the image.
        cell = QRect(QPointF(cell.topLeft()) .toPoint() * ratio, cell.size() * ratio);
        // The dominant colour is taken because the green text covers part of the cell, and the
        // comparison allows a small difference.
        QVERIFY(nearColor(dominantColor(image, cell), QColor(Qt::black)));
        QVERIFY(!morvtest::saveScreenshot(&view, QStringLiteral("client/info"),
                                          QStringLiteral("devinfo-state-rows"))
                     .isEmpty());
    }

    void consoleDestroyedWhileShownLeavesEmptyCells()
    {
        ZuvivPKU *pku = loadConsole();
        QVERIFY(pku);
        pku->setShStates({{0x0315, Armed}});
        bmDevInfo model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setClients(&clients, site->registry.get());
        model.selectDevice(1, 1, 3);
        QCOMPARE(model.index(3, 1).data().toString(), QStringLiteral("Взят"));
        site->registry->removePKU(0x0101);
        // No event loop runs here, so pending deferred deletions are carried out by hand. The
        // local console pointer must not be used after this point.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(model.index(3, 1).data().toString(), QString());
        QVERIFY(!model.index(3, 1).data(Qt::BackgroundRole).isValid());
        // With the console gone there is no client to ask, so the recorder has to stay empty.
        model.requestADC();
        QVERIFY(recorder.calls.isEmpty());

        // The console view loses its console-dependent cells too.
        model.selectDevice(1, 2, 0);
        // Console 2 was not loaded. The two numbers come from the selection and the rates from the
        // model, so these four cells are filled without a console.
        QCOMPARE(column(model, 1),
                 (QStringList{"1", "2", "", "", "", "", "0/0", "0/0"}));
        // The registry itself gone: selections find nothing.
        site->registry.reset();
        // The model was given the registry's address before the registry was destroyed, so this
        // selection passes only if the model no longer uses that address.
        model.selectDevice(1, 1, 0);
        QCOMPARE(model.index(2, 1).data().toString(), QString());
    }
};

// Supplies main() with the application object that the views need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestBmDevInfo)
#include "tst_bmdevinfo.moc"
