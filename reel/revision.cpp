/*
 * Validates a splice list before it becomes a revision. A first pass refuses any repeated splice
 * identifier. A second pass walks every source span and refuses a version whose records differ, or
 * a hash tied to two identifiers.
 */
#include "reel/revision.hpp"

#include <map>
#include <set>

namespace tessal_reel::revision {

std::expected<ReelRevision, ModelError> ReelRevision::make(ReelId reel, RevisionId revision,
                                                           std::vector<Splice> splices) {
    {
        std::set<SpliceId> seen;
        for (const auto& s : splices)
            if (!seen.insert(s.id).second) return std::unexpected(ModelError::DuplicateSpliceId{s.id});
    }
    {
        std::map<SourceVersionId, const SourceVersion*> by_id;
        std::map<ContentHash, SourceVersionId> by_hash;
        for (const auto& s : splices) {
            for (const auto& span : s.spans) {
                const auto* src = span.source();
                if (!src) continue;
                const SourceVersion& v = src->version();
                // try_emplace keeps the first record met for each identifier and each hash, so
                // every later span is compared against that first one.
                const SourceVersion* first = by_id.try_emplace(v.id, &v).first->second;
                SourceVersionId owner = by_hash.try_emplace(v.hash, v.id).first->second;
                if (!(*first == v) || owner != v.id) return std::unexpected(ModelError::AmbiguousSource{v.id});
            }
        }
    }
    return ReelRevision(std::move(splices), reel, revision);
}

}  // namespace tessal_reel::revision
