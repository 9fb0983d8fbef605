#pragma once

// The plan manager as its owner builds it, for tests: two offscreen plan tab widgets, a real
// registry, the plan list model, server descriptions and configured servers; plan folders come
// from the plan fixture writer below the test's program folder.

#include "client/link/zuvivcalarms.h"
#include "client/link/zuvivcevents.h"
#include "client/link/zuvivcpku.h"
#include "client/models/bmplanname.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "tests/support/planwriter.h"

#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QTabWidget>

#include <memory>

struct GMapsRig
{
    GMapsRig()
    {
        events = std::make_unique<ZuvivCEvents>();
        alarms = std::make_unique<ZuvivCAlarms>();
        registry = std::make_unique<ZuvivCPKU>(events.get(), alarms.get());
        for (QTabWidget *tabs : {&first, &second}) {
            tabs->resize(640, 480);
            tabs->setMovable(true);
            tabs->setDocumentMode(true);
        }
        serverNames = {{1, QStringLiteral("Сервер1")}, {2, QStringLiteral("Сервер2")}};
        makePlans();
    }
    ~GMapsRig()
    {
        plans.reset();
        registry.reset();
        alarms.reset();
        events.reset();
    }

    // A new manager, wired as the main window wires it.
    void makePlans(const QSet<quint8> &configured = {1, 2})
    {
        plans.reset();
        plans = std::make_unique<GMaps>();
        plans->setRegistry(registry.get());
        plans->setTabWidgets(&first, &second);
        plans->setPlanNames(&names);
        plans->setServerNames(&serverNames);
        plans->setConfiguredServers(configured);
    }

    // Tab texts of a tab widget; with two levels "server/plan" for every plan tab.
    static QStringList tabTexts(QTabWidget *tabs)
    {
        QStringList out;
        for (int i = 0; i < tabs->count(); ++i) {
            auto *inner = qobject_cast<QTabWidget *>(tabs->widget(i));
            if (!inner) {
                out << tabs->tabText(i);
                continue;
            }
            for (int j = 0; j < inner->count(); ++j)
                out << tabs->tabText(i) + QLatin1Char('/') + inner->tabText(j);
        }
        return out;
    }

    // Draws the scene once, so that it reads its background picture.
    static void draw(bmScene *scene)
    {
        QImage image(64, 48, QImage::Format_ARGB32);
        QPainter painter(&image);
        scene->render(&painter, QRectF(0, 0, 64, 48), QRectF(0, 0, 64, 48));
    }

    std::unique_ptr<ZuvivCEvents> events;
    std::unique_ptr<ZuvivCAlarms> alarms;
    std::unique_ptr<ZuvivCPKU> registry;
    QTabWidget first;
    QTabWidget second;
    BmPlanName names;
    QMap<quint8, QString> serverNames;
    std::unique_ptr<GMaps> plans;
};
