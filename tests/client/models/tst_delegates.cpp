// The shared delegates and combo box on real widgets under the offscreen platform: what a
// selected cell looks like, how the combo editor reads and writes its model, and when the combo
// box announces a press.

#include "client/models/backgrounddelegate.h"
#include "client/models/comboboxdelegate.h"
#include "client/models/mqcombobox.h"

#include "tests/support/screenshot.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QPointer>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Keeps what the delegate hands the style for each cell it draws.
class ProbeStyle : public QProxyStyle
{
public:
    // Fusion is named outright so that the pixel checks do not depend on the platform's default
    // style. The proxy takes ownership of the style it wraps.
    ProbeStyle() : QProxyStyle(QStyleFactory::create(u"Fusion"_s)) {}

    // Copies the option before passing the call on, so the painting itself is unchanged. The cast
    // gives null for an option of another type, which is then drawn but not kept.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_ItemViewItem) {
            if (const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option))
                items.append(*item);
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // Mutable because drawControl is const. It grows with every paint, so a test that cares about
    // one state clears it first.
    mutable QList<QStyleOptionViewItem> items;
};

// A small table of 3 rows by 2 columns with fixed cell sizes, whose cell (0,0) alone has a
// background. Members are destroyed in reverse order, so the view goes before the model and the
// style it uses; keep view last.
struct Table
{
    Table()
    {
        model.setRowCount(3);
        model.setColumnCount(2);
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 2; ++column)
                model.setItem(row, column, new QStandardItem(u"Зона %1.%2"_s.arg(row).arg(column)));
        }
        model.item(0, 0)->setBackground(QColor(Qt::red));
        // A widget does not take ownership of its style, which is why the style is a member here.
        view.setStyle(&style);
        view.setModel(&model);
        // Without grid lines, the dark pixels on a cell's border can come only from the delegate's
        // frame.
        view.setShowGrid(false);
        view.horizontalHeader()->setDefaultSectionSize(120);
        view.verticalHeader()->setDefaultSectionSize(30);
        view.resize(320, 160);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    }

    // Gives the viewport without headers, so its pixels line up with the rectangles from cell().
    // The grab paints again after the repaint, so the style may record one cell more than once.
    QImage picture()
    {
        view.viewport()->repaint();
        return view.viewport()->grab().toImage();
    }

    QRect cell(int row, int column) const { return view.visualRect(model.index(row, column)); }

    ProbeStyle style;
    QStandardItemModel model;
    QTableView view;
};

// The style shades a filled cell slightly; red stays red.
bool isRed(const QColor &colour)
{
    // Pure red (255,0,0) passes; the black of the frame fails on its red part and white fails on
    // its green part.
    return colour.red() >= 200 && colour.green() <= 60 && colour.blue() <= 60;
}

// A model that keeps what the editor writes, with its role.
class ChoiceModel : public QAbstractTableModel
{
public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }
    // Gives the delegate two things through two roles: the list of choices as edit data and the
    // current text as display data. That pair is what the combo editor is filled from.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::EditRole)
            return choices;
        if (role == Qt::DisplayRole)
            return current;
        return {};
    }
    // Records the write without changing current and without emitting dataChanged, so a test sees
    // exactly what the delegate sent and how many times.
    bool setData(const QModelIndex &, const QVariant &value, int role) override
    {
        written.append({role, value});
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex &) const override
    {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    }

    QStringList choices;
    QString current;
    QList<QPair<int, QVariant>> written;
};

} // namespace

// The painting tests compare pixels and the options caught by ProbeStyle, the editor tests call
// the delegate directly without a view, and the combo box tests press a shown box.
class TestDelegates : public QObject
{
    Q_OBJECT

private slots:
    void unselectedCellIsPaintedByTheBaseDelegate();
    void selectedCellKeepsItsColourWithUnderlineAndFrame();
    void selectedCellWithoutBackgroundShowsBaseColour();
    void editorTakesChoicesAndCurrentValue_data();
    void editorTakesChoicesAndCurrentValue();
    void editorWritesCurrentTextWithEditRole();
    void comboSignalsEachPress();
    void directSlotRefillsListBeforePopupOpens();
};

