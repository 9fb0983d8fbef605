// The main window's editing of keys, groups, levels and key holder details: the key and group
// panels, the date picker, the level table, photos, the detail fields and the search.
#include "keytool/app/datakeys.h"
#include "keytool/app/keycode.h"
#include "keytool/app/keytoolconstants.h"
#include "keytool/app/mainwindow.h"
#include "server/service/morvconstants.h"
#include "ui_mainwindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QSaveFile>
#include <QSettings>

#include <utility>

namespace {

// Texts of the key panel's labels: a dash stands for a value the controller does not hold, an
// unlocked key or a key without a period.
const QString yes = QStringLiteral("Да");
const QString dash = QStringLiteral("-");
const QString refusal = QStringLiteral("Запрет");
const QString dateFormat = QStringLiteral("dd.MM.yyyy");
// The key text a new row gets until the operator types the real code. on_btnAddKey_clicked looks
// for it first, so pressing the button again reopens the waiting row instead of adding a second
// one.
const QByteArray placeholderKey("0000000000000000");
constexpr int photoWidth = 1920;
constexpr int photoHeight = 1080;

// Returns a copy of the palette with the three background roles replaced. Labels, edit fields and
// boxes draw their background with different roles, so setting all three lets changeKey mark any
// of them with the same call.
QPalette coloured(const QPalette &base, Qt::GlobalColor colour)
{
    QPalette palette = base;
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, colour);
    return palette;
}

// Kind code of a type byte (bits 0-2) to the item of the kind box; -1 for another code.
int kindItem(quint8 type)
{
    // The mask drops the other bits of the byte, among them 0x20, the lock flag. For 0x23 the kind
    // code is 3, which is item 1, and the lock is handled apart from it.
    switch (type & 0x07) {
    case 0:
        return 0;
    case 3:
        return 1;
    case 4:
        return 2;
    case 5:
        return 3;
    default:
        return -1;
    }
}

// The way back from kindItem: the item of a kind box to its code, so item 2 gives 4. A box without
// a selection reports -1, which like any item beyond 3 gives code 0.
quint8 kindCode(int item)
{
    static constexpr quint8 codes[] = {0, 3, 4, 5};
    return item >= 0 && item < 4 ? codes[item] : 0;
}

// The texts stand in the item order of kindItem, so both must change together. A code without an
// item is shown as its number: 6 becomes "(6)?".
QString kindText(quint8 type)
{
    static const QString texts[] = {QStringLiteral("Основной"), QStringLiteral("Мастер"),
                                    QStringLiteral("Открывающий"), QStringLiteral("Закрывающий")};
    const int item = kindItem(type);
    return item >= 0 ? texts[item] : QStringLiteral("(%1)?").arg(type & 0x07);
}

// The level a level box's text names: the first word as an unsigned 16-bit number, low 8 bits.
bool levelOfText(const QString &text, quint8 *level)
{
    // "12 (Office)" gives 12, and 300 gives 44, its low 8 bits. Blank text, a word or a number
    // above 65535 fails: the function returns false and leaves *level as it was. The change
    // buttons take false as the order to remove the entries to program.
    const QString first = text.simplified().split(QLatin1Char(' ')).value(0);
    bool ok = false;
    const ushort number = first.toUShort(&ok, 10);
    if (ok)
        *level = quint8(number & 0xff);
    return ok;
}

// The level table changes inside a reset it has no public call for.
struct ModelReset : QAbstractTableModel
{
    // Naming the protected method through ModelReset is what makes it accessible here. The
    // resulting member pointer has the base class type, so it can be called on any item model.
    // Each begin needs its end, or the views stay in the middle of a reset.
    static void begin(QAbstractItemModel *model) { (model->*(&ModelReset::beginResetModel))(); }
    static void end(QAbstractItemModel *model) { (model->*(&ModelReset::endResetModel))(); }
};

// Moves forward to the first entry not below the key, or to the end. It cannot go back, so a
// series of calls with one iterator needs ascending keys; a smaller key after a larger one would
// be missed.
template<typename Map>
typename Map::iterator advanceTo(Map &map, typename Map::iterator it, const QByteArray &key)
{
    while (it != map.end() && it.key() < key)
        ++it;
    return it;
}

// Removes the key's entry if there is one and tells whether it did. Either way the iterator is
// left on the next entry, ready for the next larger key.
template<typename Map>
bool eraseAt(Map &map, typename Map::iterator &it, const QByteArray &key)
{
    it = advanceTo(map, it, key);
    if (it == map.end() || it.key() != key)
        return false;
    it = map.erase(it);
    return true;
}

// Expects the iterator where advanceTo left it for this same key. A present entry is overwritten;
// otherwise the iterator serves as the insertion hint, which spares the look-up, and moves to the
// new entry.
template<typename Map, typename Value>
void putAt(Map &map, typename Map::iterator &it, bool present, const QByteArray &key,
           const Value &value)
{
    if (present)
        it.value() = value;
    else
        it = map.insert(it, key, value);
}

