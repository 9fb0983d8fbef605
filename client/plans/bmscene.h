#pragma once

#include "client/plans/unittype.h"

#include <QDateTime>
#include <QGraphicsScene>
#include <QMenu>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <array>

Q_DECLARE_METATYPE(unitType)

class BaseItem;
class PKUItem;
class QGraphicsPixmapItem;

class ZuvivCPKU;
class ZuvivPKU;
struct PlanConsole;

// The graphics scene of one plan: its title, its background picture and one symbol set per
// console drawn on it. It marks ("shows") a unit others point at, makes units blink while their
// state asks for it, and asks the consoles for the values its indicators display.
class bmScene : public QGraphicsScene
{
    Q_OBJECT

public:
    explicit bmScene(QObject *parent = nullptr);
    ~bmScene() override;

    // Reads the title from "name.txt" of the plan folder; a missing file keeps the old title.
    void loadName();
    // Loads or reloads the symbols of one console from its plan file, then refreshes the
    // console's states on this plan. The first console loaded decides the plan's server.
    void loadPKU(quint16 key);
    // Takes a console off the plan and deletes its plan file.
    void removePKU(quint16 key);

    // Marks every symbol of a unit: rings around symbols, a walking dashed outline around
    // partition areas. Nothing when the plan has no symbol of the unit.
    void showObject(quint16 key, quint16 unit, unitType type);
    // Removes every mark; only while the show timer runs.
    void stopShowObject();
    // Colours a unit by its display byte and starts or ends its blinking.
    void setBlink(quint16 key, quint16 unit, unitType type, quint8 state, bool on);
    void applyBlinkPhase(quint16 key, quint16 unit, unitType type, bool phase);
    void setUnitRaw(quint16 key, quint16 unit, unitType type, quint8 value);
    void setUnitText(quint16 key, quint16 zone, const QString &text, quint8 kind);

    // Asks every console the registry holds for the values the plan's indicators show: analog
    // values, counts, intervals and dust, each set only when not empty.
    void requestADC();

    // Forgets the background picture, so the next repaint reads "image.png" again.
    void dropBackground();

    // The timers' periods; tests drive the ticks by timer events of these ids.
    void setShowInterval(int ms) { showInterval = ms; }
    void setBlinkInterval(int ms) { blinkInterval = ms; }
    int showTimer() const { return showTimerId; }
    int blinkTimer() const { return blinkTimerId; }
    bool currentBlinkPhase() const { return blinkPhase; }
    bool isBlinking(quint16 key, quint16 unit, unitType type) const;
    int blinkingCount() const;

    // The symbol set of a console, null when the console is not on the plan.
    PKUItem *console(quint16 key) const { return consoles.value(key); }
    QList<quint16> consoleKeys() const { return consoles.keys(); }
    quint8 planServer() const { return server; }
    quint8 summaryState() const { return sceneState; }
    // The context menu while it is open.
    QMenu *contextMenu() const { return menu; }

    QString title;
    QString uid;
    QGraphicsPixmapItem *background = nullptr;
    bool doubleClickControl = false;
    bool fireTestMenu = false;
    // Consoles not in the registry, or a scene without one, show no state and get no commands.
    QPointer<ZuvivCPKU> registry;

public slots:
    void slotUpdateSh(ushort numPKU, ushort fsh);
    void slotUpdateRd(ushort numPKU, ushort frd);
    void slotUpdateRl(ushort numPKU, ushort frl);
    void slotUpdatePart(ushort numPKU, ushort part);
    void slotUpdateDev(ushort numPKU, uchar dev);
    void slotUpdateADC(ushort numPKU, ushort fsh, uchar adc);
    void slotUpdateADCV(ushort numPKU, ushort fsh, QVariant adc, uchar type);

signals:
    void signalChangeInfo(ushort nPKU, ushort nUnit, unitType nType);
    void signalChangeNum(ushort nPKU, ushort nUnit, unitType nType);
    void signalUpdateSceneState(QString uid, uchar state);

protected:
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;

private:
    QSet<quint32> &blinkSet(unitType type);
    // The plan symbol at a scene position, the topmost item when it is one.
    BaseItem *symbolAt(const QPointF &scenePos, QWidget *viewport) const;
    ZuvivPKU *heldConsole(quint16 key) const;
    int heldCount() const;
    // Recolours one unit, or every unit of the kind for unit 0.
    void updateUnits(quint16 key, quint16 unit, unitType type);
    QList<PlanConsole> planConsoles() const;
    // All three categories anew, for a plan whose consoles changed.
    void refreshSummary();
    void updateSceneState();
    void openMenu(quint16 key, quint16 unit, unitType type, quint8 variant, const QPoint &at);
    void refreshConsole(quint16 key);
    void showTick();
    void blinkTick();

    quint8 server = 0;
    QMap<quint16, PKUItem *> consoles;
    QSet<quint16> shownConsoles;
    int showTimerId = 0;
    int blinkTimerId = 0;
    bool blinkPhase = false;
    std::array<QSet<quint32>, 5> blinking;
    QSet<quint32> relaysSwitchedOn;
    quint8 sceneState = 0;
    quint8 partsState = 0;
    quint8 devicesState = 0;
    quint8 relaysState = 0;
    quint8 partsRank = 255;
    quint8 devicesRank = 255;
    quint8 relaysRank = 255;
    QPointer<QMenu> menu;

    int showInterval = 50;
    int blinkInterval = 500;
    // A picture that failed to read is tried again only once its file changed.
    bool backgroundFailed = false;
    qint64 failedSize = -1;
    QDateTime failedTime;
};
