#pragma once
// One dropped audio file made into splices to append to the open reel: a reel
// file gives its marker splices, any other audio file one splice over its
// whole length, labelled from its file name.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reel/error.hpp"
#include "reel/span.hpp"
#include "reel/splice.hpp"
#include "store/sources/compat.hpp"
#include "store/sources/id.hpp"
#include "store/sources/registry.hpp"

namespace tessal_store::sources::splices {

// One splice to be, without its identifier.
struct ImportedSplice {
    tessal_reel::SpliceLabel label;
    std::vector<tessal_reel::Span> spans;
    bool operator==(const ImportedSplice&) const = default;
};

struct SpliceImport {
    std::vector<ImportedSplice> splices;  // in reel order
    SourceId source;
    bool already_known = false;
    // A reel in the module's own form: hardware compatible, markers numbered
    // from zero with an end marker.
    bool module_reel = false;
};

namespace error {
struct Registry { RegistryError error; bool operator==(const Registry&) const = default; };
struct NoFrames { bool operator==(const NoFrames&) const = default; };
struct Model { tessal_reel::ModelError error; bool operator==(const Model&) const = default; };
}  // namespace error

struct ImportError {
    using Registry = error::Registry;
    using NoFrames = error::NoFrames;
    using Model = error::Model;

    std::variant<Registry, NoFrames, Model> value;
    bool operator==(const ImportError&) const = default;
    std::string text() const;
    std::string debug() const;
};

// Registers the file and gives its splices. `name` labels a one-splice
// import whose splice has no label; without it the file's stem does.
std::expected<SpliceImport, ImportError> import_splices(SourceRegistry& registry, const std::filesystem::path& path,
                                                        ModuleFormat module, std::optional<std::string> name = {});

// A label from a file name: control characters become "?", and the label
// ends before the first character that would take it past 255 bytes.
std::string label_from_name(std::string_view name);

// The last component of the path without its last extension ("a.b.wav"
// gives "a.b"; ".hidden" and ".." stay whole), as UTF-8 with each invalid
// sequence replaced by U+FFFD; nothing when the path has no last component.
std::optional<std::string> file_stem(const std::filesystem::path& path);

}  // namespace tessal_store::sources::splices

namespace tessal_store::sources {
using splices::import_splices;
using splices::ImportError;
using splices::label_from_name;
using splices::SpliceImport;
}  // namespace tessal_store::sources