// DataKeys::applyGroup for many keys at once: one walk through the controller's sorted maps
// instead of a look-up per key and map. Keys ascending and distinct. True when any changed.
bool applyGroupToKeys(DataKeys &d, const QList<QByteArray> &keys, const QString &group)
{
    // One iterator per map, because a key may have an entry in one map and none in another. They
    // stay valid through the walk as long as the maps are changed through these iterators.
    auto levels = d.levelByKey.begin();
    auto types = d.typeByKey.begin();
    auto froms = d.fromByKey.begin();
    auto tos = d.toByKey.begin();
    bool changed = false;
    const auto level = d.groupLevel.constFind(group);
    // The controller has no level for this group, so the members are not to be programmed there
    // either and lose their entries in all four maps.
    if (level == d.groupLevel.cend()) {
        for (const QByteArray &key : keys) {
            // The erasing call stands left of the ||, so that it still runs once changed is true.
            // The level map alone decides the result, since an entry there is what marks a key as
            // to be programmed.
            changed = eraseAt(d.levelByKey, levels, key) || changed;
            eraseAt(d.typeByKey, types, key);
            eraseAt(d.fromByKey, froms, key);
            eraseAt(d.toByKey, tos, key);
        }
        return changed;
    }
    const qint8 type = d.groupType.value(group, 0);
    const QDate from = d.groupFrom.value(group);
    const QDate to = d.groupTo.value(group);
    for (const QByteArray &key : keys) {
        levels = advanceTo(d.levelByKey, levels, key);
        types = advanceTo(d.typeByKey, types, key);
        froms = advanceTo(d.fromByKey, froms, key);
        tos = advanceTo(d.toByKey, tos, key);
        const bool hasLevel = levels != d.levelByKey.end() && levels.key() == key;
        const bool hasType = types != d.typeByKey.end() && types.key() == key;
        const bool hasFrom = froms != d.fromByKey.end() && froms.key() == key;
        const bool hasTo = tos != d.toByKey.end() && tos.key() == key;
        const QDate keyFrom = hasFrom ? froms.value() : QDate();
        const QDate keyTo = hasTo ? tos.value() : QDate();
        // Without a valid start date there is no period, so two such entries are equal whatever
        // their end dates are. Otherwise both dates must agree: the same start with another end
        // counts as a change.
        const bool datesEqual =
            (!keyFrom.isValid() && !from.isValid()) || (keyFrom == from && keyTo == to);
        // A key that already has the group's values is left alone. If this holds for all members,
        // the result stays false and the caller spares the controller its checkSync.
        if (hasLevel && levels.value() == *level && (hasType ? types.value() : 0) == type
            && datesEqual)
            continue;
        putAt(d.levelByKey, levels, hasLevel, key, *level);
        putAt(d.typeByKey, types, hasType, key, type);
        putAt(d.fromByKey, froms, hasFrom, key, from);
        putAt(d.toByKey, tos, hasTo, key, to);
        changed = true;
    }
    return changed;
}

} // namespace

QString MainWindow::photoPath(const QByteArray &key)
{
    if (!isKeyCodeText(QByteArrayView(key)))
        return {};
    return QStringLiteral("%1/%2/KEYS/%3.jpg")
        .arg(programFolder(), keytool::pathBase, QString::fromLatin1(key));
}

QImage MainWindow::fitPhoto(const QImage &image)
{
    // A smaller picture is returned as it is, not enlarged. For 4000 x 3000 the height is the
    // tighter limit (1080 / 3000 = 0.36), which gives 1440 x 1080.
    if (image.width() <= photoWidth && image.height() <= photoHeight)
        return image;
    return image.scaled(photoWidth, photoHeight, Qt::KeepAspectRatio, Qt::FastTransformation);
}

void MainWindow::showKeyPhoto(const QString &key)
{
    // The old picture goes before anything can return, so a key without a photo shows an empty
    // view and not the photo of the key before it. The scene owns its items and deletes them here.
    photoScene.clear();
    form->gViewKeyImg->resetTransform();
    const QString path = photoPath(key.toLatin1());
    if (path.isEmpty())
        return;
    QPixmap pixmap;
    if (!pixmap.load(path))
        return;
    QGraphicsPixmapItem *item = photoScene.addPixmap(pixmap);
    form->gViewKeyImg->fitInView(item->boundingRect(), Qt::KeepAspectRatio);
}

void MainWindow::showLevel(QComboBox *box, quint8 level) const
{
    // Item 0 of the box stands for "no level", so the levels start at item 1: with numbers 1, 5, 9
    // the level 5 has position 1 and becomes item 2.
    const qsizetype position = levelModel.numbers.indexOf(char(level));
    if (position >= 0) {
        box->setCurrentIndex(int(position) + 1);
    } else {
        // The index goes first, because setting it to -1 empties the edit text. The change of
        // index also disables the kind, lock and period boxes through the box's handler, so
        // callers enable those after this call.
        box->setCurrentIndex(-1);
        box->setEditText(QString::number(level));
    }
}

QModelIndex MainWindow::keyViewIndex(const QByteArray &key, int column) const
{
    const qsizetype row = keyModel.keys.indexOf(key);
    if (row < 0)
        return {};
    return keyProxy.mapFromSource(keyModel.index(int(row), column));
}

// Makes the cell the current one and the whole selection. For an invalid index the selection is
// emptied, so that the buttons working on selected cells do not act on a key that was selected
// earlier.
void MainWindow::selectKeyCell(const QModelIndex &viewIndex)
{
    QItemSelectionModel *selection = form->tViewKey->selectionModel();
    selection->setCurrentIndex(viewIndex, QItemSelectionModel::ClearAndSelect);
    if (!viewIndex.isValid())
        selection->clearSelection();
}

// ----- keys -----

