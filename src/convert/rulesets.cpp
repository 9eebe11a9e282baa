// Converters of controller rule sets: access rule groups, digital input sets, digital output sets,
// event-action flows.
#include "convert/rulesets.h"

#include "run/frame.h"

namespace kaven::convert {

void ConvertAppSets(run::Workspace&) {}
void ConvertDiSets(run::Workspace&) {}
void ConvertDoSets(run::Workspace&) {}
void ConvertFlows(run::Workspace&) {}

}  // namespace kaven::convert
