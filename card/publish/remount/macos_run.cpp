// The disk tool run under the bounds every act shares.
#include "card/publish/remount/macos.hpp"

#include "card/volume/child.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

namespace tessal_card::publish::remount::macos {

// Runs program under limits on output, error output and time. A timeout or a launch failure
// becomes an error string; any finished run becomes a ToolExit, whatever its status.
ToolRun run_diskutil_with(const std::string& program, const std::vector<std::string>& args,
                          std::uint64_t output_limit, std::chrono::milliseconds deadline) {
    // The verb names the run in messages and is empty when there are no arguments.
    const std::string verb = args.empty() ? std::string() : args.front();
    namespace child = volume::child;
    auto ended = child::run(program, args,
                            {.output_limit = static_cast<std::size_t>(output_limit),
                             .error_limit = tool_error_limit,
                             .deadline = deadline,
                             .poll = tool_poll});
    if (!ended) {
        // A timeout gets a message naming the verb, such as "diskutil list did not finish in
        // time".
        if (ended.error().kind == child::Failure::Kind::Timeout)
            return std::unexpected(fmt::format("diskutil {} did not finish in time", verb));
        return std::unexpected(ended.error().message);
    }
    // The size check comes before the status, so 1001 bytes against a limit of 1000 is refused
    // even after exit 1.
    if (ended->output.size() > output_limit) return std::unexpected(fmt::format("diskutil {} printed too much", verb));
    ToolExit exit{ended->status == 0, tessal_platform::utf8::lossy(ended->output)};
    // Error output is appended only after a non-zero exit, and only when it is valid UTF-8.
    if (!exit.succeeded && tessal_platform::utf8::valid(ended->errors)) exit.text += ended->errors;
    return exit;
}

ToolRun run_diskutil(const std::vector<std::string>& args, std::uint64_t output_limit) {
    return run_diskutil_with(volume::probe::disk_tool(), args, output_limit, tool_deadline);
}

}  // namespace tessal_card::publish::remount::macos
