/*
 * Finds the write-records folder named by TESSAL_CARD_WRITES, lists the mounted card volumes and
 * picks one by volume key or by a plan's volume identity, rewrites error texts for the musician,
 * and counts read-backs for a publication's progress. `words` works in two passes: the card's
 * mount path is first swapped for its label, then each "/" that opens a path starts a run that is
 * replaced whole by words for what it is. `path_end` decides where such a run stops, letting
 * spaces through when the next word runs into a "/" unless an operating-system cause follows.
 * Nothing is cached: each call reads the environment and the volumes again.
 */
#include "host/protocol/write/world.hpp"

#include "host/protocol/card/volumes.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"
#include "store/volumes.hpp"

#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace tessal_host::protocol::write::world {

namespace fs = std::filesystem;
namespace probe = tessal_card::volume::probe;

namespace {

// Unset and empty give the same empty string, so callers treat an empty variable as absent.
std::string variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
}

// True only when the folder is a directory afterwards; an existing folder counts as made, while a
// path already taken by something that is not a directory does not.
bool made(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return false;
    return fs::is_directory(folder, error) && !error;
}

// The characters after which a "/" begins a path.
bool opens_path(char c) {
    // A colon is an opener, so in "Retry: /tmp/y" the "/" starts a path, while in "a/b" it does
    // not.
    switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': case '"': case '\'': case '(': case ')': case ',':
    case ':': case ';':
        return true;
    default:
        return false;
    }
}

// The characters that end a path (a space is judged apart).
bool ends_path(char c) {
    // Neither ':' nor ' ' ends a path here: a colon may sit inside a folder name, trailing colons
    // are trimmed by `words`, and a space is weighed in `path_end`.
    switch (c) {
    case '\t': case '\n': case '\f': case '\r': case '"': case '\'': case '(': case ')': case ',': case ';':
        return true;
    default:
        return false;
    }
}

// Whether the space at `at` joins an error's subject to an operating-system
// cause ("{path}: Input/output error (os error 5)"). The cause is known by the
// number it names, so a folder name with a colon and a space in it (typed "/ "
// in the Finder: "Mix: final/a.wav") is not taken for one.
bool cause_follows(std::string_view text, std::size_t at) {
    // Precondition: `at` is the index of a space with a character before it, which holds because
    // scans begin after the path's leading "/". For "/tmp/x.wav: Input/output error (os error 5)",
    // the space follows ':' and the cause text follows it, so the path ends there.
    return text[at - 1] == ':' && tessal_platform::starts_with_os_error_text(text.substr(at + 1));
}

// Where the path whose scan begins at `from` ends: at a character that ends
// paths, or at a space unless the word after it runs straight into a "/" and
// is not the start of an operating-system cause.
std::size_t path_end(std::string_view text, std::size_t from) {
    // Trace "/Users/ann/Music/Live Set/a.wav: Input/output error": the space before "Set" is
    // followed by a word that reaches "/", so the scan jumps on; at the space after "a.wav:" a
    // cause follows, so the path ends there.
    std::size_t at = from;
    while (at < text.size()) {
        const char c = text[at];
        if (ends_path(c)) break;
        if (c == ' ') {
            std::size_t word = at + 1;
            while (word < text.size() && !ends_path(text[word]) && text[word] != ' ' && text[word] != '/') ++word;
            // The word must be non-empty, so " /tmp" after a path begins a new path rather than
            // joining the previous one.
            if (word > at + 1 && word < text.size() && text[word] == '/' && !cause_follows(text, at)) {
                at = word;
                continue;
            }
            break;
        }
        ++at;
    }
    return at;
}

// Occurrences are found left to right and the search resumes after each match, so replaced text is
// never searched again.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(what, from)) != std::string_view::npos; from = at + what.size()) {
        out.append(text.substr(from, at - from));
        out.append(with);
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::expected<Folders, NoFolder> folders() {
    const std::string root = variable(card_writes_variable);
    // The root must be absolute and must not reach the volumes folder; values such as
    // "/Volumes/CARD/writes" are refused before anything is made.
    if (root.empty() || root.front() != '/' || tessal_store::volumes::path_reaches_volumes(root))
        return std::unexpected(NoFolder{});
    const fs::path renders = fs::path(root) / "renders";
    const fs::path journals = fs::path(root) / "journals";
    // Both folders are made before the journal store is opened on `journals`.
    if (!made(renders) || !made(journals)) return std::unexpected(NoFolder{});
    auto store = tessal_card::journal::store::JournalStore::open(journals);
    if (!store) return std::unexpected(NoFolder{});
    return Folders{std::move(*store), renders};
}

