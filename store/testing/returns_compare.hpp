/*
 * A test's return: both snapshots of the card go into one store and are compared there, `row_at`
 * finds a compared row by its path, and gtest prints a change writer through `PrintTo`.
 */
#pragma once
// A return in a test: the card as this program knew it and as it came home,
// both snapshots in one store, compared.
#include "store/returns/compare.hpp"
#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string_view>

namespace tessal_store::returns::testing {

// `store` is declared first, so it is built before both cards that take it.
struct Return {
    Store store;
    Card before{store};
    Card after{store};
    change::Context context;

    compare::Changes changes() {
        // The before snapshot is sealed at time 1 and the after at time 2, and both are read back
        // through the same blob store.
        const Manifest b = before.save(1);
        const Manifest a = after.save(2);
        auto compared = compare::compare(b, store.blobs(), a, store.blobs(), context);
        // A failed comparison marks the test failed but lets it go on with no changes.
        if (!compared) {
            ADD_FAILURE() << "the snapshots were taken for different cards";
            return {};
        }
        return std::move(*compared);
    }
};

inline const change::Row& row_at(const compare::Changes& changes, std::string_view path) {
    for (const auto& row : changes.rows)
        if (row.path == path) return row;
    throw std::runtime_error("no row " + std::string(path));
}

}  // namespace tessal_store::returns::testing

namespace tessal_store::returns::change {
inline void PrintTo(const Writer& writer, std::ostream* out) {
    // Each name is picked by its enumerator's integer value, so these tables must follow the
    // enums' order.
    static const char* kinds[] = {"nobody", "tessal", "module", "mac", "unknown"};
    static const char* evidence[] = {"rewrite",     "renumber",    "mount_copy", "fresh_recording",
                                     "empty_reel", "loaded_reel", "damaged"};
    *out << kinds[static_cast<int>(writer.kind)];
    for (auto e : writer.evidence) *out << " " << evidence[static_cast<int>(e)];
}
}  // namespace tessal_store::returns::change
