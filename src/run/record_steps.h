// Steps of a converter's record block (and of its preparing and closing steps), written once for
// every converter: writes after which the window takes its pending messages, protected units one
// after another, a failure held back until the record's other steps ran, and rows stored with one
// write or, when that is refused, one by one.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/errors.h"
#include "run/frame.h"
#include "run/workspace.h"

namespace kaven::run {

// Writes that end a step of the run: the statement goes (or is held back) as executeOnDestination
// and insertOnDestination send it, then the window processes its pending messages, as between two
// records. A write that fails throws before that.
std::int64_t executeStep(Workspace& ws, const std::string& sql, const StatementParams& params = {});
void insertStep(Workspace& ws, const DestinationInsert& insert, const StatementParams& params,
                const std::string& numberParam = {}, const std::shared_ptr<std::int64_t>& numbers = nullptr);

// Each item is a protected unit of the running record (protectUnit); after each, failed or not,
// the window processes its pending messages.
template <typename Items, typename Unit>
void protectEach(Workspace& ws, const Items& items, Unit&& unit) {
    for (const auto& item : items) {
        protectUnit(ws, [&] { unit(item); });
        ws.refresh();
    }
}

// Runs `step`. A failure cancels the pending changes and is handed back instead of thrown: the
// record raises it once its other steps ran, or tries the step another way. A lost chunk of writes
// is thrown at once, as it ends the converter.
template <typename Step>
std::exception_ptr deferFailure(Workspace& ws, Step&& step) {
    try {
        step();
        return nullptr;
    } catch (const data::CommitError&) {
        throw;
    } catch (...) {
        ws.cancelPendingChanges();
        return std::current_exception();
    }
}

// Stores `rows` with one write, `store(all rows)`; when that is refused, each row alone as a
// protected unit, so that a failure costs only its row. Writes held back are refused only when
// they are sent, joined with others: then each row is a unit of its own from the start.
template <typename Row, typename Store>
void storeAllOrEach(Workspace& ws, const std::vector<Row>& rows, Store&& store) {
    if (rows.empty()) return;
    if (!ws.adoDestination1().batchedWrites() && !deferFailure(ws, [&] { store(std::span<const Row>(rows)); })) return;
    for (const Row& row : rows)
        protectUnit(ws, [&] { store(std::span<const Row>(&row, 1)); });
}

}  // namespace kaven::run