// Shows two equal tables, one with Qt's own styled delegate and one with BackgroundDelegate, and
// asks for identical pictures. With nothing selected, the special drawing must stay out of the
// way, red cell included.
void TestDelegates::unselectedCellIsPaintedByTheBaseDelegate()
{
    Table plain;
    QStyledItemDelegate base;
    plain.view.setItemDelegate(&base);
    plain.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain.view));

    Table shaded;
    BackgroundDelegate delegate;
    shaded.view.setItemDelegate(&delegate);
    shaded.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shaded.view));

    QCOMPARE(shaded.picture(), plain.picture());
    for (const QStyleOptionViewItem &item : std::as_const(shaded.style.items))
        QVERIFY(!item.font.underline());
}

// Checks a selected cell twice over: by pixels, for what reaches the screen, and by the recorded
// options, for what the delegate asked the style to draw.
void TestDelegates::selectedCellKeepsItsColourWithUnderlineAndFrame()
{
    Table table;
    BackgroundDelegate delegate;
    table.view.setItemDelegate(&delegate);
    table.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.view));
    table.view.selectionModel()->select(table.model.index(0, 0), QItemSelectionModel::Select);
    table.view.setFocus();
    // Drops the options recorded while the cell was not yet selected; those have no underline and
    // would fail the loop below.
    table.style.items.clear();
    const QImage image = table.picture();

    const QRect cell = table.cell(0, 0);
    // Both sample points keep clear of the two-pixel frame and of the text: one near the right end
    // of the 120-pixel cell, the other three pixels below its top.
    QVERIFY(isRed(image.pixelColor(cell.right() - 4, cell.center().y())));
    QVERIFY(isRed(image.pixelColor(cell.left() + 5, cell.top() + 3)));
    // The frame: two black pixels on every border, red just inside them.
    for (int offset : {0, 1}) {
        QCOMPARE(image.pixelColor(cell.left() + offset, cell.center().y()), QColor(Qt::black));
        // QRect's right() and bottom() are the last pixels inside the cell, so subtracting 0 and 1
        // hits its last two columns and rows.
        QCOMPARE(image.pixelColor(cell.right() - offset, cell.center().y()), QColor(Qt::black));
        QCOMPARE(image.pixelColor(cell.center().x(), cell.top() + offset), QColor(Qt::black));
        QCOMPARE(image.pixelColor(cell.center().x(), cell.bottom() - offset), QColor(Qt::black));
    }
    // Offset 2 is the first pixel past the frame, so a frame three pixels wide would fail here.
    QVERIFY(isRed(image.pixelColor(cell.left() + 2, cell.top() + 3)));
    QVERIFY(isRed(image.pixelColor(cell.right() - 2, cell.bottom() - 2)));

    // Without this flag the loop would pass even if the style had never been asked to draw the
    // cell.
    bool seen = false;
    for (const QStyleOptionViewItem &item : std::as_const(table.style.items)) {
        if (item.index != table.model.index(0, 0))
            continue;
        seen = true;
        QVERIFY(item.font.underline());
        // The selected state must be off in the option; with it on, the style would fill the cell
        // with the highlight and hide its own colour.
        QVERIFY(!(item.state & QStyle::State_Selected));
        QCOMPARE(item.backgroundBrush.color(), QColor(Qt::red));
    }
    QVERIFY(seen);
    // The neighbour is not selected: no frame.
    const QRect other = table.cell(1, 0);
    QVERIFY(image.pixelColor(other.left(), other.center().y()) != QColor(Qt::black));

    QVERIFY(!morvtest::saveScreenshot(&table.view, u"client/journals"_s,
                                      u"delegate-selected-red"_s).isEmpty());
}

