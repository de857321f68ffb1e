#pragma once
// One file an export placed in its output folder, as both exports and the
// folder receipt record it.
#include <cstdint>
#include <string>
#include <variant>

#include "morphagene/slot.hpp"
#include "render/receipt.hpp"

namespace tessal_render::export_ {

// None when the file was recognised from an earlier export, not written now.
using FileReceipt = std::variant<std::monostate, receipt::RenderReceipt, receipt::EmptyReelReceipt>;

struct ExportedFile {
    tessal_morphagene::slot::Slot slot;
    std::string name;    // the slot's file name, "mg1.wav" .. "mgw.wav"
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lowercase hex digits
    FileReceipt receipt;

    bool operator==(const ExportedFile&) const = default;
};

}  // namespace tessal_render::export_
