#pragma once
// The `cardset` domain: every operation on the open project's card sets.
// Refusals travel inside the result as a `Reason`; `run` never fails.
#include "host/protocol/cardset/result.hpp"
#include "host/protocol/cardset/world.hpp"
#include "store/projects/model.hpp"

#include <expected>
#include <utility>

namespace tessal_host::protocol::cardset {

using tessal_store::card_sets::CardSet;
using tessal_store::projects::Project;

OperationResult run(world::Context& context, Operation operation);

// A whole copy of the open project.
std::expected<Project, wire::Reason> read(world::Context& context);
// Copies of the project and of the set the request names, at the revision
// the window saw.
std::expected<std::pair<Project, CardSet>, wire::Reason> find(world::Context& context, const wire::SetId& set,
                                                               std::uint32_t revision);

// The arms of the Parts that follow this one.
wire::plan::Planned plan(world::Context& context, const op::Plan& request);
wire::export_::ExportStarted start_export(world::Context& context, const op::Export& request);
wire::export_::ExportProgress progress(world::Context& context, std::uint32_t job);
bool cancel(world::Context& context, std::uint32_t job);

}  // namespace tessal_host::protocol::cardset