// The same selection on a cell that has no background of its own: it must show the palette's base
// colour inside the frame, not the highlight.
void TestDelegates::selectedCellWithoutBackgroundShowsBaseColour()
{
    Table table;
    BackgroundDelegate delegate;
    table.view.setItemDelegate(&delegate);
    table.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table.view));
    // The expected colours come from the palette's Active group, so the view is given the focus
    // before it is pictured.
    table.view.setFocus();
    table.view.selectionModel()->select(table.model.index(1, 1), QItemSelectionModel::Select);
    const QImage image = table.picture();

    const QColor base = table.view.palette().color(QPalette::Active, QPalette::Base);
    const QColor highlight = table.view.palette().color(QPalette::Active, QPalette::Highlight);
    // If the two colours were equal, the checks below could not tell one delegate from the other.
    QVERIFY(base != highlight);
    const QRect cell = table.cell(1, 1);
    QCOMPARE(image.pixelColor(cell.right() - 4, cell.top() + 3), base);
    QCOMPARE(image.pixelColor(cell.left(), cell.center().y()), QColor(Qt::black));

    // The base delegate would have shown the highlight there.
    QStyledItemDelegate plain;
    // Only the delegate is swapped; the selection and the sample point stay, so the change of
    // colour comes from the delegate alone. The first one is put back before the screenshot.
    table.view.setItemDelegate(&plain);
    QCOMPARE(table.picture().pixelColor(cell.right() - 4, cell.top() + 3), highlight);
    table.view.setItemDelegate(&delegate);

    QVERIFY(!morvtest::saveScreenshot(&table.view, u"client/journals"_s,
                                      u"delegate-selected-plain"_s).isEmpty());
}

// The expected index is -1 wherever the current text equals no choice exactly, so the editor opens
// with nothing chosen instead of falling back to the first item.
void TestDelegates::editorTakesChoicesAndCurrentValue_data()
{
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("index");

    // The first and third choices differ only in the case of one letter, so a search that ignored
    // case would return 0 where 2 is expected.
    const QStringList levels{u"Охрана"_s, u"Пожар"_s, u"охрана"_s};
    QTest::newRow("first") << levels << u"Охрана"_s << 0;
    QTest::newRow("last matches case exactly") << levels << u"охрана"_s << 2;
    QTest::newRow("case differs") << levels << u"ПОЖАР"_s << -1;
    QTest::newRow("not a choice") << levels << u"Тревога"_s << -1;
    QTest::newRow("empty text") << levels << QString() << -1;
    QTest::newRow("no choices") << QStringList() << u"Охрана"_s << -1;
    // With A, B, A the text fits items 0 and 2, and the lower index is expected.
    QTest::newRow("repeated choice takes the first")
        << QStringList{u"A"_s, u"B"_s, u"A"_s} << u"A"_s << 0;
}

// Runs the first half of an edit, createEditor and then setEditorData, and checks that the items
// keep the model's order and that the right one is current.
void TestDelegates::editorTakesChoicesAndCurrentValue()
{
    QFETCH(QStringList, choices);
    QFETCH(QString, current);
    QFETCH(int, index);

    ChoiceModel model;
    model.choices = choices;
    model.current = current;
    ComboBoxDelegate delegate;
    QWidget parent;
    // Declared after parent, so the editor is deleted first and leaves its parent's child list;
    // the other way round it would be deleted twice.
    std::unique_ptr<QWidget> editor(
        delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(0, 0)));
    auto *box = qobject_cast<QComboBox *>(editor.get());
    QVERIFY(box);
    QCOMPARE(box->parentWidget(), &parent);

    delegate.setEditorData(box, model.index(0, 0));
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items.append(box->itemText(i));
    QCOMPARE(items, choices);
    QCOMPARE(box->currentIndex(), index);
}

// Runs an edit to its end: fill the editor, pick another item, write back. The model must get the
// item's text, not its index.
void TestDelegates::editorWritesCurrentTextWithEditRole()
{
    ChoiceModel model;
    model.choices = {u"Охрана"_s, u"Пожар"_s};
    model.current = u"Охрана"_s;
    ComboBoxDelegate delegate;
    QWidget parent;
    std::unique_ptr<QWidget> editor(
        delegate.createEditor(&parent, QStyleOptionViewItem(), model.index(0, 0)));
    auto *box = qobject_cast<QComboBox *>(editor.get());
    QVERIFY(box);
    delegate.setEditorData(box, model.index(0, 0));
    // Moves off the value the editor was filled with, so the write cannot pass by returning the
    // old text.
    box->setCurrentIndex(1);
    delegate.setModelData(box, &model, model.index(0, 0));

    // Exactly one write is allowed; a second one, even with the same text, would fail.
    QCOMPARE(model.written.size(), 1);
    QCOMPARE(model.written.first().first, int(Qt::EditRole));
    QCOMPARE(model.written.first().second.toString(), u"Пожар"_s);
}

