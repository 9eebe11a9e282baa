// What the files of the main window share: the text lookups, the colour helper and the geometry
// of the settings groups.
#pragma once

#include <QColor>
#include <QPalette>
#include <QSize>
#include <QString>
#include <QStringList>

#include "db/language_texts.h"

namespace kaven::app::main_window {

inline QString text(db::TextId id) { return QString::fromStdString(db::languageText(id)); }
inline QString toolString(db::ToolTextId id) { return QString::fromStdString(db::toolText(id)); }
// A tool text pattern with its "{0}", "{1}", ... filled in.
inline QString toolString(db::ToolTextId id, const QStringList& values) {
    QString filled = toolString(id);
    for (int i = 0; i < values.size(); ++i)
        filled.replace(QStringLiteral("{%1}").arg(i), values[i]);
    return filled;
}

// Sets one colour role for the active and inactive states only: a disabled control keeps the
// style's disabled colour, so it looks disabled.
inline void setEnabledColour(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
}

// Geometry of the settings groups.
constexpr int kGroupBox1Height = 144;
constexpr int kGroupGap = 26;
constexpr int kOrnix4Height = 167;
constexpr int kLabelLeft = 2;
constexpr int kLabelWidth = 224;
constexpr int kBoxLeft = 228;
constexpr int kBoxHeight = 24;
constexpr int kBrowseWidth = 24;

// Outer size of the main window, its frame included when a window manager draws one.
constexpr QSize kOuterSize{800, 720};
// The settings boxes (and chkWinSec02) are as wide as Panel2 less this.
constexpr int kBoxWidthAllowance = 254;
// Narrowest settings box at the smallest window size.
constexpr int kMinimumBoxWidth = 160;
// Height group 02 needs: its lowest control (in SQL Server mode the database box, in Access mode
// the SQL Server radio button) and below it a margin and the group's border.
constexpr int kGroupBottomMargin = 10;
constexpr int kPelmorSqlServerHeight = 232 + kBoxHeight + kGroupBottomMargin;
constexpr int kPelmorAccessHeight = 102 + kBoxHeight + kGroupBottomMargin;
// Room between group 02's bottom border and the button row.
constexpr int kPanelBottomGap = 6;

}  // namespace kaven::app::main_window