void MainWindow::changeKey(QModelIndex index, QModelIndex)
{
    // Fills the key panel for one cell: the labels show what the controller holds, the fields what
    // is to be programmed, and colours mark where the two differ. The marks of the previous cell
    // are taken off first, so that no early return leaves them behind.
    const QPalette plain = palette();
    QWidget *const marked[] = {form->labelLevel, form->labelKeyType, form->labelLocked,
                               form->labelDate1, form->labelDate2,   form->cBoxLevel,
                               form->cBoxLocked, form->cBoxKeyType,  form->cBoxDate,
                               form->dateEdit1,  form->dateEdit2};
    for (QWidget *widget : marked)
        widget->setPalette(plain);

    if (!index.isValid()) {
        form->groupBoxKey->setEnabled(false);
        form->lineEditNote->clear();
        return;
    }
    const QModelIndex source = keyProxy.mapToSource(index);
    const QByteArray k = keyModel.keys.value(source.row());
    form->lineEditPosition->setText(keyModel.positionByKey.value(k));
    form->lineEditSubdivision->setText(keyModel.departmentByKey.value(k));
    form->lineEditNote->setText(keyModel.noteByKey.value(k));
    showKeyPhoto(QString::fromLatin1(k));

    // The first five columns belong to the key itself; from column 5 on there is one per
    // controller. Source column 7 is addresses[2]. The view's index has to be mapped to the source
    // first, because the proxy may have sorted the rows.
    const int column = source.column() - 5;
    DataKeys *d = column >= 0 && column < keyModel.addresses.size()
                      ? dataKeys.value(quint8(keyModel.addresses.at(column)))
                      : nullptr;
    // The cell belongs to no controller. Holder details and photo are already shown at this point,
    // since they depend on the key alone; just the controller part of the panel is switched off.
    if (!d || k.isEmpty()) {
        form->groupBoxKey->setEnabled(false);
        return;
    }
    form->groupBoxKey->setEnabled(true);
    form->cBoxLevel->setEnabled(true);
    form->btnChangeKey->setEnabled(true);

    const bool inDevice = d->devActive.contains(k);
    quint8 devLevel = 0;
    quint8 devType = 0;
    QDate devFrom;
    QDate devTo;
    if (inDevice) {
        // The controller's lists run parallel: the key's position in devTexts is its position in
        // levels, types and dates too. The value() calls give 0 or an invalid date where a list
        // has no such position.
        const qsizetype i = d->devTexts.indexOf(k);
        devLevel = quint8(d->devLevels.value(i, 0));
        devType = quint8(d->devTypes.value(i, 0));
        devFrom = d->devFrom.value(i);
        devTo = d->devTo.value(i);
    }

    QLabel *const labels[] = {form->labelLevel, form->labelLocked, form->labelKeyType,
                              form->labelDate1, form->labelDate2};
    for (QLabel *label : labels)
        label->setEnabled(inDevice);
    if (inDevice) {
        form->labelLevel->setText(levelModel.levels.contains(devLevel)
                                      ? QStringLiteral("%1 (%2)").arg(devLevel).arg(
                                            levelModel.levels.value(devLevel))
                                      : QString::number(devLevel));
        form->labelLocked->setText(devType & 0x20 ? yes : dash);
        form->labelKeyType->setText(kindText(devType));
        // The start date decides for both labels: without a valid one the key has no period, and
        // the end date is shown as a dash as well.
        form->labelDate1->setText(devFrom.isValid() ? devFrom.toString(dateFormat) : dash);
        form->labelDate2->setText(devFrom.isValid() ? devTo.toString(dateFormat) : dash);
    } else {
        for (QLabel *label : labels)
            label->setText(dash);
    }

    // The fields take the controller's values first. For a key not yet to be programmed, kind and
    // lock keep them while disabled, so an operator who then picks a level starts from what the
    // controller holds.
    form->cBoxLocked->setChecked(devType & 0x20);
    form->cBoxKeyType->setCurrentIndex(kindItem(devType));
    if (devFrom.isValid())
        form->dateEdit1->setDate(devFrom);
    if (devTo.isValid())
        form->dateEdit2->setDate(devTo);
    form->cBoxDate->setChecked(devFrom.isValid());

    const bool toProgram = d->levelByKey.contains(k);
    quint8 progLevel = devLevel;
    quint8 progType = devType;
    QDate progFrom = devFrom;
    QDate progTo = devTo;
    if (toProgram) {
        progLevel = quint8(d->levelByKey.value(k));
        progType = quint8(d->typeByKey.value(k, 0));
        progFrom = d->fromByKey.value(k);
        progTo = d->toByKey.value(k);
        showLevel(form->cBoxLevel, progLevel);
        form->cBoxLocked->setChecked(progType & 0x20);
        form->cBoxKeyType->setCurrentIndex(kindItem(progType));
        if (progFrom.isValid())
            form->dateEdit1->setDate(progFrom);
        if (progTo.isValid())
            form->dateEdit2->setDate(progTo);
        form->cBoxDate->setChecked(progFrom.isValid());
        // After the level: a level outside the level table leaves the box without an item.
        form->cBoxKeyType->setEnabled(true);
        form->cBoxLocked->setEnabled(true);
        form->cBoxDate->setEnabled(true);
    } else {
        form->cBoxLevel->setCurrentIndex(0);
        form->cBoxKeyType->setEnabled(false);
        form->cBoxLocked->setEnabled(false);
        form->cBoxDate->setChecked(false);
        form->cBoxDate->setEnabled(false);
    }
    // Called directly because a check box sends toggled only when its state changes. Without this
    // the date fields could keep the enabled state of an earlier cell.
    on_cBoxDate_toggled(form->cBoxDate->isChecked());

    const QPalette yellow = coloured(plain, Qt::yellow);
    const QPalette red = coloured(plain, Qt::red);
    // The level is marked when the key exists on one side only, or on both with different levels:
    // 5 in the controller and 7 to program is yellow. A key on neither side gets no mark.
    if ((!inDevice && toProgram) || (inDevice && (!toProgram || progLevel != devLevel))) {
        form->labelLevel->setPalette(yellow);
        form->cBoxLevel->setPalette(yellow);
    }
    if (inDevice && toProgram) {
        if ((devType & 0x07) != (progType & 0x07)) {
            form->labelKeyType->setPalette(yellow);
            form->cBoxKeyType->setPalette(yellow);
        }
        if ((devType & 0x20) != (progType & 0x20)) {
            form->labelLocked->setPalette(yellow);
            form->cBoxLocked->setPalette(yellow);
        }
        // With a period on both sides each end is compared on its own. With one on the
        // controller's side only, the period box is marked, as the date fields are disabled then;
        // with one to program only, the date fields are marked.
        if (devFrom.isValid() && progFrom.isValid()) {
            if (devFrom != progFrom) {
                form->labelDate1->setPalette(yellow);
                form->dateEdit1->setPalette(yellow);
            }
            if (devTo != progTo) {
                form->labelDate2->setPalette(yellow);
                form->dateEdit2->setPalette(yellow);
            }
        } else if (devFrom.isValid()) {
            for (QWidget *widget : std::initializer_list<QWidget *>{
                     form->labelDate1, form->labelDate2, form->cBoxDate})
                widget->setPalette(yellow);
        } else if (progFrom.isValid()) {
            for (QWidget *widget : std::initializer_list<QWidget *>{
                     form->labelDate1, form->labelDate2, form->dateEdit1, form->dateEdit2})
                widget->setPalette(yellow);
        }
    }
    // Red comes last because it has to win over yellow: an expired end date or a locked key shows
    // red even where the two sides also differ.
    if (d->devKeyExpired(k))
        form->labelDate2->setPalette(red);
    if (d->progKeyExpired(k))
        form->dateEdit2->setPalette(red);
    if (form->cBoxLocked->isChecked())
        form->cBoxLocked->setPalette(red);
}

