#pragma once

#include "client/link/zuvivcpku.h"
#include "client/models/bmadc.h"
#include "client/models/bmadcd.h"
#include "client/models/bmadct.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QTabWidget>
#include <QTimer>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QSpinBox;
class ZuvivPKU;

namespace Ui {
class WADC;
}

// The operator's window of analog values ("АЦП") of zone inputs: the cached history of one zone,
// a log of live measurements of one zone, and the latest measurement of every zone of a
// partition or of a device, each tab with its console, device (or partition) and zone choice,
// a request button and a repeated request. Requests go through the console objects of the
// registry; answers come back as the registry's analog signals (the live ones forwarded by the
// main window). Consoles are named by server number * 256 + console number, zones by device
// address * 256 + input number.
class WADC : public QTabWidget
{
    Q_OBJECT

public:
    explicit WADC(QWidget *parent = nullptr);
    ~WADC() override;

    // The registry (not owned), before the window is used; it may go before the window.
    void setRegistry(ZuvivCPKU *registry);
    ZuvivCPKU *registry() const { return consoles; }

    // Opens the window on a console and zone: the journal tab, that zone chosen on the journal
    // and request tabs, repeated requests off.
    void showADC(ushort numPKU, ushort fsh);

    // The console set changed: closes a shown window whose journal or request console is gone,
    // switches the repeated requests off and refills the four console lists, so that every tab
    // falls back to the first console.
    void refillConsoles();

    // Milliseconds per unit of the interval boxes (1000: seconds); tests use milliseconds.
    void setRepeatUnit(int milliseconds);
    int repeatUnit() const { return unitMs; }
    // Rows the request log keeps (bmADCT::defaultLimit).
    void setLogLimit(int rows) { logModel.setLimit(rows); }

    ushort journalConsole() const { return journalKey; }
    ushort journalZone() const { return journalFsh; }
    ushort requestConsole() const { return requestKey; }
    QSet<quint16> requestZoneSet() const { return requestZones; }
    ushort partitionConsole() const { return partKey; }
    QSet<quint16> partitionZoneSet() const { return partZones; }
    ushort deviceConsole() const { return deviceKey; }
    QSet<quint16> deviceZoneSet() const { return deviceZones; }

    // A combo text's leading number: the first space-separated part read as an unsigned
    // decimal below 65536, else 0.
    static quint16 leadingNumber(const QString &text);

public slots:
    void slotUpdateADC(ushort pkuAddr, ushort adc1_fsh);
    void slotUpdateADC(ushort pkuAddr, ushort adc1_fsh, uchar adc);
    void requestADC();
    void requestADCU();
    void requestADCU3();
    void requestADCU4();
    void on_checkBoxAutoScrolADC_toggled(bool checked);

private slots:
    void on_cboxPkuADC2_currentIndexChanged(int index);
    void on_cboxDeviceADC2_currentTextChanged(const QString &arg1);
    void on_cboxUpdateADC2_toggled(bool checked);
    void on_cboxShADC2_currentTextChanged(const QString &arg1);
    void on_cboxPkuADC1_currentIndexChanged(int index);
    void on_cboxDeviceADC1_currentTextChanged(const QString &arg1);
    void on_cboxShADC1_currentTextChanged(const QString &arg1);
    void on_btnUpdateADC1_clicked();
    void on_cboxUpdateADC1_toggled(bool checked);
    void on_btnUpdateADC2_clicked();
    void on_cboxPkuADC2_2_currentIndexChanged(int index);
    void on_cboxPkuADC2_3_currentIndexChanged(int index);
    void on_cboxDeviceADC2_2_currentTextChanged(const QString &arg1);
    void on_cboxDeviceADC2_3_currentTextChanged(const QString &arg1);
    void on_btnUpdateADC2_2_clicked();
    void on_btnUpdateADC2_3_clicked();
    void on_cboxUpdateADC2_2_toggled(bool checked);
    void on_cboxUpdateADC2_3_toggled(bool checked);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The console of a key, null when the registry (or the console) is gone.
    ZuvivPKU *console(ushort key) const;
    ushort keyAt(int index) const;
    // Reported type (else configured, else 255) and reported version (else 0) of a device.
    static quint8 deviceType(const ZuvivPKU *pku, quint8 device);
    static quint16 deviceVersion(const ZuvivPKU *pku, quint8 device);
    static QString zoneCaption(const ZuvivPKU *pku, quint16 zone);
    void fillZones(ZuvivPKU *pku, quint8 device, QComboBox *zones);
    void bindJournal(ZuvivPKU *pku);
    void sendHistoryRequest();
    void sendMeasureRequest(ushort key, const QSet<quint16> &zones);
    void sendRequestZones();
    void sendPartZones();
    void sendDeviceZones();
    // One step of a tab's repetition: nothing while its box is unchecked.
    void repeat(QCheckBox *box, QSpinBox *interval, QTimer &timer, void (WADC::*send)());
    void uncheckRepeats();
    static bool isCopyKey(const QKeyEvent *event);
    // The rows selected in the shown table, one line each; empty on the help tab.
    QString selectedText() const;

    Ui::WADC *ui;
    bmADC journalModel;
    bmADCT logModel;
    bmADCD partModel;
    bmADCD deviceModel;
    ushort journalKey = 0;
    ushort requestKey = 0;
    ushort partKey = 0;
    ushort deviceKey = 0;
    quint8 journalDevice = 0;
    quint8 requestDevice = 0;
    ushort journalFsh = 0;
    quint8 requestType = 255;
    QMap<quint8, quint8> partTypes;
    quint8 deviceTabType = 255;
    quint16 requestVersion = 0;
    QMap<quint8, quint16> partVersions;
    quint16 deviceTabVersion = 0;
    QSet<quint16> requestZones;
    QSet<quint16> partZones;
    QSet<quint16> deviceZones;
    QPointer<ZuvivCPKU> consoles;

    // One single-shot timer per tab: a repetition restarts it, so checking a box again within
    // an interval never starts a second chain.
    QTimer journalTimer;
    QTimer requestTimer;
    QTimer partTimer;
    QTimer deviceTimer;
    int unitMs = 1000;
};
