// The writes that end a step of the run.
#include "run/record_steps.h"

namespace kaven::run {

std::int64_t executeStep(Workspace& ws, const std::string& sql, const StatementParams& params) {
    const std::int64_t touched = executeOnDestination(ws, sql, params);
    ws.refresh();
    return touched;
}

void insertStep(Workspace& ws, const DestinationInsert& insert, const StatementParams& params,
                const std::string& numberParam, const std::shared_ptr<std::int64_t>& numbers) {
    insertOnDestination(ws, insert, params, numberParam, numbers);
    ws.refresh();
}

}  // namespace kaven::run
