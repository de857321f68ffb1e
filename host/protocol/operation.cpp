/*
 * Turns a request's JSON into one domain's operation and routes it to the handler that serves it.
 * Decoding offers the value to each domain's reader in the variant's order and keeps the first
 * that accepts it. Dispatch finds the variant's domain and hands the operation to it; a domain's
 * refusal becomes the answer unchanged, and a success becomes an OperationResult. Only the app
 * answer fills `body`; every other domain's result is written as compact JSON into `encoded`. The
 * two schema functions join the ten domains' branches in the same order.
 */
#include "host/protocol/operation.hpp"

#include "host/protocol/audition/domain.hpp"
#include "host/protocol/audition/result.hpp"
#include "host/protocol/card/contents_job.hpp"
#include "host/protocol/card/result.hpp"
#include "host/protocol/card/volumes.hpp"
#include "host/protocol/cardset/domain.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/reel/domain.hpp"
#include "host/protocol/returns/domain.hpp"
#include "host/protocol/returns/store.hpp"
#include "host/protocol/settings/domain.hpp"
#include "host/protocol/suggest/analyze.hpp"
#include "host/protocol/write/dispatch.hpp"
#include "host/protocol/write/result.hpp"

namespace tessal_host::protocol {

using schema::Json;

// The first reader to accept the value wins, so a value two readers would both take becomes the
// earlier domain's operation. Every rejection gives the same decode_error_text, with nothing from
// the individual readers.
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
    return std::unexpected(std::string(decode_error_text));
}

namespace {

// `card.open_copy`: the named reel, its listed and supported volume and the
// snapshot store that takes the copy are checked here; the copy then starts
// as the reel domain's job under the document lock, which names where copied
// audio goes.
std::expected<card::OperationResult, Refusal> open_copy(const card::op::OpenCopy& request) {
    // Every failed check below returns this one refusal, so the client cannot tell which check
    // failed.
    const Refusal unavailable{Unavailable{}};
    // The card's contents must already have been observed under this slot, name and version.
    auto observed = card::contents::observed(request.slot, request.name.str(), request.version.str());
    if (!observed) return std::unexpected(unavailable);
    auto volume = card::listed(request.volume.str());
    if (!volume) return std::unexpected(unavailable);
    // A listed volume whose verdict is anything other than Supported is refused in the same way as
    // one that is not listed.
    if (!std::holds_alternative<tessal_card::volume::classify::Supported>(volume->classification.verdict))
        return std::unexpected(unavailable);
    // The snapshot store's folder is looked up through snapshot_store_variable; without one there
    // is nowhere to take the copy.
    auto store = returns::store::folder(returns::store::snapshot_store_variable);
    if (!store) return std::unexpected(unavailable);

    // The checked volume, observed contents and store are moved into the reel, so they are
    // unusable after this line.
    reel::import::read_card_copy::CardReel reel{std::move(*volume), std::move(*observed), std::move(*store),
                                                reel::session::display_name(request.name.str())};
    // A refusal from the project domain is passed to the client as it is.
    auto started = project::open_copy(*project::DOMAIN(), std::move(reel), request.at);
    if (!started) return std::unexpected(started.error());
    return card::result::OpenCopy{*started};
}

// The card domain's answers, each from its own handler: the listing of the
// volumes folder, the "card-contents" jobs, and the copy of a card reel.
std::expected<card::OperationResult, Refusal> serve_card(card::Operation operation) {
    namespace op = card::op;
    namespace result = card::result;
    // The if-constexpr chain picks a branch per alternative at compile time. The last branch
    // receives whatever is left, and open_copy accepts only OpenCopy, so a new card operation
    // needs a branch of its own.
    return std::visit(
        [](auto& request) -> std::expected<card::OperationResult, Refusal> {
            using T = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<T, op::Volumes>) {
                auto volumes = card::volumes_in(card::volumes_folder::current());
                if (!volumes) return std::unexpected(volumes.error());
                return result::Volumes{std::move(*volumes)};
            } else if constexpr (std::is_same_v<T, op::Contents>) {
                // Contents and Organize start the same job; Contents passes no reel, while
                // Organize passes the requested one.
                auto started = card::contents::start_job(request.volume.str(), std::nullopt);
                if (!started) return std::unexpected(started.error());
                return result::Contents{*started};
            } else if constexpr (std::is_same_v<T, op::Organize>) {
                auto started = card::contents::start_job(request.volume.str(), request.reel);
                if (!started) return std::unexpected(started.error());
                return result::Organize{*started};
            } else if constexpr (std::is_same_v<T, op::ContentsStatus>) {
                // Status and cancel have no refusal path: whatever the contents jobs report is
                // wrapped as it is.
                return result::ContentsStatus{card::contents::status(request.job)};
            } else if constexpr (std::is_same_v<T, op::ContentsCancel>) {
                return result::ContentsCancel{card::contents::cancel(request.job)};
            } else {
                return open_copy(request);
            }
        },
        operation);
}

}  // namespace

