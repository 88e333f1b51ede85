#pragma once

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/ControlDeframer.h"
#include "MorvitLink/LinkMetrics.h"

namespace morvit_link {

// Appends the events of one step to those gathered so far, in order.
template <class Event>
void appendEvents(std::vector<Event>& events, std::vector<Event> more) {
    events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// How both ends of a Wi-Fi link read a chunk of their control stream: the
// chunk is cut into records; each record is counted, stamps the time of the
// last control traffic and goes to the session, until one closes it; a
// framing failure after the records ends the stream with a text that names it.
// `handle(record)` and `failStream(text)` return the session's events;
// `isClosed()` says whether the session has closed.
template <class Event, class Handle, class IsClosed, class FailStream>
std::vector<Event> takeControlChunk(ControlDeframer& deframer, ByteView chunk, base::Instant now,
                                    LinkMetrics& metrics, base::Instant& lastControlAt, Handle&& handle,
                                    IsClosed&& isClosed, FailStream&& failStream) {
    std::vector<Event> events;
    if (isClosed()) {
        return events;
    }
    auto output = deframer.push(chunk);
    for (const ControlRecord& record : output.records) {
        ++metrics.controlReceived;
        lastControlAt = now;
        appendEvents(events, handle(record));
        if (isClosed()) {
            return events;
        }
    }
    if (output.failure) {
        appendEvents(events, failStream("control stream: " + output.failure->describe()));
    }
    return events;
}

}  // namespace morvit_link