void MainWindow::on_cBoxLevel_currentIndexChanged(int index)
{
    // Item 0 is "no level", and -1 means a text outside the level table. Neither offers kind, lock
    // or period from here; changeKey enables them itself for a stored level that has no item.
    for (QWidget *widget : std::initializer_list<QWidget *>{form->cBoxKeyType, form->cBoxLocked,
                                                            form->cBoxDate})
        widget->setEnabled(index > 0);
}

void MainWindow::on_cBoxDate_toggled(bool checked)
{
    for (QWidget *widget : std::initializer_list<QWidget *>{form->dateEdit1, form->dateEdit2,
                                                            form->tBtnDate1, form->tBtnDate2})
        widget->setEnabled(checked);
}

void MainWindow::on_btnChangeKey_clicked()
{
    // The panel is read once, before any model is updated, because changeKey at the end fills
    // these same fields again. The values then go to every selected controller cell.
    quint8 level = 0;
    const bool valid = levelOfText(form->cBoxLevel->currentText(), &level);
    const int kind = form->cBoxKeyType->currentIndex();
    const bool blocked = form->cBoxLocked->isChecked();
    const bool period = form->cBoxDate->isChecked();
    const QDate from = form->dateEdit1->date();
    const QDate to = form->dateEdit2->date();

    const QModelIndexList selected = form->tViewKey->selectionModel()->selectedIndexes();
    QSet<DataKeys *> changed;
    for (const QModelIndex &viewIndex : selected) {
        const QModelIndex source = keyProxy.mapToSource(viewIndex);
        if (!source.isValid())
            continue;
        const int column = source.column() - 5;
        if (column < 0 || column >= keyModel.addresses.size())
            continue;
        DataKeys *d = dataKeys.value(quint8(keyModel.addresses.at(column)));
        const QByteArray k = keyModel.keys.value(source.row());
        if (!d || k.isEmpty())
            continue;
        // A text without a level number means the key is not to be programmed on this controller.
        // Its entries leave all four maps together; what the controller already holds is not
        // touched.
        if (valid) {
            d->setKey(k, level, kind, blocked, period, from, to);
        } else {
            d->levelByKey.remove(k);
            d->typeByKey.remove(k);
            d->fromByKey.remove(k);
            d->toByKey.remove(k);
        }
        // A key with values of its own leaves its group. Otherwise the next change of that group
        // would overwrite them through applyGroupToKeys.
        keyModel.groupByKey.remove(k);
        changed.insert(d);
    }
    if (changed.isEmpty())
        return;
    // One check per controller after all its keys are changed, not one per cell: 200 selected keys
    // on two controllers need two calls.
    for (DataKeys *d : std::as_const(changed))
        d->checkSync();
    devModel.update();
    if (valid) {
        // Setting values adds no row, so the light update is enough, and the panel is filled again
        // from the last selected cell. Removing entries can take away the row of a key without a
        // holder record, hence the full update and the closed panel in the other branch.
        keyModel.update2();
        const QModelIndexList now = form->tViewKey->selectionModel()->selectedIndexes();
        changeKey(now.isEmpty() ? QModelIndex() : now.last(), {});
    } else {
        keyModel.update();
        changeKey({}, {});
    }
    setKeyFileButtonsEnabled(true);
}

void MainWindow::openCalendar(quint8 target, QDate date)
{
    // The target is set before the date, since setSelectedDate can itself report a new selection.
    // slotDateChanged then writes to the field just opened and not to the one edited before.
    // Targets 1 and 2 are the key's start and end, 3 and 4 the group's.
    calendarTarget = target;
    calendar.setSelectedDate(date);
    calendar.show();
    calendar.raise();
}

void MainWindow::on_tBtnDate1_clicked()
{
    openCalendar(1, form->dateEdit1->date());
}

void MainWindow::on_tBtnDate2_clicked()
{
    // An end date in the past is of little use as a starting point, so the calendar opens at today
    // then; a later end date is kept.
    openCalendar(2, std::max(form->dateEdit2->date(), QDate::currentDate()));
}

void MainWindow::slotDateChanged()
{
    const QDate date = calendar.selectedDate();
    switch (calendarTarget) {
    case 1:
        form->dateEdit1->setDate(date);
        break;
    case 2:
        form->dateEdit2->setDate(date);
        break;
    case 3:
        form->dateGEdit1->setDate(date);
        break;
    case 4:
        form->dateGEdit2->setDate(date);
        break;
    default:
        break;
    }
}

void MainWindow::on_btnAddKey_clicked()
{
    // The holder's name is what gives the new key a record in the key model, so it is inserted
    // before the update. If the waiting row already exists, nothing is added and its code cell
    // (column 3) opens for editing.
    if (!keyModel.keys.contains(placeholderKey)) {
        keyModel.nameByKey.insert(placeholderKey, QStringLiteral("Ф.И.О."));
        keyModel.update();
    }
    const QModelIndex viewIndex = keyViewIndex(placeholderKey, 3);
    form->tViewKey->setCurrentIndex(viewIndex);
    if (viewIndex.isValid())
        form->tViewKey->edit(viewIndex);
    setKeyFileButtonsEnabled(true);
}