std::expected<std::vector<Volume>, NoCard> listed() {
    auto volumes = probe::list(card::volumes_folder::current(), probe::listing_budget);
    // A failed listing is reported as NoCard, the same as a key that matches nothing.
    if (!volumes) return std::unexpected(NoCard{});
    return std::move(*volumes);
}

std::expected<Volume, NoCard> by_key(std::string_view key) {
    auto volumes = listed();
    if (!volumes) return std::unexpected(volumes.error());
    // Keys are compared byte for byte and the first match in listing order is returned.
    for (auto& volume : *volumes)
        if (card::key(volume).str() == key) return std::move(volume);
    return std::unexpected(NoCard{});
}

std::expected<Volume, NoCard> of_plan(const tessal_card::plan::types::WritePlan& plan) {
    auto volumes = listed();
    if (!volumes) return std::unexpected(volumes.error());
    // Both the UUID and the media size must match, so a different card that shares one of them is
    // not taken.
    for (auto& volume : *volumes)
        if (volume.uuid == plan.volume.uuid && volume.media_bytes == plan.volume.media_bytes) return std::move(volume);
    return std::unexpected(NoCard{});
}

text::Detail words(std::string_view given, std::string_view mount_path, std::string_view label) {
    struct Folder {
        std::string value;
        std::string_view words;
    };
    // The host's own folders, the write records before the snapshots; the first whose value
    // prefixes a path names it.
    std::vector<Folder> own;
    if (auto v = variable(card_writes_variable); !v.empty()) own.push_back({std::move(v), "Tessal's write records"});
    if (auto v = variable("TESSAL_SNAPSHOT_STORE"); !v.empty()) own.push_back({std::move(v), "Tessal's snapshots"});

    // The mount path is replaced first, so "/Volumes/MG CARD/mg1.wav" becomes "MG CARD/mg1.wav",
    // whose "/" follows a letter and is then kept.
    const std::string text =
        mount_path.empty() ? std::string(given)
                           : replace_all(given, tessal_platform::utf8::lossy(mount_path), label);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        // A "/" opens a path only at the start of the text or after an opener character.
        const bool starts = c == '/' && (at == 0 || opens_path(text[at - 1]));
        // Device names such as "/dev/disk4s1" are copied as they stand.
        if (!starts || text.compare(at, 5, "/dev/") == 0) {
            out.push_back(c);
            ++at;
            continue;
        }
        std::string_view replacement = "a file on this Mac";
        std::size_t scan = at + 1;
        for (const auto& folder : own) {
            // For "/home/me/writes/journals/ab.journal" with writes at "/home/me/writes", the scan
            // skips past the folder's value, so a space inside that value ("/Users/ann/Tessal
            // writes") cannot end the path early.
            if (text.compare(at, folder.value.size(), folder.value) == 0) {
                replacement = folder.words;
                scan = std::max(scan, at + folder.value.size());
                break;
            }
        }
        // Trailing '.' and ':' go back to the sentence, as in "at /tmp/x: done"; trimming never
        // reaches back into a matched folder value.
        std::size_t end = path_end(text, scan);
        while (end > scan && (text[end - 1] == '.' || text[end - 1] == ':')) --end;
        out.append(replacement);
        at = end;
    }
    // `lossy` reduces the result to printable ASCII, at most 256 characters.
    return text::Detail::lossy(out);
}

// Only ReadBackRecorded counts; the count saturates at the 32-bit maximum instead of wrapping, the
// progress call is skipped when empty, and every step returns false so a run is never stopped.
bool RunHooks::at(const tessal_card::publish::engine::StopPoint& point) {
    if (point.step != tessal_card::publish::engine::Step::ReadBackRecorded) return false;
    if (count_ < std::numeric_limits<std::uint32_t>::max()) ++count_;
    if (progress_) progress_(count_);
    return false;
}

}  // namespace tessal_host::protocol::write::world
