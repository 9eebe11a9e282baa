// The destination's controllers as the per-controller converters look them up: a source row of a
// controller is written only when its controller number stands as `ctrlno` in `controllers`.
#pragma once

#include <string>

#include "run/frame.h"
#include "run/table_uses.h"

namespace kaven::convert {

// What the lookup reads: the rows of the destination's controllers.
run::TableUses controllerLookupUses(run::UseWhen when = run::UseWhen::Always);

class ControllerLookup {
public:
    explicit ControllerLookup(run::Workspace& ws);

    // Opens " SELECT * FROM controllers " on `adqDeviceUnit` and goes to its first row.
    void open();
    // Whether the (trimmed) controller number is found in the `ctrlno` of `controllers`; the found
    // controller becomes the current row.
    bool contains(const std::string& controllerNo);

    run::FieldRef ctrlno() const { return ctrlno_; }
    // For the frame's lookups: checked with the converter's fields and closed in its closing step.
    run::FieldList* fields() { return &fields_; }

private:
    run::Workspace* ws_;
    run::FieldList fields_;
    run::FieldRef ctrlno_;
};

}  // namespace kaven::convert