void MainWindow::on_btnRmKey_clicked()
{
    // The selection lists cells, so a fully selected row appears once per column; the set reduces
    // it to one key. All keys are gathered before anything changes, because view indexes do not
    // outlast the model updates.
    QSet<QByteArray> removed;
    for (const QModelIndex &viewIndex : form->tViewKey->selectionModel()->selectedIndexes()) {
        const QByteArray k = keyModel.keys.value(keyProxy.mapToSource(viewIndex).row());
        if (!k.isEmpty())
            removed.insert(k);
    }
    if (removed.isEmpty())
        return;
    for (const QByteArray &k : std::as_const(removed)) {
        keyModel.nameByKey.remove(k);
        keyModel.groupByKey.remove(k);
    }
    // The key leaves the entries to program of all controllers, not just those whose columns were
    // selected. The lists of what each controller holds stay as they are, so checkSync compares
    // against them anew.
    for (DataKeys *d : std::as_const(dataKeys)) {
        for (const QByteArray &k : std::as_const(removed)) {
            d->levelByKey.remove(k);
            d->typeByKey.remove(k);
            d->fromByKey.remove(k);
            d->toByKey.remove(k);
        }
        d->checkSync();
    }
    keyModel.update();
    devModel.update();
    removedPhotoKeys.unite(removed);
    setKeyFileButtonsEnabled(true);
}

void MainWindow::slotChangeKey(uchar col)
{
    setKeyFileButtonsEnabled(true);
    // The change comes from inside the model's setData, often while the view commits an
    // editor: re-sorting the proxy there leaves the view holding indexes of the old layout.
    // Done on the next turn instead, once for all changes of this one.
    changedKeyColumns.insert(col);
    // When a turn is already posted, this change is done: its column is in the set, and the
    // waiting call will see it. Changing 50 cells in one go thus sorts once.
    if (std::exchange(keyChangePosted, true))
        return;
    // The window is the context object, so the queued call is dropped if the window is destroyed
    // before it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const int sortColumn = keyProxy.sortColumn();
            const bool sorted = sortColumn >= 0 && (changedKeyColumns.contains(uchar(sortColumn)) ||
                                                    changedKeyColumns.contains(allKeyColumns));
            // Set and flag are reset before the sorting, so a change reported while this call runs
            // posts a turn of its own instead of being lost.
            changedKeyColumns.clear();
            keyChangePosted = false;
            if (sorted) {
                const Qt::SortOrder order = keyProxy.sortOrder();
                // The proxy skips a sort by the column and order it already has. Going through -1,
                // its unsorted state, forces the new one.
                keyProxy.sort(-1, order);
                keyProxy.sort(sortColumn, order);
            }
            const QPersistentModelIndex current = form->tViewKey->currentIndex();
            // Leaving the current cell and returning makes the view report a change although the
            // cell is the same, so whatever follows the current cell is refreshed. The index is
            // persistent to keep pointing at the cell in between.
            form->tViewKey->setCurrentIndex(QModelIndex());
            form->tViewKey->setCurrentIndex(current);
        },
        Qt::QueuedConnection);
}

void MainWindow::slotRenameKey(QByteArray key1, QByteArray key2)
{
    const QString from = photoPath(key1);
    const QString to = photoPath(key2);
    // QFile::copy refuses an existing target: a photo of the new code stays.
    if (!from.isEmpty() && !to.isEmpty())
        QFile::copy(from, to);
    selectKeyCell(keyViewIndex(key2, 3));
    setKeyFileButtonsEnabled(true);
}

void MainWindow::on_btnKeySave_clicked()
{
    saveKeyHolders();
}

void MainWindow::on_btnKeyLoad_clicked()
{
    setKeyFileButtonsEnabled(false);
    removedPhotoKeys.clear();
    keyModel.loadKeys();
    devModel.update();
}

// ----- groups -----

void MainWindow::changeGroup(QModelIndex index, QModelIndex)
{
    if (!index.isValid()) {
        form->gBoxFroup->setEnabled(false);
        return;
    }
    const QModelIndex source = groupProxy.mapToSource(index);
    const QString g = groupModel.groups.value(source.row());
    // Column 0 holds the group's name and the controllers follow from column 1, unlike the key
    // table with its five leading columns: source column 3 is addresses[2].
    const int column = source.column() - 1;
    DataKeys *d = column >= 0 && column < groupModel.addresses.size()
                      ? dataKeys.value(quint8(groupModel.addresses.at(column)))
                      : nullptr;
    if (!d) {
        form->gBoxFroup->setEnabled(false);
        return;
    }
    form->gBoxFroup->setEnabled(true);
    if (d->groupLevel.contains(g)) {
        const quint8 type = quint8(d->groupType.value(g, 0));
        const QDate from = d->groupFrom.value(g);
        const QDate to = d->groupTo.value(g);
        // The level goes first: a level without an item in the box disables kind, lock and period
        // through the box's handler. They are enabled again at the end of this branch.
        showLevel(form->cBoxGLevel, quint8(d->groupLevel.value(g)));
        form->cBoxGLocked->setChecked(type & 0x20);
        form->cBoxGType->setCurrentIndex(kindItem(type));
        if (from.isValid())
            form->dateGEdit1->setDate(from);
        if (to.isValid())
            form->dateGEdit2->setDate(to);
        form->cBoxGDate->setChecked(from.isValid());
        // A direct call, as setChecked sends no signal when the box already had this state.
        on_cBoxGDate_toggled(from.isValid());
        for (QWidget *widget : std::initializer_list<QWidget *>{
                 form->cBoxGType, form->cBoxGLocked, form->cBoxGDate})
            widget->setEnabled(true);
    } else {
        form->cBoxGLevel->setCurrentIndex(0);
        form->cBoxGLocked->setChecked(false);
        form->cBoxGDate->setChecked(false);
        on_cBoxGDate_toggled(false);
        for (QWidget *widget : std::initializer_list<QWidget *>{
                 form->cBoxGType, form->cBoxGLocked, form->cBoxGDate})
            widget->setEnabled(false);
    }
}

