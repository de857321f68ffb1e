/*
 * Remounts a card read-only to check what was written to it, and ejects it.
 * verify_after_remount_with identifies the card's device and calls the store's ensure_off before
 * unmounting. It then mounts the card read-only, at the same folder unless that folder sat
 * directly in /Volumes, in which case the new place is looked up. Next it identifies the card
 * again, opens a CardRoot there, hashes each planned target and records the outcome. eject_with
 * ejects the device, then checks that no attached volume still carries the card's identity before
 * recording Ejected or EjectedUnconfirmed, or EjectRefused when the eject is turned down. Every
 * step's failure becomes a RemountError variant, which text() renders.
 */
#include "card/publish/remount.hpp"

#include "card/publish/remount/macos.hpp"
#include "platform/utf8.hpp"
#include "reel/overload.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tessal_card::publish::remount {

namespace {

namespace event = journal::record::event;
using volume::probe::same_path;

// The folder and last name of a path, extra separators ignored.
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // Trailing slashes are stripped, except for a lone "/", so "/Volumes/CARD/" splits into
    // "/Volumes" and "CARD".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    // A slash at index 0 keeps "/" as the folder, so "/CARD" gives "/" and "CARD". A path without
    // any slash gives an empty folder.
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// A card mounted in the volumes folder comes back wherever the disk tool
// puts it there; one mounted anywhere else comes back in the same place.
std::optional<std::string> mount_point_for(std::string_view path) {
    const auto [folder, last] = split_last(path);
    // An empty, "." or ".." last part names no entry directly in the folder, so such a path is
    // mounted back at the path as given.
    const bool ordinary = !last.empty() && last != "." && last != "..";
    // nullopt lets the mount step choose the place itself; the caller then has to find where the
    // card went.
    if (ordinary && same_path(folder, "/Volumes")) return std::nullopt;
    return tessal_platform::utf8::lossy(path);
}

}  // namespace

// Each alternative gets its own wording. Inspection and Journaling pass their inner text through
// unchanged.
std::string RemountError::text() const {
    return std::visit(
        tessal_reel::Overload{
            [](const error::Inspection& e) { return e.error.text(); },
            [](const error::Refused& e) { return fmt::format("refused: {}", e.why); },
            [](const error::Unmount& e) { return fmt::format("the card could not be unmounted: {}", e.why); },
            [](const error::MountReadOnly& e) { return fmt::format("the card could not be mounted read-only: {}", e.why); },
            [](const error::NotEjected& e) { return fmt::format("the card was not ejected: {}", e.why); },
            [](const error::EjectedBut& e) { return fmt::format("the card was ejected, but {}", e.why); },
            [](const error::Reading& e) { return fmt::format("reading the card: {}", e.error.text()); },
            [](const error::Journaling& e) { return e.error.text(); },
            [](const error::Unsupported&) -> std::string { return "remounting a card is supported on macOS only"; },
        },
        value);
}

std::optional<std::string> whole_disk_of(std::string_view device) {
    constexpr std::string_view prefix = "/dev/disk";
    if (!device.starts_with(prefix) || device.size() < prefix.size()) return std::nullopt;
    const std::string_view rest = device.substr(prefix.size());
    // The first 's' splits the disk number from the slice, and both must be non-empty digits.
    // "4s1" gives "/dev/disk4", while "4", "s1", "4s" and "4s1s2" give none.
    const std::size_t s = rest.find('s');
    if (s == std::string_view::npos) return std::nullopt;
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view number = rest.substr(0, s), slice = rest.substr(s + 1);
    if (!digits(number) || !digits(slice)) return std::nullopt;
    return fmt::format("/dev/disk{}", number);
}

