// The destination's controllers as the per-controller converters look them up.
#include "convert/controller_lookup.h"

namespace kaven::convert {

namespace {
// Reads the destination's controllers through one query, `adqDeviceUnit`: open() fills it, and
// contains() then searches those rows by `ctrlno` and moves the current row, so open() has to come
// first.
constexpr const char* kControllers = " SELECT * FROM controllers ";
}

run::TableUses controllerLookupUses(run::UseWhen when) {
    return {.destination = {{.table = "controllers",
                             .rights = run::kSelect,
                             .columns = {"id", "ctrlno"},
                             .when = when,
                             .wholeRows = true}}};
}

// `ctrlno_` is made from `fields_`, so `fields_` has to stay declared before it.
ControllerLookup::ControllerLookup(run::Workspace& ws)
    : ws_(&ws), fields_(ws.adqDeviceUnit), ctrlno_(fields_("ctrlno")) {}

void ControllerLookup::open() {
    run::openOnDestination(*ws_, fields_.query(), kControllers, &fields_);
    fields_.query().first();
}

bool ControllerLookup::contains(const std::string& controllerNo) {
    return run::LocateByKey(*ws_, ctrlno_, controllerNo);
}

}  // namespace kaven::convert
