/*
 * Brings the cached graphic plans into the plan tabs and keeps their order and zoom in the
 * window-state file. initClients calls setUpPlans on a newly made GMaps, after scanCache has
 * loaded the consoles: settings are handed over first, then the plans are loaded. writePlanOrder
 * runs at quit and writes the two groups of keys that setUpPlans reads at the next build. The
 * option handlers store a choice and pass it to the live plans, which are null between
 * deleteDataSide and the next build, hence the null tests.
 */
#include "client/mainwindow/mainwindow.h"

#include "client/app/clientconstants.h"
#include "client/app/clientdialogs.h"
#include "client/app/privatefiles.h"
#include "client/plans/bmscene.h"
#include "client/plans/gmaps.h"
#include "server/service/morvconstants.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QGraphicsView>
#include <QSettings>

namespace {

// The plan of a tab page: a view showing a plan scene, else null.
bmScene *sceneOf(QWidget *page)
{
    // qobject_cast accepts null and gives null, so a missing page or a page of another kind ends
    // as null without a test of its own.
    auto *view = qobject_cast<QGraphicsView *>(page);
    return view ? qobject_cast<bmScene *>(view->scene()) : nullptr;
}

} // namespace

// purge is false when the server list was damaged; consoles and plans of unlisted servers are
// dropped only when it is true.
void MainWindow::setUpPlans(bool purge)
{
    plans->setRegistry(registry);
    plans->setTabWidgets(ui->tabWidgetView, ui->tabWidgetViewAlarm);
    // The name list is a member that outlives each GMaps, so names from the previous build have to
    // go before the new one gets the pointer.
    planNames.clear();
    plans->setPlanNames(&planNames);
    plans->setServerNames(&serverDescriptions);
    plans->setOnlyTwoPlans(ui->onlyTwoPlans->isChecked());
    plans->setPlanDoubleClick(ui->cBoxPlanDouble->isChecked());
    plans->setDoubleTabs(ui->checkBoxDoubleTabs->isChecked());
    plans->setFireTest(ui->checkBoxFireTest->isChecked());

    const QDir cache(QStringLiteral("%1/%2").arg(programFolder(), pathCacheBase));
    // A plan folder is named S plus eleven more characters. The listing is unsorted, so plans
    // without a stored place come in whatever order the file system gives.
    const QStringList folders = cache.entryList(
        {QStringLiteral("S[0-9,A-F][0-9,A-F][0-9,A-F][0-9,A-F][0-9,A-F][0-9,A-F][0-9,A-F]"
                        "[0-9,A-F][0-9,A-F][0-9,A-F][0-9,A-F]")},
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Stored places come first, without plans whose folder is gone and without repeats; folders
    // not stored follow. Stored B, A, X with folders A, B, C gives B, A, C.
    QStringList order;
    const int stored = guiSettings->beginReadArray(guikeys::mapsEvents);
    for (int i = 0; i < stored; ++i) {
        guiSettings->setArrayIndex(i);
        const QString uid = guiSettings->value(guikeys::uidEntry).toString();
        if (folders.contains(uid) && !order.contains(uid))
            order.append(uid);
    }
    guiSettings->endArray();
    for (const QString &uid : folders)
        if (!order.contains(uid))
            order.append(uid);

    for (const QString &uid : std::as_const(order)) {
        const double scale =
            guiSettings->value(QStringLiteral("%1/%2").arg(guikeys::mapsScale, uid), 0.0)
                .toDouble();
        // The scale is 0.0 when no zoom was stored for this plan.
        plans->loadPlan(uid, scale);
        // A list that did not read leaves every plan as it is for the mended list.
        if (!purge)
            continue;
        // The high byte of a console key is its server: key 773 is 3 * 256 + 5, console 5 of
        // server 3. Its items leave the plan when server 3 is not in the list.
        bmScene *scene = plans->scene(uid);
        if (scene) {
            for (const quint16 key : scene->consoleKeys())
                if (!serverAddresses.contains(quint8(key >> 8)))
                    scene->removePKU(key);
        }
        // A plan that gave no scene or has no consoles left is dropped. With a missing or empty
        // server list that means every plan.
        if (!scene || scene->consoleKeys().isEmpty())
            plans->removePlan(uid);
    }
}

void MainWindow::writePlanOrder()
{
    // Clearing the array first keeps entries of a longer earlier list from staying behind the new
    // ones.
    guiSettings->remove(guikeys::mapsEvents);
    QStringList uids;
    if (plans) {
        QTabWidget *tabs = plans->firstTabWidget();
        // Pages that hold no plan scene are passed over, and a null tab widget collects nothing,
        // so the cast below needs no test.
        const auto collect = [&uids](QTabWidget *widget) {
            for (int i = 0; widget && i < widget->count(); ++i)
                if (bmScene *scene = sceneOf(widget->widget(i)))
                    uids.append(scene->uid);
        };
        if (plans->isSingleLevel()) {
            collect(tabs);
        } else {
            // With two levels the outer pages are tab widgets themselves and the plans sit one
            // level down; the order is outer tab by outer tab.
            for (int i = 0; tabs && i < tabs->count(); ++i)
                collect(qobject_cast<QTabWidget *>(tabs->widget(i)));
        }
    }
    guiSettings->beginWriteArray(guikeys::mapsEvents, int(uids.size()));
    for (int i = 0; i < uids.size(); ++i) {
        guiSettings->setArrayIndex(i);
        guiSettings->setValue(guikeys::uidEntry, uids.at(i));
    }
    guiSettings->endArray();

    // The whole group goes, so a plan that no longer exists leaves no zoom behind.
    guiSettings->remove(guikeys::mapsScale);
    if (!plans)
        return;
    const auto &scenes = plans->scenes();
    for (auto it = scenes.cbegin(); it != scenes.cend(); ++it) {
        // m11 is the horizontal scale factor of the view's transform. A plan without a view gets
        // no entry and starts with 0.0 next time.
        if (QGraphicsView *view = plans->firstView(it.key()))
            guiSettings->setValue(QStringLiteral("%1/%2").arg(guikeys::mapsScale, it.key()),
                                  view->transform().m11());
    }
}

void MainWindow::requestPlanADC()
{
    if (!plans)
        return;
    if (!ui->requestNotAllADC->isChecked()) {
        const auto &scenes = plans->scenes();
        for (auto it = scenes.cbegin(); it != scenes.cend(); ++it)
            if (bmScene *scene = it.value())
                scene->requestADC();
        return;
    }
    // Only the plan in view, and only while the window is.
    if (!isVisible())
        return;
    QWidget *page = ui->tabWidget->currentWidget();
    // On a page other than alarms or duty this stays null and nothing is requested.
    bmScene *scene = nullptr;
    if (page == ui->tabAlarms)
        scene = plans->currentScene(true);
    else if (page == ui->tabDuty)
        scene = plans->currentScene(false);
    if (scene)
        scene->requestADC();
}

void MainWindow::planNameChanged(const QModelIndex &current, const QModelIndex &previous)
{
    Q_UNUSED(previous);
    // An invalid index, as when the current row is cleared, is passed on as an empty uid.
    if (plans)
        plans->showPlan(current.isValid() ? planNames.uidAt(current.row()) : QString());
}

void MainWindow::on_onlyTwoPlans_clicked(bool checked)
{
    options->setValue(optionkeys::onlyTwoPlans, checked);
    if (plans)
        plans->setOnlyTwoPlans(checked);
}

void MainWindow::on_cBoxPlanDouble_clicked(bool checked)
{
    options->setValue(optionkeys::planDoubleClick, checked);
    if (plans)
        plans->setPlanDoubleClick(checked);
}

void MainWindow::on_checkBoxDoubleTabs_clicked(bool checked)
{
    options->setValue(optionkeys::planDoubleTabs, checked);
    if (plans)
        plans->setDoubleTabs(checked);
}

void MainWindow::on_checkBoxFireTest_clicked(bool checked)
{
    options->setValue(optionkeys::planMenuFireTest, checked);
    if (plans)
        plans->setFireTest(checked);
    // The notice comes after the option is stored and applied, and only when it is switched on.
    if (!checked)
        return;
    clientdialogs::showBox(
        QMessageBox::Information, this, QStringLiteral("Информация по опции"),
        QStringLiteral(
            "Данная опция включает дополнительные пункты меню \"Пожарное тестирование\" и "
            "\"Отмена пожарного тестирования\" для шлейфов и разделов на графическом плане. "
            "Меню появится только для пожарных шлейфов, тип шлейфов должен быть указан в "
            "конфигурации пульта. Если не выключить пожарное тестирование, то оно будет "
            "автоматически выключено через 60 минут. В этом режиме, при физическом нажатии на "
            "кнопку на извещателях, будет выдаваться событие \"Пожар\", а не \"Тест "
            "извещателя\"."));
}
