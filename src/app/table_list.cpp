// The table list: its rows, the cursor the grid and the driver share, the mark toggles and the
// mark pictures.
#include "app/table_list.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "db/language_texts.h"

namespace kaven::app {

// The table starts without rows, the cursor at 0 and `eof_` false; until rebuild() has filled it,
// currentField() finds no row and gives empty strings.
CdsTable::CdsTable(QObject* parent) : QAbstractTableModel(parent) {}

// The cursor goes to -1 before first() so that moving to row 0 counts as a change. A cursor
// already at 0 would make setCurrentRow() return early, and the grid, whose current index the
// model reset clears, would not be told to stand on the first row again. With no keys the cursor
// stays at -1 and `eof_` is true.
void CdsTable::rebuild() {
    beginResetModel();
    rows_.clear();
    for (const std::string& key : db::tableKeys())
        rows_.push_back({key, db::tableLabel(key), "1"});
    endResetModel();
    current_ = -1;
    first();
}

void CdsTable::setTitles(const QString& nameTitle, const QString& selectTitle) {
    nameTitle_ = nameTitle;
    selectTitle_ = selectTitle;
    emit headerDataChanged(Qt::Horizontal, NameColumn, CheckSelectColumn);
}

void CdsTable::setCurrentRow(int row) {
    if (rows_.empty()) return;
    // With 13 rows, a step down from row 12 asks for 13 and gets 12; a step up from row 0 asks for
    // -1 and gets 0.
    row = std::clamp(row, 0, static_cast<int>(rows_.size()) - 1);
    // This return also ends the exchange with the grid: the signal below moves the grid's current
    // index, and the grid's own signal then calls back here with the same row. For that,
    // `current_` must be stored before anything is emitted.
    if (row == current_) return;
    current_ = row;
    // The arrow in the vertical header leaves one row and appears on another, so the whole header
    // range is announced.
    emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    emit currentRowChanged(row);
}

void CdsTable::setMark(int row, const std::string& mark) {
    // A row out of range is ignored, without a signal.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    rows_[static_cast<std::size_t>(row)].CheckSelect = mark;
    const QModelIndex cell = index(row, CheckSelectColumn);
    emit dataChanged(cell, cell);
}

void CdsTable::toggleAllFromFirstRow() {
    if (rows_.empty()) return;
    // The first row alone decides: marks 1, 0, 0 all become "0", and 0, 1, 1 all become "1". A
    // mark other than "1" counts as not selected.
    const std::string mark = rows_.front().CheckSelect == "1" ? "0" : "1";
    for (Row& row : rows_)
        row.CheckSelect = mark;
    // One signal covers the whole column, instead of one for each row through setMark().
    emit dataChanged(index(0, CheckSelectColumn), index(rowCount() - 1, CheckSelectColumn));
    setCurrentRow(0);
}

void CdsTable::toggleCurrentRow() {
    // The cursor is -1 after a rebuild that found no keys.
    if (rows_.empty() || current_ < 0) return;
    setMark(current_, rows_[static_cast<std::size_t>(current_)].CheckSelect == "1" ? "0" : "1");
}

// The clamp in setCurrentRow() stops the step at the last row. Unlike next(), a wheel step leaves
// `eof_` alone, so it does not end a walk.
void CdsTable::stepDown() { setCurrentRow(current_ + 1); }

void CdsTable::stepUp() { setCurrentRow(current_ - 1); }

void CdsTable::first() {
    // Clears the end flag left by an earlier walk, or sets it at once for an empty table, where
    // setCurrentRow() does nothing.
    eof_ = rows_.empty();
    setCurrentRow(0);
}

// The end is reached by a step past the last row, not by arriving on it: with 3 rows the cursor
// goes 0, 1, 2, and the third call sets `eof_` while the cursor stays on 2. The fields then still
// read as the last row, so a walk must test eof() before it uses them.
void CdsTable::next() {
    if (current_ + 1 >= static_cast<int>(rows_.size()))
        eof_ = true;
    else
        setCurrentRow(current_ + 1);
}

// TableName(), Name() and CheckSelect() pass the member they want, so the range check stands in
// one place; without a current row the result is an empty string.
std::string CdsTable::currentField(std::string Row::*field) const {
    if (current_ < 0 || current_ >= static_cast<int>(rows_.size())) return {};
    return rows_[static_cast<std::size_t>(current_)].*field;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int CdsTable::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CdsTable::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant CdsTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    // The mark column gives the raw "1" or "0" here, and MarkDelegate::paint() chooses its picture
    // by that text.
    if (role == Qt::DisplayRole)
        return QString::fromStdString(index.column() == NameColumn ? row.Name : row.CheckSelect);
    // The mark as assistive technology reads it: a checked state, named in the interface language.
    if (index.column() == CheckSelectColumn) {
        const bool selected = row.CheckSelect == "1";
        if (role == Qt::CheckStateRole) return selected ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::AccessibleTextRole)
            return QString::fromStdString(
                db::toolText(selected ? db::ToolTextId::MarkSelected : db::ToolTextId::MarkNotSelected));
    }
    // The whole label, also where the narrow column cuts it.
    if (role == Qt::ToolTipRole && index.column() == NameColumn) return QString::fromStdString(row.Name);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(index.column() == NameColumn ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                                                : Qt::Alignment(Qt::AlignCenter));
    return {};
}

