// The run half of the disk tool's volume information: one bounded run of
// the tool, its answer judged.
#include "card/volume/child.hpp"
#include "card/volume/diskutil.hpp"

#include "platform/utf8.hpp"

#include <sys/wait.h>

namespace tessal_card::volume::diskutil {

// Runs `program info -plist target` once, with output, error output and time bounded, and turns
// each way the run can end into a DiskInfoError kind before any parsing.
Result disk_info_with(const std::string& program, const std::string& target, std::chrono::milliseconds timeout) {
    auto ended = child::run(program, {"info", "-plist", target},
                            {.output_limit = output_limit, .error_limit = error_output_limit, .deadline = timeout,
                             .poll = poll_interval});
    // A start failure (such as a missing program) becomes Run, a failed wait becomes Failed, and a
    // passed deadline becomes Timeout with no text.
    if (!ended) {
        switch (ended.error().kind) {
        case child::Failure::Kind::Start:
            return std::unexpected(DiskInfoError{DiskInfoError::Kind::Run, ended.error().message});
        case child::Failure::Kind::Wait:
            return std::unexpected(DiskInfoError{DiskInfoError::Kind::Failed, ended.error().message});
        case child::Failure::Kind::Timeout:
            return std::unexpected(DiskInfoError{DiskInfoError::Kind::Timeout, {}});
        }
    }
    // A nonzero exit or an end by signal fails even after a full answer was printed; the message
    // is the tool's error output, trimmed.
    if (!WIFEXITED(ended->status) || WEXITSTATUS(ended->status) != 0) {
        const std::string_view text = tessal_platform::utf8::valid(ended->errors) ? std::string_view(ended->errors) : "";
        return std::unexpected(DiskInfoError{DiskInfoError::Kind::Failed, std::string(tessal_platform::utf8::trim(text))});
    }
    // This check comes only after a clean exit: output of exactly output_limit bytes passes, and
    // one byte more is TooLarge.
    if (ended->output.size() > output_limit) return std::unexpected(DiskInfoError{DiskInfoError::Kind::TooLarge, {}});
    if (!tessal_platform::utf8::valid(ended->output))
        return std::unexpected(DiskInfoError{DiskInfoError::Kind::Unreadable, "not UTF-8"});
    return parse(ended->output);
}

}  // namespace tessal_card::volume::diskutil
