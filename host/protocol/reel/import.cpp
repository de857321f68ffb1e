#include "host/protocol/reel/import.hpp"

#include "host/protocol/reel/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::reel::import {

namespace kit = schema_kit;
using tessal_reel::Overload;

void write(Writer& w, const ImportStart& s) {
    w.begin_object();
    std::visit(Overload{
                   [&](const import_start::Started& x) {
                       w.member_string("outcome", "started");
                       w.member("job", x.job);
                       w.member("files", x.files);
                   },
                   [&](const import_start::Busy& x) {
                       w.member_string("outcome", "busy");
                       w.member("job", x.job);
                   },
                   [&](const import_start::CardBusy&) { w.member_string("outcome", "card_busy"); },
                   [&](const import_start::RecoveryPending&) { w.member_string("outcome", "recovery_pending"); },
               },
               s);
    w.end_object();
}

Json import_start_schema(Generator& gen) {
    return gen.ref("ImportStart", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("outcome", "started",
                                {kit::u32("job", "The job."), kit::u32("files", "The files it will read.")},
                                "A job started."),
                schema::variant("outcome", "busy", {kit::u32("job", "The running job.")},
                                "Another import is still running; nothing started."),
                schema::variant("outcome", "card_busy", {},
                                "A file named is on a card, and another card act (a capture, a card write, or another "
                                "read\nof a card) is running; nothing started and nothing was read (W2)."),
                schema::variant("outcome", "recovery_pending", {},
                                "A project's recovery is on offer: nothing is added until the musician chooses (lane "
                                "PJ2)."),
            },
            "What `reel.import` did.");
    });
}

}  // namespace tessal_host::protocol::reel::import
