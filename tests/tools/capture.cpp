// Captures a mounted card into a snapshot store folder and prints the
// receipt as one JSON object, or the error: for tests and benchmarks of the
// card capture.
//
//   tessal-capture MOUNT_PATH STORE_FOLDER [--die-at-step N] [--die-at-point N] [--cancel-at-point N]
//
// --die-at-step N kills the process (SIGKILL) at the store's Nth durable step,
// --die-at-point N at the capture's Nth point; --cancel-at-point N asks the
// capture to stop from its Nth point on. Exit status: 0 with a receipt, 1
// with an error ({"error": text, "cancelled": bool}), 2 for bad arguments.
#include "card/snapshot/capture.hpp"
#include "store/snapshots/blobs.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

namespace {

namespace capture = tessal_card::snapshot::capture;
namespace reason = tessal_store::snapshots::manifest::reason;

// Each limit stays -1 (off) unless its option is given. The counters are raised before they are
// compared, so the first step or point is number 1 and a die limit of 0 never fires. A cancel
// limit of 0 makes `cancelled()` true before any point has been seen.
long die_at_step = -1, die_at_point = -1, cancel_at_point = -1;
long steps = 0, points = 0;

// Installed as the store's step hook in `main`. The Nth call kills the process with SIGKILL, so
// nothing after that durable step runs: no destructor, no later step and no printed receipt.
void on_step(std::string_view) {
    if (++steps == die_at_step) std::raise(SIGKILL);
}

// The observer handed to `capture_observed`. `at` counts the capture's points and may kill the
// process; `cancelled` lets the capture ask whether it should stop.
class Driver final : public tessal_card::snapshot::observer::Observer {
public:
    void at(const tessal_card::snapshot::observer::CapturePoint&) override {
        ++points;
        if (points == die_at_point) std::raise(SIGKILL);
    }
    // The point count only grows, so once this answers true it keeps answering true. With
    // --cancel-at-point 3 it is false after two points and true from the third point on.
    bool cancelled() override { return cancel_at_point >= 0 && points >= cancel_at_point; }
};

// Turns one alternative of a PartialReason into an object whose "reason" tag comes first, because
// ordered_json keeps insertion order, followed by that alternative's own fields.
nlohmann::ordered_json reason_json(const tessal_store::snapshots::PartialReason& r) {
    nlohmann::ordered_json out;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, reason::SkippedEntries>) {
                out = {{"reason", "skipped_entries"}, {"count", value.count}};
            } else if constexpr (std::is_same_v<T, reason::ChangedDuringCapture>) {
                out = {{"reason", "changed_during_capture"}, {"path", value.path}};
            } else if constexpr (std::is_same_v<T, reason::AppearedDuringCapture>) {
                out = {{"reason", "appeared_during_capture"}, {"path", value.path}};
            } else if constexpr (std::is_same_v<T, reason::VanishedDuringCapture>) {
                out = {{"reason", "vanished_during_capture"}, {"path", value.path}};
            } else if constexpr (std::is_same_v<T, reason::Unreadable>) {
                out = {{"reason", "unreadable"}, {"path", value.path}, {"error", value.error}};
            } else if constexpr (std::is_same_v<T, reason::VolumeLost>) {
                out = {{"reason", "volume_lost"}, {"detail", value.detail}};
            } else if constexpr (std::is_same_v<T, reason::VolumeChanged>) {
                out = {{"reason", "volume_changed"}, {"detail", value.detail}};
            } else if constexpr (std::is_same_v<T, reason::UnsettledTimestamp>) {
                out = {{"reason", "unsettled_timestamp"}, {"path", value.path}};
            } else {
                // Every alternative not matched above lands here, so each one must have an
                // `omitted` member or this will not compile.
                out = {{"reason", "more_reasons"}, {"omitted", value.omitted}};
            }
        },
        r);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // With no mount path or no store folder the tool exits 2 and prints nothing.
    if (argc < 3) return 2;
    // Options are read in pairs starting at argv[3]. A trailing option without a value is dropped
    // by the `i + 1 < argc` test. strtol turns a non-numeric value into 0, and an unknown option
    // exits 2.
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (option == "--die-at-step") die_at_step = value;
        else if (option == "--die-at-point") die_at_point = value;
        else if (option == "--cancel-at-point") cancel_at_point = value;
        else return 2;
    }
    // The hook is set before the store is opened, so every durable step from opening on is
    // counted.
    tessal_store::snapshots::blobs::detail::step_hook = on_step;

    auto store = tessal_store::snapshots::SnapshotStore::open(argv[2]);
    // A store that cannot be opened is reported in the same error shape as a failed capture, with
    // `cancelled` false, and the tool exits 1.
    if (!store) {
        std::printf("%s\n", nlohmann::json({{"error", store.error().text()}, {"cancelled", false}}).dump().c_str());
        return 1;
    }
    // Wall-clock milliseconds since the Unix epoch. A clock set before the epoch gives a negative
    // count, which is clamped to 0 because the field is unsigned.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    capture::CaptureOptions options;
    options.taken_at_unix_ms = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    Driver driver;
    auto receipt = capture::capture_observed(argv[1], *store, options, driver);
    if (!receipt) {
        // The error counts as a cancellation only when it holds the Cancelled alternative; `get`
        // yields null for any other error.
        const bool cancelled = receipt.error().get<capture::capture_error::Cancelled>() != nullptr;
        std::printf("%s\n", nlohmann::json({{"error", receipt.error().text()}, {"cancelled", cancelled}}).dump().c_str());
        return 1;
    }
    nlohmann::ordered_json out;
    out["id"] = receipt->id.to_hex();
    // A Partial completion lists its reasons, and `reasons` is still an array when that list is
    // empty. Any other completion is printed as "complete".
    if (const auto* partial = std::get_if<tessal_store::snapshots::manifest::Partial>(&receipt->completion)) {
        out["completion"] = "partial";
        out["reasons"] = nlohmann::ordered_json::array();
        for (const auto& r : partial->reasons) out["reasons"].push_back(reason_json(r));
    } else {
        out["completion"] = "complete";
    }
    // The `content` member appears only when the receipt carries content details; otherwise the
    // key is absent rather than null.
    if (receipt->content)
        out["content"] = {{"uuid", receipt->content->uuid},
                          {"media_bytes", receipt->content->media_bytes},
                          {"content_digest", receipt->content->content_digest.to_hex()}};
    out["files"] = receipt->files;
    out["added_blobs"] = receipt->added_blobs;
    out["added_bytes"] = receipt->added_bytes;
    out["reused"] = receipt->reused;
    out["cached_reads"] = receipt->cached_reads;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
