// A test fixture: publishes or resumes one plan with the real engine, and
// can kill itself (SIGKILL) as the run reaches a chosen stop point, so that
// tests see what a crash at that instant leaves behind.
//
//   tessal-card-publish publish|resume JOURNALS MOUNT PLANFILE [--die-at N]
//
// With --die-at N, every stop point reached is printed as "at N STEP FILE"
// (N counted from 1, FILE "-" when the step has no target) before the run
// goes on, and the process kills itself right after printing the Nth;
// without it, nothing is printed until the run ends. The last
// line is the outcome as one JSON object: {"result":"written","run":R,
// "files":[...],"sidecars_removed":[...],"sidecars_found":[...]} (exit 0) or
// {"result":"error","kind":KIND,"text":TEXT} (exit 2).
#include "card/publish/engine.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

namespace engine = tessal_card::publish::engine;

constexpr const char* kinds[] = {"PlanForm",      "Unconsented",   "Inspection",     "NotDirect",
                                 "OtherCard",     "JournalFailed", "StartedBefore",  "NeverStarted",
                                 "TempNameTaken", "CardChanged",   "SourceDiffers",  "Appeared",
                                 "ReadBackDiffers", "CannotContinue", "Io",          "Interrupted"};

class Dying final : public engine::Hooks {
public:
    explicit Dying(long die_at) : die_at_(die_at) {}
    bool at(const engine::StopPoint& point) override {
        ++count_;
        if (die_at_ == 0) return false;
        std::cout << "at " << count_ << ' ' << engine::name(point.step) << ' '
                  << (point.target ? point.target->file_name() : "-") << '\n'
                  << std::flush;
        if (count_ == die_at_) ::raise(SIGKILL);
        return false;
    }

private:
    long die_at_;
    long count_ = 0;
};

[[noreturn]] void usage() {
    std::cerr << "usage: tessal-card-publish publish|resume JOURNALS MOUNT PLANFILE [--die-at N]\n";
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 4 && args.size() != 6) usage();
    if (args[0] != "publish" && args[0] != "resume") usage();
    long die_at = 0;
    if (args.size() == 6) {
        if (args[4] != "--die-at") usage();
        die_at = std::stol(args[5]);
    }
    std::ifstream in(args[3], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto plan = tessal_card::plan::types::read_plan(std::string_view(text));
    if (!plan) {
        std::cerr << "the plan file: " << plan.error().message << "\n";
        return 1;
    }
    auto store = tessal_card::journal::store::JournalStore::open(args[1]);
    if (!store) {
        std::cerr << store.error().text() << "\n";
        return 1;
    }

    Dying hooks(die_at);
    auto outcome = args[0] == "publish" ? engine::publish(args[2], *plan, *store, hooks)
                                        : engine::resume(args[2], *plan, *store, hooks);
    nlohmann::ordered_json out;
    if (outcome) {
        out["result"] = "written";
        out["run"] = outcome->run;
        auto& files = out["files"] = nlohmann::ordered_json::array();
        for (const auto& [target, sha256] : outcome->files) files.push_back(target.file_name());
        out["sidecars_removed"] = outcome->sidecars_removed;
        out["sidecars_found"] = outcome->sidecars_found;
    } else {
        out["result"] = "error";
        out["kind"] = kinds[outcome.error().value.index()];
        out["text"] = outcome.error().text();
    }
    std::cout << out.dump() << "\n" << std::flush;
    return outcome ? 0 : 2;
}
