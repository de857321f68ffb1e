#include "host/protocol/write/world.hpp"

#include "platform/utf8.hpp"
#include "store/volumes.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessal_host::protocol::write::world {

namespace fs = std::filesystem;

namespace {

std::string_view environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string_view() : std::string_view(value);
}

bool make_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec && fs::is_directory(path, ec);
}

// A character after which a "/" starts a path.
bool opens_path(char c) {
    switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': case '"': case '\'': case '(': case ')': case ',':
    case ':': case ';':
        return true;
    default:
        return false;
    }
}

// A character that ends a path (a space may not).
bool ends_path(char c) {
    switch (c) {
    case '\t': case '\n': case '\f': case '\r': case '"': case '\'': case '(': case ')': case ',': case ';':
        return true;
    default:
        return false;
    }
}

// Where a path that is scanned from `from` ends: at a closing character or the
// text's end; at a space unless a word after it runs straight into a "/".
std::size_t path_end(std::string_view text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size()) {
        const char c = text[at];
        if (ends_path(c)) break;
        if (c == ' ') {
            std::size_t word = at + 1;
            while (word < text.size() && !ends_path(text[word]) && text[word] != ' ' && text[word] != '/') ++word;
            if (word > at + 1 && word < text.size() && text[word] == '/') {
                at = word;
                continue;
            }
            break;
        }
        ++at;
    }
    return at;
}

std::string replaced_all(std::string text, std::string_view what, std::string_view with) {
    if (what.empty()) return text;
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(what, at)) != std::string::npos; at = found + what.size()) {
        out.append(text, at, found - at);
        out += with;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

std::expected<Folders, NoFolder> folders() {
    const std::string_view value = environment(card_writes_variable);
    if (value.empty() || value.front() != '/' || tessal_store::volumes::path_reaches_volumes(value))
        return std::unexpected(NoFolder{});
    const fs::path root(value);
    if (!make_folder(root / "renders") || !make_folder(root / "journals")) return std::unexpected(NoFolder{});
    auto journals = tessal_card::journal::store::JournalStore::open(root / "journals");
    if (!journals) return std::unexpected(NoFolder{});
    return Folders{std::move(*journals), root / "renders"};
}

text::Detail words(std::string_view text, std::string_view mount_path, std::string_view label) {
    std::vector<std::pair<std::string_view, std::string_view>> own;
    for (auto [name, said] : {std::pair<std::string_view, std::string_view>{card_writes_variable, "Tessal's write records"},
                              {"TESSAL_SNAPSHOT_STORE", "Tessal's snapshots"}}) {
        const auto value = environment(name);
        if (!value.empty()) own.emplace_back(value, said);
    }
    std::string source(text);
    if (!mount_path.empty()) source = replaced_all(std::move(source), tessal_platform::utf8::lossy(mount_path), label);

    const std::string_view t = source;
    std::string out;
    std::size_t at = 0;
    while (at < t.size()) {
        const bool starts = t[at] == '/' && (at == 0 || opens_path(t[at - 1])) && !t.substr(at).starts_with("/dev/");
        if (!starts) {
            out += t[at++];
            continue;
        }
        std::string_view said = "a file on this Mac";
        std::size_t scan = at;
        for (const auto& [value, words_for] : own) {
            if (t.substr(at).starts_with(value)) {
                said = words_for;
                scan = at + value.size();
                break;
            }
        }
        std::size_t end = path_end(t, scan);
        const std::size_t least = std::max(scan, at + 1);
        while (end > least && (t[end - 1] == '.' || t[end - 1] == ':')) --end;
        out += said;
        at = end;
    }
    return text::Detail::lossy(out);
}

}  // namespace tessal_host::protocol::write::world