void MainWindow::on_cBoxGLevel_currentIndexChanged(int index)
{
    for (QWidget *widget : std::initializer_list<QWidget *>{form->cBoxGType, form->cBoxGLocked,
                                                            form->cBoxGDate})
        widget->setEnabled(index > 0);
}

void MainWindow::on_cBoxGDate_toggled(bool checked)
{
    for (QWidget *widget : std::initializer_list<QWidget *>{form->dateGEdit1, form->dateGEdit2,
                                                            form->tBtnGDate1, form->tBtnGDate2})
        widget->setEnabled(checked);
}

void MainWindow::on_tBtnGDate1_clicked()
{
    openCalendar(3, form->dateGEdit1->date());
}

void MainWindow::on_tBtnGDate2_clicked()
{
    openCalendar(4, std::max(form->dateGEdit2->date(), QDate::currentDate()));
}

void MainWindow::on_btnChangeGroup_clicked()
{
    quint8 level = 0;
    const bool valid = levelOfText(form->cBoxGLevel->currentText(), &level);
    // The type byte as kindItem and the panels read it: lock flag 0x20 plus the kind code. Locked
    // with item 2 gives 0x20 + 4 = 0x24.
    const quint8 type = quint8((form->cBoxGLocked->isChecked() ? 0x20 : 0)
                               + kindCode(form->cBoxGType->currentIndex()));
    const bool period = form->cBoxGDate->isChecked();
    // Without a period both dates are stored invalid, whatever the disabled fields show.
    // changeGroup and applyGroupToKeys recognise "no period" by the invalid start date.
    const QDate from = period ? form->dateGEdit1->date() : QDate();
    const QDate to = period ? form->dateGEdit2->date() : QDate();

    QSet<DataKeys *> controllers;
    QSet<QString> names;
    for (const QModelIndex &viewIndex : form->tViewGroup->selectionModel()->selectedIndexes()) {
        const QModelIndex source = groupProxy.mapToSource(viewIndex);
        if (!source.isValid())
            continue;
        const int column = source.column() - 1;
        if (column < 0 || column >= groupModel.addresses.size())
            continue;
        DataKeys *d = dataKeys.value(quint8(groupModel.addresses.at(column)));
        const QString g = groupModel.groups.value(source.row());
        if (!d || g.isEmpty())
            continue;
        if (valid) {
            // The maps hold signed bytes: level 200 is stored as -56 and becomes 200 again through
            // the quint8 cast in changeGroup. Reading it without that cast would give a negative
            // level.
            d->groupLevel[g] = qint8(level);
            d->groupType[g] = qint8(type);
            d->groupFrom[g] = from;
            d->groupTo[g] = to;
        } else {
            d->groupLevel.remove(g);
            d->groupType.remove(g);
            d->groupFrom.remove(g);
            d->groupTo.remove(g);
        }
        controllers.insert(d);
        names.insert(g);
    }
    if (controllers.isEmpty())
        return;

    // The members of each changed group, in ascending key order like the maps to program.
    QHash<QString, QList<QByteArray>> members;
    // A key's row can come or go with its entries to program only when it has no holder record.
    bool rowsMayChange = false;
    for (auto it = keyModel.groupByKey.cbegin(); it != keyModel.groupByKey.cend(); ++it) {
        if (it.key().isEmpty() || !names.contains(it.value()))
            continue;
        // groupByKey is walked in key order, so each list comes out ascending and without
        // duplicates. applyGroupToKeys depends on that, because its iterators only move forward.
        members[it.value()].append(it.key());
        if (!keyModel.nameByKey.contains(it.key()))
            rowsMayChange = true;
    }
    QSet<DataKeys *> touched;
    // Every changed controller is paired with every changed group. With group A selected on one
    // controller and B on another, A is also applied to the second one, using the values it has
    // there; members that already match cause no change.
    for (DataKeys *d : std::as_const(controllers)) {
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            if (applyGroupToKeys(*d, it.value(), it.key()))
                touched.insert(d);
        }
    }
    for (DataKeys *d : std::as_const(touched))
        d->checkSync();
    if (!touched.isEmpty())
        devModel.update();
    groupModel.update2();
    // The full update rebuilds the rows, which is needed only if a member could appear or vanish.
    // With a holder record for every member the light update will do.
    if (rowsMayChange)
        keyModel.update();
    else
        keyModel.update2();
    form->btnGroupSave->setEnabled(true);
    form->btnGroupLoad->setEnabled(true);
    setKeyFileButtonsEnabled(true);
}

void MainWindow::on_btnAddGroup_clicked()
{
    // The number comes from the count: with three groups the name is "Группа 4". If that name is
    // already taken, no group is added and the existing one is opened for editing.
    const QString name = QStringLiteral("Группа %1").arg(groupModel.groups.size() + 1);
    if (!groupModel.groups.contains(name)) {
        groupModel.groups.append(name);
        groupModel.update();
    }
    const qsizetype row = groupModel.groups.indexOf(name);
    const QModelIndex viewIndex =
        row < 0 ? QModelIndex() : groupProxy.mapFromSource(groupModel.index(int(row), 0));
    form->tViewGroup->setCurrentIndex(viewIndex);
    if (viewIndex.isValid())
        form->tViewGroup->edit(viewIndex);
    form->btnGroupSave->setEnabled(true);
    form->btnGroupLoad->setEnabled(true);
}

