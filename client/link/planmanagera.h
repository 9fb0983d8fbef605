#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a server link uses of the plan manager (GMaps of client/plans, which builds on this
// library and so cannot be named here): the server's plan lists, the cached files' digests and
// the updates once a file has arrived. Plans are named by their cache folder (uid).
class PlanManagerA
{
public:
    virtual ~PlanManagerA() = default;

    // A server's plan list from its digest answer; plans no server lists any more are removed
    // once every configured server has answered on its current connection.
    virtual void updatePlans(quint8 server, const QStringList &uids) = 0;
    // The server's connection dropped: its list no longer counts, the plans on screen stay.
    virtual void forgetPlanList(quint8 server) = 0;
    // Console keys on the loaded plan, ascending; empty when not loaded.
    virtual QList<quint16> planConsoles(const QString &uid) const = 0;
    // Takes a console off the loaded plan and deletes its plan file.
    virtual void removePlanConsole(const QString &uid, quint16 key) = 0;

    // MD4 digests of the cached files; empty when a file is missing or unreadable.
    virtual QByteArray nameDigest(const QString &uid) const = 0;
    virtual QByteArray hashPlanImage(const QString &uid, bool useCache) = 0;
    virtual QByteArray planFileDigest(const QString &uid, quint8 server, quint8 console) const = 0;
    // The cache path of one console's plan file on the plan.
    virtual QString planFilePath(const QString &uid, quint8 server, quint8 console) const = 0;

    // A requested file has arrived whole.
    virtual void updatePlanName(const QString &uid) = 0;
    virtual void updatePlanImage(const QString &uid) = 0;
    virtual void updatePlanPKU(const QString &uid, quint16 key) = 0;
};
