/*
 * Writes an over's cause as a JSON member and describes it in the schema as one of two tags.
 */
#include "host/protocol/audition/wire.hpp"

namespace tessal_host::protocol::audition::wire {

void write_cause(tessal_platform::json::Writer& w, OverCause cause) {
    // Any value other than gain is written as "conversion".
    w.member_string("cause", cause == OverCause::gain ? "gain" : "conversion");
}

schema::Json over_cause_schema(schema::Generator& gen) {
    return gen.ref("OverCause", [](schema::Generator&) {
        return schema::one_of({schema::described(schema::tag("gain"), "Gain."),
                               schema::described(schema::tag("conversion"), "Sample-rate conversion.")},
                              "What created an over (ADR 0008 §2).");
    });
}

}  // namespace tessal_host::protocol::audition::wire
