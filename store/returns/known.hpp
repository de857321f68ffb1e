#pragma once
// The reel as this program knew it before the card went out (the known
// reel), against which a returned reel's splices are matched so that their
// names come back.
#include "store/returns/names.hpp"
#include "store/returns/reel.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

namespace tessal_store::returns::import {
struct ReturnImportError;
}

namespace tessal_store::returns::known {

using reel::ReelFacts;

struct Known {
    std::vector<names::KnownSplice> splices;  // with the labels the reel had, in order
    std::optional<ReelFacts> facts;           // absent without a known reel
    bool from_session = false;                // the labels are the open reel's own
    // The stored copy that `facts` were read from.
    std::optional<std::filesystem::path> path;

    // One answer per splice of the returned reel. A known reel of another
    // sample format lends no names; otherwise its file is read again only
    // to confirm joins and parts. Fails `NotAReel` when that file cannot be
    // opened.
    std::expected<std::vector<names::Reattach>, import::ReturnImportError> reattach(const ReelFacts& returned) const;
};

// The file's reel facts; `NotAReel` when it cannot be opened or read as one.
std::expected<ReelFacts, import::ReturnImportError> reel_facts(const std::filesystem::path& path);

}  // namespace tessal_store::returns::known
