#pragma once
// Recognising an earlier folder export at a destination that exists.
#include <expected>
#include <string>

#include "render/export/error.hpp"
#include "render/export/folder.hpp"
#include "render/export/leaf.hpp"

namespace tessal_render::export_::folder::recognise {

// The earlier export when the receipt beside the destination names the same
// `identity` and the folder holds exactly the recorded files, unchanged (and
// perhaps a free leftover lock file, which is then removed); DestinationExists
// otherwise. Renders, reports and reclaims nothing.
std::expected<ExportReceipt, ExportError> earlier_export(const leaf::Leaf& leaf, const std::string& name,
                                                         const std::string& identity);

}  // namespace tessal_render::export_::folder::recognise
