#pragma once
// The `project` domain's entry: `run` answers every project operation on the
// main thread; `refused_place` judges a folder a request names; the reel
// import goes through here so that it runs under the document lock with the
// held project's `sources` folder.
#include "host/protocol/frames.hpp"
#include "host/protocol/project/domain.hpp"
#include "host/protocol/project/operation.hpp"
#include "host/protocol/project/result.hpp"
#include "host/protocol/reel/operation.hpp"
#include "host/protocol/reel/result.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessal_host::protocol::project {

// Answers one operation: its result, or the frame's refusal (`invalid_operation`
// for a page count out of bounds).
std::expected<OperationResult, Refusal> run(ProjectDomain& domain, Operation operation);
// The same on the process's domain.
std::expected<OperationResult, Refusal> run(Operation operation);

// Why a folder named by a request may not be used: on another volume, or
// the untitled reel's folder (or inside it); none otherwise.
std::optional<wire::Reason> refused_place(const std::optional<std::filesystem::path>& untitled,
                                          std::string_view place);

// Starts a reel import with the document lock held, naming the held
// project's `sources` folder as the home of copied audio.
reel::result::Import import(ProjectDomain& domain, const reel::op::Import& request);

// Starts the copy of a card reel that dispatch has checked, the same way;
// the reel domain also learns whether the untitled reel without a folder of
// its own is open (then the copy replaces its untouched starter reel).
std::expected<reel::import::ImportStart, Refusal> open_copy(ProjectDomain& domain,
                                                            reel::import::read_card_copy::CardReel reel,
                                                            const reel::wire::RevisionRef& at);

}  // namespace tessal_host::protocol::project
