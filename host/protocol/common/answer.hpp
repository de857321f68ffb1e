#pragma once
// The frame of every domain's answer: one object whose "op" member names the
// operation answered, followed by the members of the branch the answer holds;
// and an answer as one line of text. Part of the floor under the domains: it
// knows no domain.
#include "platform/json_writer.hpp"

#include <string>
#include <utility>
#include <variant>

namespace tessal_host::protocol::common::answer {

// `{"op": names[r.index()], ...}`, the rest written by `members` (visited with
// the branch `r` holds).
template <class Result, class Names, class Members>
void write(tessal_platform::json::Writer& w, const Names& names, const Result& r, Members&& members) {
    w.begin_object();
    w.member_string("op", names[r.index()]);
    std::visit(std::forward<Members>(members), r);
    w.end_object();
}

// What `write_to` writes, as text.
template <class WriteTo>
std::string text(WriteTo&& write_to) {
    std::string out;
    tessal_platform::json::Writer w(out);
    write_to(w);
    return out;
}

}  // namespace tessal_host::protocol::common::answer
