#pragma once
// What the window has open and how its last autosave went (`ProjectStatus`),
// what a save, a save as or a new document did, how the previous session of
// a project ended, and the two choices the client sends with `project.new`
// and `project.recover`.
#include "host/protocol/project/wire/reason.hpp"
#include "host/protocol/project/wire/sources.hpp"

#include <expected>
#include <string>
#include <variant>

namespace tessal_host::protocol::project::wire {

namespace document {
struct Untitled {
    bool unsaved = false;
    bool operator==(const Untitled&) const = default;
};
struct Project {
    text::Label name;
    bool unsaved = false;
    std::uint32_t saved = 0;
    std::uint32_t autosaved = 0;  // 0 when no autosave is newer than the save
    bool operator==(const Project&) const = default;
};
struct Recovery {
    text::Label name;  // empty for the untitled reel
    std::uint32_t saved = 0;
    std::uint32_t autosaved = 0;
    bool untitled = false;
    bool operator==(const Recovery&) const = default;
};
}  // namespace document
using Document = std::variant<document::Untitled, document::Project, document::Recovery>;

namespace autosave {
struct None {
    bool operator==(const None&) const = default;
};
struct Autosaved {
    std::uint32_t revision = 0;
    bool operator==(const Autosaved&) const = default;
};
struct Failed {
    Reason reason;
    bool operator==(const Failed&) const = default;
};
}  // namespace autosave
using Autosave = std::variant<autosave::None, autosave::Autosaved, autosave::Failed>;

struct ProjectStatus {
    Document document;
    sources::SourceCounts sources;
    Autosave autosave;
    std::uint32_t job = 0;
    bool exporting = false;
    bool operator==(const ProjectStatus&) const = default;
};

enum class Previous : std::uint8_t { closed, ended_unexpectedly };

namespace closed {
struct Closed {
    bool autosave_left = false;
    bool operator==(const Closed&) const = default;
};
struct Refused {
    Reason reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace closed
using Closed = std::variant<closed::Closed, closed::Refused>;

namespace saved {
struct Saved {
    text::Label name;
    std::uint32_t revision = 0;
    bool left_autosave = false;
    bool operator==(const Saved&) const = default;
};
struct Refused {
    Reason reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace saved
using Saved = std::variant<saved::Saved, saved::Refused>;

enum class Keep : std::uint8_t { keep_autosave, discard_autosave };
enum class Choice : std::uint8_t { recover, keep_saved };

void write(Writer& w, const Document& d);
void write(Writer& w, const Autosave& a);
void write(Writer& w, const ProjectStatus& s);
void write(Writer& w, const Closed& c);
void write(Writer& w, const Saved& s);
std::string_view name(Previous previous);

// The readers of the two choices: the name, or the JSON reader's words.
std::expected<Keep, std::string> read_keep(const tessal_platform::json::Value& v);
std::expected<Choice, std::string> read_choice(const tessal_platform::json::Value& v);

// A member holding a label, with its description.
schema::Member label(Generator& gen, std::string name, std::string_view description);

Json document_schema(Generator& gen);
Json autosave_schema(Generator& gen);
Json project_status_schema(Generator& gen);
Json previous_schema(Generator& gen);
Json closed_schema(Generator& gen);
Json keep_schema(Generator& gen);
Json choice_schema(Generator& gen);
Json saved_schema(Generator& gen);

}  // namespace tessal_host::protocol::project::wire
