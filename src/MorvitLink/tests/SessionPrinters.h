#pragma once

// Readable failure messages for the session tests: GoogleTest prints these
// values through their describe().

#include <ostream>

#include "MorvitLink/LinkServerSession.h"

namespace morvit_link {

inline void PrintTo(const LinkServerSession::Event& event, std::ostream* out) {
    *out << event.describe();
}
inline void PrintTo(const LinkServerSession::DatagramOutcome& outcome, std::ostream* out) {
    *out << outcome.describe();
}
inline void PrintTo(const LinkServerSession::State& state, std::ostream* out) {
    *out << state.describe();
}
inline void PrintTo(const LinkCloseReason& reason, std::ostream* out) {
    *out << reason.describe();
}

}  // namespace morvit_link
