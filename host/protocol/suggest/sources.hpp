#pragma once
// The sources the `suggest` domain knows: the list the reel session hands it
// each time its sources are bound again, replaced whole. A source is named
// on the wire by the SHA-256 of its file's bytes, never by a path.
#include "host/protocol/suggest/wire.hpp"
#include "reel/source.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessal_host::protocol::suggest::sources {

// One source that may be analysed.
struct Staged {
    std::string path;
    tessal_reel::ContentHash hash;  // the SHA-256 of the file's bytes
    std::uint32_t rate = 0;
    std::uint32_t frames = 0;
    std::uint16_t channels = 0;
    bool operator==(const Staged&) const = default;

    // Its wire form; none when its hash does not write as a digest.
    std::optional<wire::SuggestSource> info() const;
};

// Whether an entry can be analysed at all: a rate, frames and 1 to 32 channels.
bool accepts(const Staged& s);

// The process's staged list behind its mutex.
class Registry {
public:
    // Replaces the list: only the entries it accepts, each content hash once,
    // at the place of its last occurrence.
    void stage(std::vector<Staged> list);
    std::vector<Staged> list() const;
    std::optional<Staged> find(const tessal_reel::ContentHash& hash) const;

private:
    mutable std::mutex mutex_;
    std::vector<Staged> held_;
};

// The process's registry, made on first use and never destroyed.
Registry& SOURCES();

// The reel session's staging callback.
void stage_session(std::vector<Staged> list);

}  // namespace tessal_host::protocol::suggest::sources

namespace tessal_host::protocol::suggest {
using sources::Staged;
using sources::stage_session;
}  // namespace tessal_host::protocol::suggest
