#pragma once
// The one error type of the snapshot store, blobs and manifests alike. Its
// text is a lower-case phrase that callers put into their own answers.
#include "platform/io_error.hpp"
#include "store/snapshots/digest.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace tessal_store::snapshots::error {

namespace store_error {
// A file-system step failed: which step, on which path, and the system's error.
struct Io {
    std::string op;
    std::filesystem::path path;
    tessal_platform::IoError error;
    bool operator==(const Io&) const = default;
};
struct BlobMismatch {
    Sha256 expected, actual;
    bool operator==(const BlobMismatch&) const = default;
};
struct CorruptBlob {
    Sha256 digest;
    bool operator==(const CorruptBlob&) const = default;
};
struct MissingBlob {
    Sha256 digest;
    bool operator==(const MissingBlob&) const = default;
};
struct InvalidManifest {
    std::string text;
    bool operator==(const InvalidManifest&) const = default;
};
struct NewerSchema {
    std::uint64_t found;
    bool operator==(const NewerSchema&) const = default;
};
struct TooLarge {
    std::uint64_t limit;
    bool operator==(const TooLarge&) const = default;
};
struct IdMismatch {
    bool operator==(const IdMismatch&) const = default;
};
struct UnknownManifest {
    bool operator==(const UnknownManifest&) const = default;
};
}  // namespace store_error

// The names of the steps an `Io` error can name.
namespace op {
inline constexpr std::string_view create_directory = "create directory";
inline constexpr std::string_view create_temporary_blob = "create temporary blob";
inline constexpr std::string_view open_blob = "open blob";
inline constexpr std::string_view read_blob = "read blob";
inline constexpr std::string_view write_temporary_blob = "write temporary blob";
inline constexpr std::string_view inspect_temporary_blob = "inspect temporary blob";
inline constexpr std::string_view flush_blob = "flush blob";
inline constexpr std::string_view publish_blob = "publish blob";
inline constexpr std::string_view list_manifests = "list manifests";
inline constexpr std::string_view open_manifest = "open manifest";
inline constexpr std::string_view read_manifest = "read manifest";
inline constexpr std::string_view create_temporary_manifest = "create temporary manifest";
inline constexpr std::string_view write_manifest = "write manifest";
inline constexpr std::string_view publish_manifest = "publish manifest";
}  // namespace op

// The schema this store reads and writes.
inline constexpr std::uint32_t supported_schema = 1;

struct StoreError {
    using Io = store_error::Io;
    using BlobMismatch = store_error::BlobMismatch;
    using CorruptBlob = store_error::CorruptBlob;
    using MissingBlob = store_error::MissingBlob;
    using InvalidManifest = store_error::InvalidManifest;
    using NewerSchema = store_error::NewerSchema;
    using TooLarge = store_error::TooLarge;
    using IdMismatch = store_error::IdMismatch;
    using UnknownManifest = store_error::UnknownManifest;

    std::variant<Io, BlobMismatch, CorruptBlob, MissingBlob, InvalidManifest, NewerSchema, TooLarge, IdMismatch,
                 UnknownManifest>
        value;

    static StoreError io(std::string_view op, const std::filesystem::path& path, tessal_platform::IoError error);
    // The `Io` error of a failed system call.
    static StoreError io_errno(std::string_view op, const std::filesystem::path& path, int err);

    template <class T>
    const T* get() const { return std::get_if<T>(&value); }

    // "blob {digest} is not in the store", "open blob /s/blobs/ab/ab..: No such
    // file or directory (os error 2)", ...
    std::string text() const;
    bool operator==(const StoreError&) const = default;
};

}  // namespace tessal_store::snapshots::error

namespace tessal_store::snapshots {
using error::StoreError;
}  // namespace tessal_store::snapshots
