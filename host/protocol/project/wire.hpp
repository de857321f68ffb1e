#pragma once
// The project domain's wire types: refusal reasons, the document's status,
// saves and closes, the two choices, and the job starts, states and
// outcomes; the source checks are in wire/sources.hpp.
#include "host/protocol/project/wire/document.hpp"
#include "host/protocol/project/wire/jobs.hpp"
#include "host/protocol/project/wire/reason.hpp"
#include "host/protocol/project/wire/sources.hpp"