// Follows one box through three presses: one that opens the list, one that closes it and a right
// press. The signal count must rise by one at each.
void TestDelegates::comboSignalsEachPress()
{
    QWidget window;
    window.resize(300, 300);
    auto *box = new MQComBobox(&window);
    // A style that opens the list below the box, so a press can land on the box while it is open.
    std::unique_ptr<QStyle> below(QStyleFactory::create(u"Windows"_s));
    box->setStyle(below.get());
    box->addItems({u"Пульт 1"_s, u"Пульт 2"_s});
    box->setGeometry(10, 10, 150, 28);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy presses(box, &MQComBobox::signalMousePressEvent);
    // The list lives in a top-level window of its own, whose visibility tells whether the box is
    // open.
    QWidget *popup = box->view()->window();

    // Presses come through the window system, as the user's would: while the pop-up is open
    // it takes every press and closes.
    QWindow *window1 = window.windowHandle();
    const QPoint onBox = box->mapTo(&window, box->rect().center());
    QTest::mousePress(window1, Qt::LeftButton, {}, onBox);
    QCOMPARE(presses.count(), 1);
    // Waits with the event loop running, as the pop-up need not be visible the moment the press
    // returns.
    QTRY_VERIFY(popup->isVisible());
    QTest::mouseRelease(window1, Qt::LeftButton, {}, onBox);

    QWindow *popupWindow = popup->windowHandle();
    QVERIFY(popupWindow);
    // The press goes to the pop-up's window, so the box's centre is carried through global
    // coordinates into the pop-up's own; the point falls outside its area.
    const QPoint onBoxFromPopup = popup->mapFromGlobal(box->mapToGlobal(box->rect().center()));
    // Were the list to cover the box, the press would land on an item and test something else.
    QVERIFY(!popup->geometry().contains(box->mapToGlobal(box->rect().center())));
    QTest::mousePress(popupWindow, Qt::LeftButton, {}, onBoxFromPopup);
    QTRY_VERIFY(!popup->isVisible());
    // The press that closed the list was delivered to the pop-up, and the box must still announce
    // it.
    QCOMPARE(presses.count(), 2);
    QTest::mouseRelease(window1, Qt::LeftButton, {}, onBox);

    // A right press opens nothing but is still announced, once.
    QTest::mousePress(window1, Qt::RightButton, {}, onBox);
    QCOMPARE(presses.count(), 3);
    QVERIFY(!popup->isVisible());
}

// A slot joined to the press signal must be able to replace the items in time for the list that is
// about to open, so the list never shows the old ones.
void TestDelegates::directSlotRefillsListBeforePopupOpens()
{
    QWidget window;
    window.resize(300, 300);
    auto *box = new MQComBobox(&window);
    box->addItems({u"старый"_s});
    box->setGeometry(10, 10, 150, 28);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The value -1 means not shown yet; the watcher writes only while the count is negative, so
    // the first showing is the one kept.
    int countWhenShown = -1;
    QString firstWhenShown;
    // The direct connection runs the slot inside the emission, before the box goes on to open its
    // list. A queued one would run later, from the event loop.
    connect(box, &MQComBobox::signalMousePressEvent, box, [box] {
        box->clear();
        box->addItems({u"Сервер 1"_s, u"Сервер 2"_s, u"Сервер 3"_s});
    }, Qt::DirectConnection);
    QWidget *popup = box->view()->window();
    class ShowWatch : public QObject
    {
    public:
        ShowWatch(QComboBox *box, int *count, QString *first) : box(box), count(count), first(first) {}
        // Looks at the list at the moment its window gets the show event, which a check made after
        // the click could not do. Returning false lets the event carry on.
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Show && *count < 0) {
                *count = box->view()->model()->rowCount();
                *first = box->view()->model()->index(0, 0).data().toString();
            }
            return false;
        }
        QComboBox *box;
        int *count;
        QString *first;
    } watch(box, &countWhenShown, &firstWhenShown);
    // Installed before the click, since the first showing is the one that counts.
    popup->installEventFilter(&watch);

    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    QTRY_VERIFY(popup->isVisible());
    // Three items prove the slot ran before the list opened; the old list had one.
    QCOMPARE(countWhenShown, 3);
    QCOMPARE(firstWhenShown, u"Сервер 1"_s);
    box->hidePopup();
}

QTEST_MAIN(TestDelegates)
#include "tst_delegates.moc"
