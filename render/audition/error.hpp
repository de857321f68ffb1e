#pragma once
// The audition cache's one failure type: what went wrong with the cache
// folder, a shard, a record or the render of an entry.
#include <string>
#include <type_traits>
#include <variant>

#include "platform/io_error.hpp"
#include "platform/sys_error.hpp"
#include "render/error.hpp"

namespace tessal_render::audition {

using tessal_platform::IoKind;

namespace cache_error {
// Rendering, writing or publishing the WAV file failed, or the folder's
// data-volume check failed otherwise than by being outside the data volume.
struct Render {
    RenderError error;
    bool operator==(const Render&) const = default;
};
struct OutsideDataVolume {
    bool operator==(const OutsideDataVolume&) const = default;
};
struct InvalidPath {
    bool operator==(const InvalidPath&) const = default;
};
// The folder is not an audition cache: another marker, or no marker and not empty.
struct Foreign {
    bool operator==(const Foreign&) const = default;
};
struct ShardNotFolder {
    bool operator==(const ShardNotFolder&) const = default;
};
struct RecordWrite {
    IoKind kind;
    bool operator==(const RecordWrite&) const = default;
};
struct Io {
    IoKind kind;
    bool operator==(const Io&) const = default;
};
}  // namespace cache_error

struct CacheError {
    std::variant<cache_error::Render, cache_error::OutsideDataVolume, cache_error::InvalidPath, cache_error::Foreign,
                 cache_error::ShardNotFolder, cache_error::RecordWrite, cache_error::Io>
        value;

    template <typename V>
        requires std::is_constructible_v<decltype(value), V>
    CacheError(V v) : value(std::move(v)) {}

    // A render error as the cache reports it: OutsideDataVolume stands on its
    // own, every other one is wrapped in Render.
    static CacheError of(RenderError error);

    bool operator==(const CacheError&) const = default;
    template <typename V>
    bool is() const { return std::holds_alternative<V>(value); }

    // "Render(Capacity)", "RecordWrite(AlreadyExists)", "Foreign".
    std::string debug() const;
};

namespace files {
// A failed system call as the cache's Io failure, with the error's kind.
CacheError io_error(tessal_platform::SysError error);
}  // namespace files

}  // namespace tessal_render::audition
