#pragma once
// Reasons made from the project store's errors, and the names by which
// reasons and source rows name a source or a folder: a file name only,
// never a path.
#include "host/protocol/project/wire/reason.hpp"
#include "store/projects/error.hpp"
#include "store/sources/registry.hpp"

#include <optional>
#include <string_view>

namespace tessal_host::protocol::project::reasons {

using tessal_store::projects::ProjectError;
using tessal_store::sources::SourceId;
using tessal_store::sources::SourceRegistry;

// The one reason of a store error; `registry` only names sources.
wire::Reason reason(const ProjectError& error, const SourceRegistry& registry);

// The name the source was imported under, as a label: the name the registry
// keeps for it, else the file name of its place; empty for an unknown source
// or a place that ends in no plain name.
text::Label source_name(const SourceRegistry& registry, SourceId source);

// The last component of a path when it is a plain name: a leading "/" is the
// root, repeated separators and "." after the first component are passed
// over; none for the root, "." or "..".
std::optional<std::string_view> last_name(std::string_view path);

// A name's bytes as a label: read as UTF-8 with invalid sequences replaced,
// each control character made "?", cut to 255 bytes at a character boundary.
text::Label label_of(std::string_view name);

}  // namespace tessal_host::protocol::project::reasons
