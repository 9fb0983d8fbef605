// What the window's layout owes the screen it starts on: a first size that fits it, a settings
// page that scrolls rather than ask more height than a 1024 x 768 screen has, and an
// authorisation table that shows every column.

#include "client/mainwindow/mainwindow.h"

#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Share of the screen's free area that the window takes at first.
constexpr int firstSizeEighths = 7;

} // namespace

void MainWindow::layOutForScreen()
{
    // The settings page's groups need more height than the window has on small screens; its
    // widgets move into a scroll area on the same page, under the same names.
    if (QLayout *settings = ui->tabConfig->layout()) {
        auto *content = new QWidget;
        content->setLayout(settings);
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(content);
        auto *page = new QVBoxLayout(ui->tabConfig);
        page->setContentsMargins(0, 0, 0, 0);
        page->addWidget(scroll);
    }

    // The table has no horizontal scroll bar: it is never narrower than its columns, and no
    // column is narrower than its title.
    QTableView *operators = ui->tableViewAuthorize;
    const int widths[] = {50, 180, 280, 160, 200};
    int total = 2 * operators->frameWidth();
    for (int column = 0; column < int(std::size(widths)); ++column) {
        const int width =
            qMax(widths[column], operators->horizontalHeader()->sectionSizeHint(column));
        operators->setColumnWidth(column, width);
        total += width;
    }
    operators->setMinimumWidth(total);

    const QScreen *start = screen();
    if (!start)
        return;
    const QRect free = start->availableGeometry();
    const QSize first = (free.size() * firstSizeEighths / 8)
                            .expandedTo(minimumSizeHint())
                            .boundedTo(free.size());
    resize(first);
    move(free.topLeft() + QPoint((free.width() - first.width()) / 2,
                                 (free.height() - first.height()) / 2));
}