// The alternatives are tested in the variant's order. Write comes last and is reached through
// std::get, which cannot throw because the other nine alternatives were all ruled out first.
Answer dispatch(Operation op) {
    if (std::holds_alternative<app::Operation>(op)) {
        auto answer = app::version();
        if (!answer) return answer.error();
        // Only this answer goes into `body`; every later branch fills `encoded` instead.
        return OperationResult{std::move(*answer)};
    }
    if (auto* a = std::get_if<audition::Operation>(&op)) {
        // Closing or resetting before anything was ever auditioned has nothing
        // to close: it answers without making the audition state.
        if (!audition::made()) {
            // A Close answers closed false and a Reset answers 0, both without calling
            // dispatch_with.
            if (std::holds_alternative<audition::op::Close>(*a))
                return OperationResult{{}, audition::encode(audition::result::Close{false})};
            if (std::holds_alternative<audition::op::Reset>(*a))
                return OperationResult{{}, audition::encode(audition::result::Reset{0})};
        }
        // Each other audition operation, and a Close or Reset once the state exists, goes to the
        // audition domain.
        auto answer = audition::dispatch_with(std::move(*a));
        if (!answer) return answer.error();
        return OperationResult{{}, audition::encode(*answer)};
    }
    if (auto* c = std::get_if<card::Operation>(&op)) {
        auto answer = serve_card(std::move(*c));
        if (!answer) return answer.error();
        return OperationResult{{}, card::encode(*answer)};
    }
    if (auto* c = std::get_if<cardset::Operation>(&op)) {
        // A fresh context is taken for each request, and run's result is always encoded, so
        // cardset never refuses from here.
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
        // Each reel operation other than Import is served by the reel domain alone.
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
    // Suggest has no refusal path here; serve's result is always encoded.
    if (auto* s = std::get_if<suggest::wire::Operation>(&op))
        return OperationResult{{}, suggest::wire::encode(suggest::serve(*s))};
    auto answer = write::dispatch(std::move(std::get<write::Operation>(op)));
    if (!answer) return answer.error();
    return OperationResult{{}, write::encode(*answer)};
}

// The ten domains in their published order; a braced list calls them in
// that order, so each generator files its definitions as it always has.
Json operation_schema(schema::Generator& gen) {
    return schema::branches({app::operation_schema(gen), audition::operation_schema(gen), card::operation_schema(gen),
                             cardset::operation_schema(gen), project::operation_schema(gen),
                             reel::operation_schema(gen), returns::wire::operation_schema(gen),
                             settings::operation_schema(gen), suggest::wire::operation_schema(gen),
                             write::operation_schema(gen)});
}

// The same domain order as operation_schema and as the variant.
Json result_schema(schema::Generator& gen) {
    return schema::branches({app::result_schema(gen), audition::result_schema(gen), card::result_schema(gen),
                             cardset::result_schema(gen), project::result_schema(gen), reel::result_schema(gen),
                             returns::wire::result_schema(gen), settings::result_schema(gen),
                             suggest::wire::result_schema(gen), write::result_schema(gen)});
}

}  // namespace tessal_host::protocol