QVariant CdsTable::headerData(int section, Qt::Orientation orientation, int role) const {
    // The arrow depends on `current_`, so a cursor move has to announce the vertical header, as
    // setCurrentRow() does.
    if (orientation == Qt::Vertical) {
        // The row indicator: a mark on the current row only.
        if (role == Qt::DisplayRole) return section == current_ ? QStringLiteral("\u25B6") : QString();
        return {};
    }
    if (role == Qt::DisplayRole) return section == NameColumn ? nameTitle_ : selectTitle_;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

Qt::ItemFlags CdsTable::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A mark has a checked state; it changes only through the window's own handlers (double click,
    // title click), never by the grid itself: the model takes no data.
    if (index.column() == CheckSelectColumn) return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QPixmap tickPicture() {
    QPixmap picture(21, 24);
    // A new pixmap's content is undefined until it is filled; transparent lets the cell's
    // background show around the strokes.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0, 160, 0), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // One path rather than two lines, so that the pen's round join applies at the corner.
    QPainterPath tick;
    tick.moveTo(3, 13);
    tick.lineTo(8, 19);
    tick.lineTo(18, 4);
    painter.drawPath(tick);
    return picture;
}

QPixmap crossPicture() {
    QPixmap picture(24, 23);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(220, 0, 0), 3.5, Qt::SolidLine, Qt::RoundCap));
    // Two diagonals of the square from (5, 4) to (19, 18), crossing at (12, 11).
    painter.drawLine(QPointF(5, 4), QPointF(19, 18));
    painter.drawLine(QPointF(19, 4), QPointF(5, 18));
    return picture;
}

// A cell 80 wide and 24 high at (0, 0) gives (30, 2). A cell 15 wide gives -5 / 2 = -2, so the
// picture starts two pixels left of the cell.
QPoint markPosition(const QRect& cell) {
    // C++ division of ints truncates towards zero, as the layout wants for cells narrower than 20.
    return {cell.left() + (cell.width() - 20) / 2, cell.top() + (cell.height() - 20) / 2};
}

// The pictures are drawn once here and reused for every cell painted. QPixmap needs the GUI
// application to exist before a delegate is made.
MarkDelegate::MarkDelegate(QObject* parent)
    : QStyledItemDelegate(parent), img1_(tickPicture()), img2_(crossPicture()) {}

void MarkDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // The base fills in the text and the check indicator from the model, so it must run before
    // they are removed below.
    QStyledItemDelegate::initStyleOption(option, index);
    // The picture stands for the mark: neither its "1" or "0" nor a check box is drawn.
    if (index.column() == CdsTable::CheckSelectColumn) {
        option->text.clear();
        option->features &= ~QStyleOptionViewItem::HasCheckIndicator;
    }
}

void MarkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The base draws background, selection and focus, and takes its options through
    // initStyleOption() above, which leaves the mark's text out. The picture comes after it, or
    // the background would cover it.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != CdsTable::CheckSelectColumn || index.model()->rowCount() == 0) return;
    const QPixmap& picture = index.data(Qt::DisplayRole).toString() == QLatin1String("1") ? img1_ : img2_;
    painter->drawPixmap(markPosition(option.rect), picture);
}

}  // namespace kaven::app
