// The start of the copy of a card reel: admitted into the import slot like an
// import, with a read act on the card always, and refused when the editor has
// moved past the revision the copy was asked at.
#include "host/protocol/reel/jobs.hpp"

namespace tessal_host::protocol::reel::jobs {

std::expected<import::ImportStart, Refusal> ReelDomain::start_card_copy(
    import::read_card_copy::CardReel reel, std::optional<std::filesystem::path> sources_folder, bool untitled,
    const wire::RevisionRef& at) {
    std::lock_guard slot(slot_lock_);
    if (slot_) {
        std::lock_guard lock(slot_->cell->phase_lock);
        if (std::holds_alternative<phase::Reading>(slot_->cell->phase) ||
            std::holds_alternative<phase::Committing>(slot_->cell->phase))
            return import::import_start::Busy{slot_->number};
    }

    Inputs inputs;
    inputs.lease = std::make_shared<std::optional<card::act::Lease>>(acts_->take(card::act::CardAct::read));
    if (!*inputs.lease) return import::import_start::CardBusy{};

    const std::uint32_t number = draw_number();
    auto cell = std::make_shared<JobCell>();
    {
        // Refused here, the lease goes with `inputs`.
        std::lock_guard session(session_lock_);
        if (session_.waiting) return import::import_start::RecoveryPending{};
        if (at != session_.at()) return std::unexpected(Refusal{StaleRevision{}});
        inputs.registry = session_.registry.clone();
        inputs.session = session_.number;
    }
    inputs.sources_folder = std::move(sources_folder);
    inputs.expected = at;
    inputs.starter_check = untitled;
    inputs.card_reel = std::move(reel);

    LeaseBox lease = inputs.lease;
    auto body = [self = shared_from_this(), cell, inputs = std::move(inputs)]() mutable {
        self->begin_read(cell, std::move(inputs));
    };
    if (!launch_("reel-import", std::move(body))) {
        // The job never ran: it is over before anything was read.
        {
            std::lock_guard lock(cell->phase_lock);
            cell->phase = phase::Cancelled{};
        }
        lease->reset();
    }
    constexpr std::uint32_t one_file = 1;
    slot_ = Job{cell, number, one_file};
    return import::import_start::Started{number, one_file};
}

}  // namespace tessal_host::protocol::reel::jobs
