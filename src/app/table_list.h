// The table list of the main window: `cdsTable`, the in-memory table of table keys with their
// labels and selection marks (also the driver's view of the list), the tick and cross pictures,
// and the delegate that draws a row's picture over its mark in the grid `dgdTable`.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>
#include <string>
#include <vector>

#include "run/ports.h"

namespace kaven::app {

class CdsTable : public QAbstractTableModel, public run::TableList {
    Q_OBJECT
public:
    // Grid columns: `Name`, then `CheckSelect`. `TableName` is not shown.
    enum Column { NameColumn = 0, CheckSelectColumn = 1 };

    struct Row {
        std::string TableName;
        std::string Name;
        std::string CheckSelect;
    };

    explicit CdsTable(QObject* parent = nullptr);

    // Empties the table and fills it with the thirteen table keys labelled in the current
    // language, every row selected; the cursor stands on the first row.
    void rebuild();
    void setTitles(const QString& nameTitle, const QString& selectTitle);

    const std::vector<Row>& rows() const { return rows_; }
    bool isEmpty() const { return rows_.empty(); }
    int currentRow() const { return current_; }
    // Moves the cursor (clamped to the rows); the grid follows.
    void setCurrentRow(int row);
    // Sets the mark of one row ("1" or "0").
    void setMark(int row, const std::string& mark);
    // "0" if the first row is selected, otherwise "1", set on every row; the cursor ends on the
    // first row. Nothing happens on an empty table.
    void toggleAllFromFirstRow();
    // Toggles the mark of the row under the cursor.
    void toggleCurrentRow();

    // Next row / previous row for the mouse wheel: never past either end.
    void stepDown();
    void stepUp();

    // The driver's walk.
    void first() override;
    void next() override;
    bool eof() const override { return eof_; }
    std::string TableName() const override { return currentField(&Row::TableName); }
    std::string Name() const override { return currentField(&Row::Name); }
    std::string CheckSelect() const override { return currentField(&Row::CheckSelect); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void currentRowChanged(int row);

private:
    std::string currentField(std::string Row::*field) const;

    std::vector<Row> rows_;
    int current_ = 0;
    bool eof_ = false;
    QString nameTitle_;
    QString selectTitle_;
};

// `img1`, a green tick (21 by 24 pixels), and `img2`, a red cross (24 by 23 pixels).
QPixmap tickPicture();
QPixmap crossPicture();

// Where a mark picture goes in a cell: its top-left corner centres a 20-pixel square in the cell,
// the halves of the spare room truncated towards zero.
QPoint markPosition(const QRect& cell);

// Draws the cell as usual and then, in the `CheckSelect` column of a non-empty table, the tick
// for "1" or the cross for anything else over it; the mark's own text is not drawn, only its picture.
class MarkDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MarkDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QPixmap img1_;
    QPixmap img2_;
};

}  // namespace kaven::app
