// The main window's table list: the grid over `cdsTable` with its title bar and mark pictures,
// the grid's cursor kept one with the table's, the title click, the double click and the wheel.
#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/frmMainU.h"
#include "app/main_window_parts.h"

namespace kaven::app {

using namespace main_window;

void TfrmMain::buildTableList() {
    pnlDBG = new QWidget(Splitter1);
    pnlDBG->setObjectName("pnlDBG");
    auto* layout = new QVBoxLayout(pnlDBG);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlTableName = new QLabel(pnlDBG);
    pnlTableName->setObjectName("pnlTableName");
    pnlTableName->setAlignment(Qt::AlignCenter);
    pnlTableName->setAutoFillBackground(true);
    pnlTableName->setFixedHeight(26);
    QPalette titleColours = pnlTableName->palette();
    titleColours.setColor(QPalette::Window, Qt::blue);
    setEnabledColour(titleColours, QPalette::WindowText, Qt::white);
    pnlTableName->setPalette(titleColours);

    cdsTable = new CdsTable(this);
    cdsTable->setObjectName("cdsTable");
    dgdTable = new QTableView(pnlDBG);
    dgdTable->setObjectName("dgdTable");
    dgdTable->setModel(cdsTable);
    dgdTable->setItemDelegate(new MarkDelegate(dgdTable));
    dgdTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    dgdTable->setSelectionMode(QAbstractItemView::SingleSelection);
    dgdTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab and Shift+Tab go on to the next control and back; the arrow keys move within the grid.
    dgdTable->setTabKeyNavigation(false);
    dgdTable->setShowGrid(true);
    dgdTable->setSortingEnabled(false);
    dgdTable->horizontalHeader()->setSectionsClickable(true);
    dgdTable->horizontalHeader()->setHighlightSections(false);
    dgdTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    dgdTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dgdTable->verticalHeader()->setDefaultSectionSize(24);
    layout->addWidget(pnlTableName);
    layout->addWidget(dgdTable, 1);
    // The title bar names the grid for assistive technology.
    pnlTableName->setBuddy(dgdTable);

    // The tick and the cross held by hidden 20-pixel picture holders.
    img1 = new QLabel(this);
    img1->setObjectName("img1");
    img1->setPixmap(tickPicture());
    img1->setGeometry(0, 0, 20, 20);
    img1->hide();
    img2 = new QLabel(this);
    img2->setObjectName("img2");
    img2->setPixmap(crossPicture());
    img2->setGeometry(0, 0, 20, 20);
    img2->hide();

    // The grid's current row and the table's cursor are one.
    connect(cdsTable, &CdsTable::currentRowChanged, this, [this](int row) {
        if (dgdTable->currentIndex().row() == row) return;
        dgdTable->selectionModel()->setCurrentIndex(cdsTable->index(row, CdsTable::NameColumn),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    connect(dgdTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) cdsTable->setCurrentRow(current.row());
            });
    connect(dgdTable->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfrmMain::dgdTableTitleClick);
    // A double click on a row; one below the last row is caught by the event filter.
    connect(dgdTable, &QTableView::doubleClicked, this, &TfrmMain::dgdTableDblClick);
}

void TfrmMain::dgdTableTitleClick(int column) {
    // The engine walks the marks and the cursor of the list.
    if (engine_.busy()) return;
    pnlDBG->setEnabled(false);
    QCoreApplication::processEvents();
    if (!cdsTable->isEmpty() && column == CdsTable::CheckSelectColumn) {
        dgdTable->setUpdatesEnabled(false);
        cdsTable->toggleAllFromFirstRow();
        dgdTable->setUpdatesEnabled(true);
    }
    pnlDBG->setEnabled(true);
    dgdTable->setUpdatesEnabled(true);
    QCoreApplication::processEvents();
}

void TfrmMain::dgdTableDblClick() {
    if (engine_.busy()) return;
    pnlDBG->setEnabled(false);
    QCoreApplication::processEvents();
    cdsTable->toggleCurrentRow();
    pnlDBG->setEnabled(true);
    QCoreApplication::processEvents();
}

bool TfrmMain::wheelHook(QEvent* event) {
    try {
        if (cdsTable->isEmpty()) return false;
        // The engine's walk owns the cursor.
        if (engine_.busy()) return true;
        const int distance = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (distance < 0)
            cdsTable->stepDown();
        else if (distance > 0)
            cdsTable->stepUp();
        return true;
    } catch (...) {
        // A wheel step that fails is dropped.
        return true;
    }
}

}  // namespace kaven::app
