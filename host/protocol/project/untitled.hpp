#pragma once
// The untitled reel's folder as places are compared with it: a path with the
// longest part of it that exists made canonical.
#include <string>
#include <string_view>

namespace tessal_host::protocol::project::untitled {

// The path with its longest existing leading part made canonical (links
// resolved) and the rest appended unchanged; the path itself when even that
// cannot be done (it ends in ".", ".." or nothing that is a name).
std::string resolved(std::string_view path);

// Whether `place` is `folder` or lies inside it, compared by whole path
// components after both are resolved and lower-cased with the full Unicode
// mapping (invalid UTF-8 read as U+FFFD).
bool lies_in(std::string_view folder, std::string_view place);

}  // namespace tessal_host::protocol::project::untitled
