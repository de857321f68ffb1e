#include "host/protocol/operation.hpp"

#include "host/protocol/audition/domain.hpp"
#include "host/protocol/audition/result.hpp"
#include "host/protocol/card/domain.hpp"
#include "host/protocol/cardset/domain.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/reel/domain.hpp"
#include "host/protocol/returns/domain.hpp"
#include "host/protocol/settings/domain.hpp"
#include "host/protocol/suggest/analyze.hpp"
#include "host/protocol/write/dispatch.hpp"
#include "host/protocol/write/result.hpp"

#include <algorithm>

namespace tessal_host::protocol {

using schema::Json;

const std::vector<Domain>& domains() {
    static const std::vector<Domain> all = [] {
        std::vector<Domain> d = {
            {"app", {"app.version"}, {}},
            {"audition",
             {"audition.open", "audition.open_splice", "audition.open_return", "audition.status", "audition.close",
              "audition.reset", "audition.usage"},
             {}},
            {"card",
             {"card.contents", "card.organize", "card.contents_cancel", "card.contents_status", "card.open_copy",
              "card.volumes"},
             {"card.contents", "card.contents_cancel", "card.contents_status", "card.organize", "card.open_copy",
              "card.volumes"}},
            {"cardset",
             {"cardset.open", "cardset.create", "cardset.edit", "cardset.plan", "cardset.export", "cardset.progress",
              "cardset.cancel"},
             {}},
            {"project",
             {"project.state", "project.save", "project.save_as", "project.new", "project.open", "project.recover",
              "project.collect", "project.search", "project.relink", "project.accept", "project.sources",
              "project.job", "project.cancel", "project.reels", "project.reel"},
             {}},
            {"reel",
             {"reel.state", "reel.splices", "reel.spans", "reel.sources", "reel.peaks", "reel.source_peaks",
              "reel.sample_peak", "reel.gesture", "reel.undo", "reel.redo", "reel.slice_preview",
              "reel.slice_apply", "reel.suggested_cuts", "reel.import", "reel.sample", "reel.job", "reel.cancel",
              "reel.export", "reel.export_job", "reel.export_cancel"},
             {}},
            {"return",
             {"return.capture", "return.status", "return.capture_cancel", "return.snapshots", "return.compare",
              "return.row", "return.extract", "return.import", "return.import_status", "return.reference"},
             {}},
            {"settings",
             {"settings.catalog", "settings.chord", "settings.open", "settings.preview", "settings.read_card"},
             {}},
            {"suggest", {"suggest.sources", "suggest.analyze"}, {}},
            {"write",
             {"write.prepare", "write.job", "write.lines", "write.agree", "write.publish", "write.eject",
              "write.pending", "write.resume"},
             {}},
        };
        for (auto& domain : d)
            if (domain.results.empty()) domain.results = domain.operations;
        return d;
    }();
    return all;
}

namespace {

bool unserved_name(std::string_view op) {
    for (const auto& d : domains()) {
        if (d.word == "app" || d.word == "audition" || d.word == "card" || d.word == "cardset" ||
            d.word == "project" || d.word == "reel" ||
            d.word == "return" || d.word == "settings" || d.word == "suggest" || d.word == "write")
            continue;
        if (std::find(d.operations.begin(), d.operations.end(), op) != d.operations.end()) return true;
    }
    return false;
}

// A domain not served yet publishes one open object per operation, tagged by `op`.
Json by_name(const std::vector<std::string_view>& names) {
    std::vector<Json> branches;
    for (auto name : names) branches.push_back(schema::variant("op", name, {}, {}, false));
    return schema::one_of(std::move(branches));
}

}  // namespace

std::expected<Operation, std::string> decode_operation(const tessal_platform::json::Value& v) {
    if (auto a = app::read(v)) return Operation{*a};
    if (auto a = audition::read_operation(v)) return Operation{std::move(*a)};
    if (auto c = card::read_operation(v)) return Operation{std::move(*c)};
    if (auto c = cardset::read_operation(v)) return Operation{std::move(*c)};
    if (auto p = project::read_operation(v)) return Operation{std::move(*p)};
    if (auto r = reel::read_operation(v)) return Operation{std::move(*r)};
    if (auto r = returns::wire::read_operation(v)) return Operation{std::move(*r)};
    if (auto s = settings::read_operation(v)) return Operation{std::move(*s)};
    if (auto s = suggest::wire::read_operation(v)) return Operation{std::move(*s)};
    if (auto w = write::read_operation(v)) return Operation{std::move(*w)};
    if (v.is_object() && v.contains("op") && v["op"].is_string()) {
        auto op = v["op"].get<std::string>();
        if (unserved_name(op)) return Operation{Unserved{std::move(op)}};
    }
    return std::unexpected(std::string(decode_error_text));
}

Answer dispatch(Operation op) {
    if (std::holds_alternative<app::Operation>(op)) {
        auto answer = app::version();
        if (!answer) return answer.error();
        return OperationResult{std::move(*answer)};
    }
    if (auto* a = std::get_if<audition::Operation>(&op)) {
        auto answer = audition::dispatch_with(std::move(*a));
        if (!answer) return answer.error();
        return OperationResult{{}, audition::encode(*answer)};
    }
    if (auto* c = std::get_if<card::Operation>(&op)) {
        auto answer = card::serve(std::move(*c));
        if (!answer) return answer.error();
        return OperationResult{{}, card::encode(*answer)};
    }
    if (auto* c = std::get_if<cardset::Operation>(&op)) {
        auto context = cardset::world::process();
        return OperationResult{{}, cardset::encode(cardset::run(context, std::move(*c)))};
    }
    if (auto* p = std::get_if<project::Operation>(&op)) {
        auto answer = project::run(std::move(*p));
        if (!answer) return answer.error();
        return OperationResult{{}, project::encode(*answer)};
    }
    if (auto* r = std::get_if<reel::Operation>(&op)) {
        // The import runs under the document lock, which names where copied audio goes.
        if (auto* import = std::get_if<reel::op::Import>(r))
            return OperationResult{{}, reel::encode(project::import(*project::DOMAIN(), *import))};
        auto answer = reel::serve(std::move(*r));
        if (!answer) return answer.error();
        return OperationResult{{}, reel::encode(*answer)};
    }
    if (auto* r = std::get_if<returns::wire::Operation>(&op)) {
        auto answer = returns::dispatch(std::move(*r));
        if (!answer) return answer.error();
        return OperationResult{{}, returns::wire::encode(*answer)};
    }
    if (auto* s = std::get_if<settings::Operation>(&op)) {
        auto answer = settings::dispatch(std::move(*s));
        if (!answer) return answer.error();
        return OperationResult{{}, settings::encode(*answer)};
    }
    if (auto* s = std::get_if<suggest::wire::Operation>(&op))
        return OperationResult{{}, suggest::wire::encode(suggest::serve(*s))};
    if (auto* w = std::get_if<write::Operation>(&op)) {
        auto answer = write::dispatch(std::move(*w));
        if (!answer) return answer.error();
        return OperationResult{{}, write::encode(*answer)};
    }
    return Refusal{Unavailable{}};
}

Json operation_schema(schema::Generator& gen) {
    std::vector<Json> per_domain;
    for (const auto& d : domains())
        per_domain.push_back(d.word == "app"    ? app::operation_schema(gen)
                             : d.word == "audition" ? audition::operation_schema(gen)
                             : d.word == "card" ? card::operation_schema(gen)
                             : d.word == "cardset" ? cardset::operation_schema(gen)
                             : d.word == "project" ? project::operation_schema(gen)
                             : d.word == "reel" ? reel::operation_schema(gen)
                             : d.word == "return" ? returns::wire::operation_schema(gen)
                             : d.word == "settings" ? settings::operation_schema(gen)
                             : d.word == "suggest" ? suggest::wire::operation_schema(gen)
                             : d.word == "write" ? write::operation_schema(gen)
                                                : by_name(d.operations));
    return schema::branches(per_domain);
}

Json result_schema(schema::Generator& gen) {
    std::vector<Json> per_domain;
    for (const auto& d : domains())
        per_domain.push_back(d.word == "app"    ? app::result_schema(gen)
                             : d.word == "audition" ? audition::result_schema(gen)
                             : d.word == "card" ? card::result_schema(gen)
                             : d.word == "cardset" ? cardset::result_schema(gen)
                             : d.word == "project" ? project::result_schema(gen)
                             : d.word == "reel" ? reel::result_schema(gen)
                             : d.word == "return" ? returns::wire::result_schema(gen)
                             : d.word == "settings" ? settings::result_schema(gen)
                             : d.word == "suggest" ? suggest::wire::result_schema(gen)
                             : d.word == "write" ? write::result_schema(gen)
                                                : by_name(d.results));
    return schema::branches(per_domain);
}

}  // namespace tessal_host::protocol