void MainWindow::on_btnRmGroup_clicked()
{
    // The names are taken before the list shrinks, since the selected rows would point at other
    // groups after the first removal.
    QSet<QString> names;
    for (const QModelIndex &viewIndex : form->tViewGroup->selectionModel()->selectedIndexes()) {
        const int row = groupProxy.mapToSource(viewIndex).row();
        if (row >= 0 && row < groupModel.groups.size())
            names.insert(groupModel.groups.at(row));
    }
    groupModel.groups.removeIf([&names](const QString &name) { return names.contains(name); });
    // The group's level, type and dates go on all controllers, whichever columns were selected.
    for (DataKeys *d : std::as_const(dataKeys)) {
        for (const QString &name : std::as_const(names)) {
            d->groupLevel.remove(name);
            d->groupType.remove(name);
            d->groupFrom.remove(name);
            d->groupTo.remove(name);
        }
    }
    groupModel.update();
    setKeyFileButtonsEnabled(true);
    form->btnGroupSave->setEnabled(true);
    form->btnGroupLoad->setEnabled(true);
}

void MainWindow::slotChangeGroup(uchar col)
{
    // An unsorted proxy reports column -1, which no uchar equals, so nothing is sorted then. As in
    // slotChangeKey, the detour through -1 forces a sort that the proxy would otherwise skip.
    if (groupProxy.sortColumn() == col) {
        const Qt::SortOrder order = groupProxy.sortOrder();
        groupProxy.sort(-1, order);
        groupProxy.sort(col, order);
    }
    // Read after the sorting, when a plain index already belongs to the new layout. Setting it
    // away and back makes the view report the cell as changed.
    const QModelIndex current = form->tViewGroup->currentIndex();
    form->tViewGroup->setCurrentIndex(QModelIndex());
    form->tViewGroup->setCurrentIndex(current);
    form->btnGroupSave->setEnabled(true);
    form->btnGroupLoad->setEnabled(true);
}

void MainWindow::slotRenameGroup(QString oldName, QString newName)
{
    if (groupProxy.sortColumn() == 0) {
        const Qt::SortOrder order = groupProxy.sortOrder();
        groupProxy.sort(-1, order);
        groupProxy.sort(0, order);
    }
    const QModelIndex current = form->tViewGroup->currentIndex();
    form->tViewGroup->setCurrentIndex(QModelIndex());
    form->tViewGroup->setCurrentIndex(current);
    bool renamed = false;
    // Keys refer to their group by name, so each member must follow the new name or it would no
    // longer be found as a member. The values are changed in place; the map's keys and order stay
    // untouched. The key buttons are enabled only if a member was found.
    for (auto it = keyModel.groupByKey.begin(); it != keyModel.groupByKey.end(); ++it) {
        if (it.value() == oldName) {
            it.value() = newName;
            renamed = true;
        }
    }
    if (renamed) {
        keyModel.update2();
        setKeyFileButtonsEnabled(true);
    }
    form->btnGroupSave->setEnabled(true);
    form->btnGroupLoad->setEnabled(true);
}

void MainWindow::on_btnGroupSave_clicked()
{
    saveGroups();
}

void MainWindow::on_btnGroupLoad_clicked()
{
    form->btnGroupSave->setEnabled(false);
    form->btnGroupLoad->setEnabled(false);
    groupModel.groups.clear();
    for (DataKeys *d : std::as_const(dataKeys))
        d->loadGroups();
    groupModel.update();
}

// ----- levels -----

void MainWindow::on_btnAddLevel_clicked()
{
    const QString name = form->lineEditLevel->text();
    const quint8 number = quint8(form->spinBoxLevel->value());
    // Number and name must both be new, otherwise nothing happens. The names are compared exactly,
    // capitals included, so at most one level can have an empty name.
    if (levelModel.levels.contains(number))
        return;
    for (const QString &existing : std::as_const(levelModel.levels)) {
        if (existing == name)
            return;
    }
    // Table rows are looked up in numbers, and the names in levels. Between the insertion and
    // rebuildNumbers the two disagree, so both steps lie inside one reset and no view reads the
    // state in between.
    ModelReset::begin(&levelModel);
    levelModel.levels.insert(number, name);
    levelModel.rebuildNumbers();
    ModelReset::end(&levelModel);
    levelModel.saveLevels();
    refreshLevelChoices();
}

void MainWindow::on_btnRemoveLevel_clicked()
{
    // Rows are turned into level numbers first, because rebuildNumbers gives the rows a new
    // meaning. Keys and groups with a removed level keep its number; showLevel then shows the bare
    // number.
    QSet<quint8> numbers;
    for (const QModelIndex &row : form->tableViewLevel->selectionModel()->selectedRows()) {
        const int r = row.row();
        numbers.insert(r >= 0 && r < levelModel.numbers.size() ? quint8(levelModel.numbers.at(r))
                                                                : quint8(0));
    }
    if (numbers.isEmpty())
        return;
    ModelReset::begin(&levelModel);
    for (quint8 number : std::as_const(numbers))
        levelModel.levels.remove(number);
    levelModel.rebuildNumbers();
    ModelReset::end(&levelModel);
    levelModel.saveLevels();
    refreshLevelChoices();
}

// ----- key holder details, photos and search -----

