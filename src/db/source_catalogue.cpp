// The source's tables and columns, and the product a source looks like.
#include "db/source_catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "core/errors.h"
#include "db/language_texts.h"

namespace kaven::db {

namespace {

// SQL Server's SQLSTATE of an object name it does not know.
constexpr std::string_view kInvalidObjectName = "42S02";

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A table, or a column of a table, that only one product has.
struct Mark {
    std::string_view table;
    std::string_view column;  // empty: the table itself
};

// ORNIX4 keeps its schedules and rule sets per controller in CR... tables and its holders' PIN in
// Password; PELMOR-40 has device units, tables of its own per kind, and a PIN column.
constexpr std::array<Mark, 11> kOrnix4Marks{{
    {"ControllerData", ""},
    {"CRTimerData", ""},
    {"CRTimeZoneData", ""},
    {"CRHolidayData", ""},
    {"CRAppSetData", ""},
    {"CRDISetData", ""},
    {"CRDOSetData", ""},
    {"CRFlowData", ""},
    {"HolderData", "Password"},
    {"HolderData", "JobTitle"},
    {"CardData", "GetCardHolder"},
}};
constexpr std::array<Mark, 14> kPelmor40Marks{{
    {"DeviceUnit", ""},
    {"DevicePort", ""},
    {"DoorUnit", ""},
    {"Timer", ""},
    {"TimeZone", ""},
    {"HolidayDataType", ""},
    {"KX480Door", ""},
    {"KX480AppSet", ""},
    {"KX480DiSet", ""},
    {"KX480DoSet", ""},
    {"KX480Flow", ""},
    {"CardAppSet", ""},
    {"HolderData", "PIN"},
    {"CardData", "CardStopUse"},
}};

template <std::size_t N>
bool hasAnyMark(SourceCatalogue& catalogue, const std::array<Mark, N>& marks) {
    return std::any_of(marks.begin(), marks.end(), [&](const Mark& mark) {
        const SourceTable& table = catalogue.table(std::string(mark.table));
        return table.found && (mark.column.empty() || table.hasColumn(std::string(mark.column)));
    });
}

bool hasMarksOf(SourceCatalogue& catalogue, SourceProduct product) {
    return product == SourceProduct::Ornix4 ? hasAnyMark(catalogue, kOrnix4Marks)
                                            : hasAnyMark(catalogue, kPelmor40Marks);
}

}  // namespace

bool SourceTable::hasColumn(const std::string& column) const {
    const std::string wanted = upper(column);
    return std::any_of(columns.begin(), columns.end(), [&](const std::string& name) { return upper(name) == wanted; });
}

const SourceTable& SourceCatalogue::table(const std::string& name) {
    const std::string key = upper(name);
    if (auto known = tables_.find(key); known != tables_.end()) return known->second;
    SourceTable table;
    try {
        const data::ResultSet empty = connection_->backend().select("SELECT * FROM " + name + " WHERE 1=0", {});
        table.found = true;
        for (const data::Column& column : empty.columns)
            table.columns.push_back(column.name);
    } catch (const data::DataError& error) {
        if (!access_ && error.sqlState() != kInvalidObjectName) table.error = error.what();
    }
    return tables_.emplace(key, std::move(table)).first->second;
}

std::optional<SourceProduct> otherProductOfSource(SourceCatalogue& catalogue, SourceProduct chosen) {
    const SourceProduct other = chosen == SourceProduct::Ornix4 ? SourceProduct::Pelmor40 : SourceProduct::Ornix4;
    if (hasMarksOf(catalogue, chosen) || !hasMarksOf(catalogue, other)) return std::nullopt;
    return other;
}

std::string otherProductText(SourceProduct lookalike, SourceProduct chosen) {
    const auto name = [](SourceProduct product) { return product == SourceProduct::Ornix4 ? "ORNIX4" : "PELMOR-40"; };
    // The window's radio button of each product carries this caption.
    const char* button = lookalike == SourceProduct::Ornix4 ? "ORNIX4 or ORNIX4-NET or W614.27" : "PELMOR-40";
    const char* option = lookalike == SourceProduct::Ornix4 ? "--source ornix4" : "--source pelmor40";
    return fmt::format(fmt::runtime(toolText(ToolTextId::SourceOfOtherProduct)), name(lookalike), name(chosen), button,
                       option);
}

}  // namespace kaven::db
