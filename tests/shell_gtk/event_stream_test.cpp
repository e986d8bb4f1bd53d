// The body of the pages' events answer: reads wait for data, a reader that
// falls behind loses the oldest whole messages, and the end and a cancelled
// read are seen.
#include "shell/gtk/event_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds the outcome of one asynchronous read. n starts at -2 so an unfinished read can be told
// apart from end of stream (0) and an error (-1). The 16-byte buffer caps each read at 16 bytes.
struct Read {
  bool done = false;
  gssize n = -2;
  GError* error = nullptr;
  char buffer[16];
  std::string text() const { return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : ""; }
  ~Read() {
    if (error) g_error_free(error);
  }
};

// The callback writes into r through a raw pointer, so r must outlive the read. Each test keeps
// its Read until the main loop has run the callback.
void start(GInputStream* stream, Read& r, GCancellable* cancellable = nullptr) {
  g_input_stream_read_async(
      stream, r.buffer, sizeof r.buffer, G_PRIORITY_DEFAULT, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& r = *static_cast<Read*>(data);
        r.n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &r.error);
        r.done = true;
      },
      &r);
}

// Runs ready main-context sources without blocking until none is left. Read callbacks fire only
// inside this loop.
void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::string read_once(GInputStream* stream) {
  Read r;
  start(stream, r);
  settle();
  EXPECT_TRUE(r.done);
  return r.text();
}

TEST(EventStream, AReadWaitsForDataAndALongMessageSpansReads) {
  GInputStream* stream = shell::event_stream_new(8);
  Read r;
  start(stream, r);
  settle();
  EXPECT_FALSE(r.done);
  shell::event_stream_push(stream, "data: 0123456789abcdefXYZ\n\n");
  settle();
  ASSERT_TRUE(r.done);
  // The 26-byte message fills the 16-byte buffer, so the first read takes "data: 0123456789" and
  // the remaining 10 bytes come on the next read.
  EXPECT_EQ(r.text(), "data: 0123456789");
  EXPECT_EQ(read_once(stream), "abcdefXYZ\n\n");
  EXPECT_TRUE(shell::event_stream_open(stream));
  g_object_unref(stream);
}

TEST(EventStream, AReaderBehindLosesTheOldestMessageNotYetBegun) {
  GInputStream* stream = shell::event_stream_new(2);
  shell::event_stream_push(stream, "AAAAAAAAAAAAAAAAAAAA");  // 20 bytes, read in two
  EXPECT_EQ(read_once(stream), "AAAAAAAAAAAAAAAA");
  shell::event_stream_push(stream, "b");
  shell::event_stream_push(stream, "c");  // "b" goes; the begun message stays whole
  // The 4 unread bytes of the begun message come first, then "c", in one 5-byte read: "AAAA" +
  // "c".
  EXPECT_EQ(read_once(stream), "AAAAc");
  shell::event_stream_push(stream, "d");
  shell::event_stream_push(stream, "e");
  shell::event_stream_push(stream, "f");  // nothing begun: "d" goes
  EXPECT_EQ(read_once(stream), "ef");
  g_object_unref(stream);
}

TEST(EventStream, EndsAfterWhatWasPushed) {
  GInputStream* stream = shell::event_stream_new(8);
  Read waiting;
  start(stream, waiting);
  shell::event_stream_push(stream, "x");
  // Ending keeps what is already queued, so the waiting read still gets "x", while the push after
  // the end adds nothing.
  shell::event_stream_end(stream);
  shell::event_stream_push(stream, "dropped");
  settle();
  EXPECT_EQ(waiting.text(), "x");
  Read end;
  start(stream, end);
  settle();
  EXPECT_TRUE(end.done);
  // A read count of 0 means end of stream.
  EXPECT_EQ(end.n, 0);
  EXPECT_FALSE(shell::event_stream_open(stream));
  g_object_unref(stream);
}

TEST(EventStream, ACancelledReadEndsWithCancelledAndClosesTheStream) {
  GInputStream* stream = shell::event_stream_new(8);
  GCancellable* cancellable = g_cancellable_new();
  Read r;
  start(stream, r, cancellable);
  settle();
  // Cancelling a pending read finishes it with -1 and G_IO_ERROR_CANCELLED, and the stream then
  // counts as closed.
  g_cancellable_cancel(cancellable);
  settle();
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.n, -1);
  EXPECT_TRUE(r.error && g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_FALSE(shell::event_stream_open(stream));
  g_object_unref(cancellable);
  g_object_unref(stream);
}

}  // namespace
