#pragma once

#include "client/link/planmanagera.h"
#include "client/plans/bmscene.h"
#include "client/plans/unittype.h"

#include <QByteArray>
#include <QGraphicsView>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTabWidget>

class BmPlanName;
class ZuvivCPKU;

// MD4 of a plan's "name.txt" and of one console's plan file in the cache; empty when the file
// is missing or unreadable (an existing empty file has the 16-byte digest of no bytes).
QByteArray hashPlanName(const QString &uid);
QByteArray hashPlanPKU(const QString &uid, quint8 server, quint8 console);
// MD4 of a whole file, empty when it does not open.
QByteArray fileDigest(const QString &path);

// The plan manager: each plan folder of the cache ("Cache/Base/<uid>") becomes one plan scene
// shown in two views, one on each of the owner's plan tab widgets (duty and alarm pages), with
// one level of tabs (a tab per plan) or two (a tab per server holding a tab per plan). It finds
// units on the plans, relays the scenes' pick signals, holds the plan modes and carries the
// plan side of the synchronisation with the servers. GUI thread only.
//
// The owner builds it, then gives it the registry, both tab widgets, the plan list model, its
// server descriptions and the configured servers, applies the modes and loads the cached plans.
class GMaps : public QObject, public PlanManagerA
{
    Q_OBJECT

public:
    explicit GMaps(QObject *parent = nullptr);
    // Takes every plan tab off both tab widgets and deletes every view, server tab and scene it
    // made, in both layouts.
    ~GMaps() override;

    void setRegistry(ZuvivCPKU *registry);
    void setTabWidgets(QTabWidget *first, QTabWidget *second);
    void setPlanNames(BmPlanName *model);
    // Server number -> description, the owner's map (not owned; may be null).
    void setServerNames(const QMap<quint8, QString> *names);
    void setConfiguredServers(const QSet<quint8> &servers);

    // Loads the plan of a cache folder and gives it its tabs; nothing when it is loaded or 255
    // plans are. A scale of 0 leaves the views unscaled.
    void loadPlan(const QString &uid, double scale);
    // Puts a loaded plan's two views into the tabs (with two levels: under the plan's server;
    // none while the plan has no console). A view already held moves to the end.
    void addPlanTab(const QString &uid);
    // Unloads a plan and deletes its known files, and its folder when that is then empty.
    void removePlan(const QString &uid);
    // Makes the plan's tabs current on both tab widgets; with a point, centres both views on it.
    void showPlan(const QString &uid, const QPoint *point = nullptr);
    // Shows the first plan (in uid order) holding the unit and marks it; false when none does.
    bool showObject(quint16 key, quint16 unit, unitType type);
    void stopShowObject();

    void setOnlyTwoPlans(bool on);
    void setDoubleTabs(bool on);
    void setPlanDoubleClick(bool on);
    void setFireTest(bool on);

    bool isOnlyTwoPlans() const { return onlyTwoPlans; }
    bool isSingleLevel() const { return singleLevel; }
    bool isDoubleClick() const { return doubleClick; }
    bool isFireTest() const { return fireTest; }

    // Read access for the owner: its once-a-second analog request and the stored plan order.
    const QMap<QString, QPointer<bmScene>> &scenes() const { return sceneMap; }
    bmScene *scene(const QString &uid) const;
    QTabWidget *firstTabWidget() const { return tabFirst; }
    QTabWidget *secondTabWidget() const { return tabSecond; }
    QGraphicsView *firstView(const QString &uid) const;
    QGraphicsView *secondView(const QString &uid) const;
    // The server tab of a server on the first (second false) or second tab widget; null when
    // there is none.
    QTabWidget *serverTab(bool second, quint8 server) const;
    // The plan on show on a tab widget: its current tab, with two levels the current tab of its
    // current server tab. Null when none.
    bmScene *currentScene(bool second) const;
    // Uids of the plans whose background the only-two-plans mode keeps, oldest first.
    QStringList shownPlans() const { return shown; }
    // Server lists received on the current connections.
    QMap<quint8, QStringList> planLists() const { return lists; }

    // PlanManagerA.
    void updatePlans(quint8 server, const QStringList &uids) override;
    void forgetPlanList(quint8 server) override;
    QList<quint16> planConsoles(const QString &uid) const override;
    void removePlanConsole(const QString &uid, quint16 key) override;
    QByteArray nameDigest(const QString &uid) const override { return hashPlanName(uid); }
    QByteArray hashPlanImage(const QString &uid, bool useCache) override;
    QByteArray planFileDigest(const QString &uid, quint8 server, quint8 console) const override
    {
        return hashPlanPKU(uid, server, console);
    }
    QString planFilePath(const QString &uid, quint8 server, quint8 console) const override;
    void updatePlanName(const QString &uid) override;
    void updatePlanImage(const QString &uid) override;
    void updatePlanPKU(const QString &uid, quint16 key) override;

public slots:
    // Only-two-plans mode: a plan shown for the first time keeps its background, the plan
    // shown before the last two drops it.
    void slotTabChanged(int index);

signals:
    void signalChangeInfo(ushort nPKU, ushort nUnit, unitType nType);
    void signalChangeNum(ushort nPKU, ushort nUnit, unitType nType);

private:
    using ServerTabs = QMap<quint8, QPointer<QTabWidget>>;
    using Views = QMap<QString, QPointer<QGraphicsView>>;

    // The tab widget a view is a page of (the main one with one level, else its server's) and
    // the page's index; no widget when the view is no page.
    struct ViewPlace
    {
        QTabWidget *tabs = nullptr;
        int index = -1;
    };
    ViewPlace placeOf(QTabWidget *main, const ServerTabs &serverTabs, QGraphicsView *view) const;
    void addViewTab(QTabWidget *main, ServerTabs &serverTabs, QGraphicsView *view, quint8 server,
                    const QString &title);
    void removeViewTab(QTabWidget *main, ServerTabs &serverTabs, QGraphicsView *view);
    void showView(QTabWidget *main, const ServerTabs &serverTabs, QGraphicsView *view);
    void renameViewTab(QTabWidget *main, const ServerTabs &serverTabs, QGraphicsView *view,
                       const QString &title);
    void watchTabs(bool on);
    // The scene's flags follow the manager's.
    void applyFlags(bmScene *scene) const;

    QPointer<ZuvivCPKU> registry;
    QPointer<QTabWidget> tabFirst;
    QPointer<QTabWidget> tabSecond;
    QPointer<BmPlanName> planNames;
    const QMap<quint8, QString> *serverNames = nullptr;
    QMap<QString, QByteArray> imageDigests;
    QSet<quint8> configuredServers;
    ServerTabs serverTabsFirst;
    ServerTabs serverTabsSecond;
    Views viewsFirst;
    Views viewsSecond;
    QMap<QString, QPointer<bmScene>> sceneMap;
    QMap<quint8, QStringList> lists;
    QStringList shown;
    bool onlyTwoPlans = false;
    bool doubleClick = false;
    bool fireTest = false;
    bool singleLevel = true;
};