std::expected<Remounted, RemountError> verify_after_remount_with(std::string_view mount_path, const WritePlan& plan,
                                                                 const JournalStore& store, ActHooks& hooks) {
    // Checks the card at mount_path against the plan and yields its current mount path and device,
    // which every later step uses.
    auto identified = macos::identify(mount_path, plan);
    if (!identified) return std::unexpected(identified.error());
    const std::string& path = identified->mount_path;
    const std::string& device = identified->device;
    if (auto off = store.ensure_off(path); !off) return std::unexpected(RemountError{error::Journaling{off.error()}});

    if (auto unmounted = macos::act(DiskAct::Unmount, plan, device, std::nullopt, hooks); !unmounted)
        return std::unexpected(unmounted.error());
    // A folder left behind on this computer's own disk is no mount.
    if (auto still = volume::probe::statfs(path); still && same_path(still->mounted_on, path) && still->mounted_from == device)
        return std::unexpected(RemountError{error::Unmount{"the card is still mounted after the unmount"}});

    // Decided before mounting, because the mount step needs to know whether to choose the place
    // itself.
    const auto mount_point = mount_point_for(path);
    if (auto mounted = macos::act(DiskAct::MountReadOnly, plan, device, mount_point, hooks); !mounted)
        return std::unexpected(mounted.error());
    std::string now = path;
    // When the disk tool chose the place, find_mount looks up where the device is now mounted.
    if (!mount_point) {
        auto found = macos::find_mount(device);
        if (!found) return std::unexpected(found.error());
        now = std::move(*found);
    }
    // Identifying again makes sure no other volume that ended up at that place is hashed in the
    // card's stead.
    auto again = macos::identify(now, plan);
    if (!again) return std::unexpected(again.error());
    if (again->device != device)
        return std::unexpected(RemountError{error::Refused{"another volume is mounted where the card was remounted"}});

    auto root = medium::CardRoot::open(now);
    if (!root) return std::unexpected(RemountError{error::Reading{root.error()}});
    auto mounted = root->mounted_from();
    if (!mounted) return std::unexpected(RemountError{error::Reading{mounted.error()}});
    // The root's own mount facts must confirm both the device and read-only, not just the mount
    // step's success.
    if (mounted->device != device || !mounted->read_only)
        return std::unexpected(RemountError{error::Refused{"the card did not come back read-only from its device"}});

    Remounted out;
    out.mount_path = now;
    for (const auto& target : plan.targets) {
        // digest reads past the page cache, so the hashes come from the medium rather than from
        // pages left by the writes.
        auto digest = root->digest(target.target.file_name());
        if (!digest) return std::unexpected(RemountError{error::Reading{digest.error()}});
        const auto& back = *digest;
        // A missing file, a wrong size or a wrong hash marks the target as mismatched, while a
        // read error stops the verification altogether.
        if (!back || back->bytes != target.new_file.size || back->sha256 != target.new_file.sha256)
            out.mismatched.push_back(target.target);
    }
    out.verified = out.mismatched.empty();
    // The event is recorded even when targets mismatch; verified is true only when none did.
    if (auto recorded = macos::record(store, plan, event::Remounted{out.verified, out.mismatched}); !recorded)
        return std::unexpected(recorded.error());
    return out;
}

std::expected<std::string, RemountError> eject_with(std::string_view mount_path, const WritePlan& plan,
                                                    const JournalStore& store, ActHooks& hooks) {
    auto identified = macos::identify(mount_path, plan);
    if (!identified) return std::unexpected(identified.error());
    const std::string& device = identified->device;
    // The whole disk is derived first, so an unexpected device name is refused before anything is
    // ejected.
    auto whole = whole_disk_of(device);
    if (!whole) return std::unexpected(RemountError{error::Refused{fmt::format("unexpected device {}", device)}});

    if (auto ejected = macos::act(DiskAct::Eject, plan, device, std::nullopt, hooks); !ejected) {
        // Only a NotEjected failure is journaled, as EjectRefused; any other error returns
        // unrecorded.
        const auto* refused = ejected.error().as<error::NotEjected>();
        if (!refused) return std::unexpected(ejected.error());
        if (auto recorded = macos::record(store, plan, event::EjectRefused{refused->why}); !recorded)
            return std::unexpected(recorded.error());
        return std::unexpected(ejected.error());
    }

    std::string why;
    // After the eject, the card's identity must be carried by no attached volume for the eject to
    // count as confirmed.
    auto left = macos::carriers(plan, std::nullopt);
    if (left && left->empty()) {
        if (auto recorded = macos::record(store, plan, event::Ejected{}); !recorded) return std::unexpected(recorded.error());
        // The whole disk, such as "/dev/disk4" for "/dev/disk4s1".
        return *whole;
    }
    if (left) {
        std::string devices;
        for (const auto& carrier : *left) devices += (devices.empty() ? "" : ", ") + carrier;
        why = fmt::format("another volume with its identity is attached ({})", devices);
    } else if (const auto* unknown = std::get_if<carriers::Unread::Unidentified>(&left.error().value)) {
        why = fmt::format("another volume the size of this card ({}) can't be identified", unknown->device);
    } else {
        why = "the attached volumes could not be listed to confirm it";
    }
    if (auto recorded = macos::record(store, plan, event::EjectedUnconfirmed{why}); !recorded)
        return std::unexpected(recorded.error());
    // The eject itself succeeded, so the error is EjectedBut, and its event has already been
    // journaled.
    return std::unexpected(RemountError{error::EjectedBut{std::move(why)}});
}

}  // namespace tessal_card::publish::remount
