// The body of a page's open events request: a read waits until something is
// pushed, and the body ends when the stream is ended. One request carries
// every event a page gets, so an event costs WebKit one chunk of data rather
// than a whole request. Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <string>

namespace shell {

// A stream holding at most `max_chunks` unread chunks: when the reader falls
// that far behind, the oldest chunk not yet begun is dropped.
GInputStream* event_stream_new(std::size_t max_chunks);

// Queues one chunk of the body for the reader.
void event_stream_push(GInputStream* stream, std::string chunk);

// Ends the body after what was pushed; later pushes are dropped.
void event_stream_end(GInputStream* stream);

// Whether what is pushed now can still reach the page: not ended, and the
// request was not given up by WebKit.
bool event_stream_open(GInputStream* stream);

}  // namespace shell