void MainWindow::on_btnLoadPhoto_clicked()
{
    // The folder must exist before the photo is written: QSaveFile creates the file but no
    // folders. mkpath does nothing to a folder that is already there.
    QDir(programFolder() + QLatin1Char('/') + keytool::pathBase).mkpath(QStringLiteral("KEYS"));
    const QModelIndex current = form->tViewKey->currentIndex();
    if (!current.isValid())
        return;
    const QByteArray k = keyModel.keys.value(keyProxy.mapToSource(current).row()).toLower();
    const QString target = photoPath(k);
    if (target.isEmpty())
        return;
    const QString startFolder = guiSettings->value(keytool::keyFileOpenPath).toString();
    const QString caption = QStringLiteral("Загрузить фотографию.");
    const QString chosen = openFileDialog
                               ? openFileDialog(caption, startFolder)
                               : QFileDialog::getOpenFileName(nullptr, caption, startFolder);
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    if (!info.exists()) {
        qCritical().noquote()
            << QStringLiteral("Не удалось открыть файл, файл \"%1\" не существует.").arg(chosen);
        return;
    }
    const QString folder = info.absolutePath();
    // The settings file is written only when the operator went to another folder than the
    // remembered one.
    if (folder != startFolder) {
        guiSettings->setValue(keytool::keyFileOpenPath, folder);
        writeSettings();
    }
    QImageReader reader(chosen);
    // The format is taken from the file's content and not from its name, so a PNG picture named
    // .jpg can still be read. Whatever the source was, the photo is stored as JPG.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull())
        return;
    QSaveFile file(target);
    // QSaveFile writes to a temporary file and replaces the target on commit. If opening, encoding
    // or committing fails, the chain stops there and a photo already stored for the key is kept.
    if (!file.open(QIODevice::WriteOnly) || !fitPhoto(image).save(&file, "JPG")
        || !file.commit()) {
        qCritical().noquote() << keytool::fileSaveErrorText.arg(target);
        return;
    }
    showKeyPhoto(QString::fromLatin1(k));
}

void MainWindow::on_btnNote_clicked()
{
    QSet<QByteArray> keys;
    for (const QModelIndex &viewIndex : form->tViewKey->selectionModel()->selectedIndexes()) {
        const QByteArray k = keyModel.keys.value(keyProxy.mapToSource(viewIndex).row());
        if (!k.isEmpty())
            keys.insert(k);
    }
    const QString department = form->lineEditSubdivision->text();
    const QString position = form->lineEditPosition->text();
    const QString note = form->lineEditNote->text();
    // An empty field removes the entry instead of storing an empty text. The three texts go to all
    // selected keys, so an empty note field with ten keys selected clears the notes of all ten.
    auto put = [](QMap<QByteArray, QString> &map, const QByteArray &k, const QString &text) {
        if (text.isEmpty())
            map.remove(k);
        else
            map.insert(k, text);
    };
    for (const QByteArray &k : std::as_const(keys)) {
        put(keyModel.departmentByKey, k, department);
        put(keyModel.positionByKey, k, position);
        put(keyModel.noteByKey, k, note);
    }
    keyModel.update2();
    setKeyFileButtonsEnabled(true);
}

void MainWindow::on_checkBoxOther_clicked(bool checked)
{
    for (QWidget *widget : std::initializer_list<QWidget *>{
             form->rBtnSubdivision, form->rBtnPosition, form->rBtnNote})
        widget->setVisible(checked);
    // Column 2 is the one detail column; noteColumn says what it shows: 1 department, 2 position,
    // 3 note, 0 nothing. The search reads the same number and looks through the details only while
    // they are shown.
    form->tViewKey->setColumnHidden(2, !checked);
    if (!checked)
        keyModel.noteColumn = 0;
    else if (form->rBtnSubdivision->isChecked())
        keyModel.noteColumn = 1;
    else if (form->rBtnPosition->isChecked())
        keyModel.noteColumn = 2;
    else if (form->rBtnNote->isChecked())
        keyModel.noteColumn = 3;
    else
        return;
    keyModel.update2();
}

void MainWindow::on_rBtnSubdivision_pressed()
{
    // The pressed signal comes before the button's checked state changes, so the number is set
    // outright; isChecked would still answer for the button chosen before.
    keyModel.noteColumn = 1;
    keyModel.update2();
}

void MainWindow::on_rBtnPosition_pressed()
{
    keyModel.noteColumn = 2;
    keyModel.update2();
}

void MainWindow::on_rBtnNote_pressed()
{
    keyModel.noteColumn = 3;
    keyModel.update2();
}

void MainWindow::on_leFindKey_textChanged(QString arg1)
{
    // Four searches run one after another and a later hit replaces an earlier one: exact number,
    // part of a name, part of a code, part of the shown detail. For "12" a key numbered 12 gives
    // way to a key whose code contains 12. The column follows the kind of hit.
    QByteArray found;
    int column = 0;
    for (auto it = keyModel.numberByKey.cbegin(); it != keyModel.numberByKey.cend(); ++it) {
        if (it.value() == arg1) {
            found = it.key();
            break;
        }
    }
    for (auto it = keyModel.nameByKey.cbegin(); it != keyModel.nameByKey.cend(); ++it) {
        if (it.value().contains(arg1, Qt::CaseInsensitive)) {
            found = it.key();
            column = 1;
            break;
        }
    }
    int row = found.isEmpty() ? -1 : int(keyModel.keys.indexOf(found));
    // Every code contains the empty text, so clearing the search field leads to the first row's
    // code unless a shown detail takes over.
    for (int r = 0; r < keyModel.keys.size(); ++r) {
        if (QString::fromLatin1(keyModel.keys.at(r)).contains(arg1, Qt::CaseInsensitive)) {
            row = r;
            column = 3;
            break;
        }
    }
    const QMap<QByteArray, QString> *details = nullptr;
    switch (keyModel.noteColumn) {
    case 1:
        details = &keyModel.departmentByKey;
        break;
    case 2:
        details = &keyModel.positionByKey;
        break;
    case 3:
        details = &keyModel.noteByKey;
        break;
    default:
        break;
    }
    if (details) {
        for (auto it = details->cbegin(); it != details->cend(); ++it) {
            if (it.value().contains(arg1, Qt::CaseInsensitive)) {
                row = int(keyModel.keys.indexOf(it.key()));
                column = 2;
                break;
            }
        }
    }
    // With no hit the row is still -1 and the index invalid; selectKeyCell then empties the
    // selection, so an old hit does not look like the answer to the new text.
    const QModelIndex source = row >= 0 ? keyModel.index(row, column) : QModelIndex();
    selectKeyCell(keyProxy.mapFromSource(source));
}
