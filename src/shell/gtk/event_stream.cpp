/*
 * A GInputStream subclass whose reads wait on a queue of string chunks that the producer pushes.
 * Each stream owns one Chunks, created in init and deleted in finalize. A read parks its task,
 * buffer and size there, and event_stream_push, event_stream_end and read_async all call
 * complete_read to fill it. Cancelling the read marks the stream given up, which event_stream_open
 * then reports. Blocking reads always fail.
 */
#include "shell/gtk/event_stream.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

namespace shell {

namespace {

// At most one read waits at a time: read, buffer and count describe it until complete_read or
// on_cancelled takes the task. A max_chunks of 0 leaves the queue unbounded.
struct Chunks {
  std::size_t max_chunks = 0;
  std::deque<std::string> chunks;
  std::size_t offset = 0;  // bytes of chunks.front() already read
  bool ended = false;
  bool given_up = false;  // the reader's request was cancelled
  GTask* read = nullptr;  // the read waiting for a chunk
  void* buffer = nullptr;
  gsize count = 0;
  gulong cancel_handler = 0;
};

}  // namespace

struct VedeEventStream {
  GInputStream parent;
  Chunks* chunks;
};

struct VedeEventStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(VedeEventStream, vede_event_stream, G_TYPE_INPUT_STREAM)

namespace {

Chunks& chunks_of(gpointer stream) {
  return *reinterpret_cast<VedeEventStream*>(stream)->chunks;
}

// Hands the waiting read what there is: bytes, or the end.
void complete_read(GInputStream* stream) {
  Chunks& q = chunks_of(stream);
  // With nothing queued and no end, the read stays parked. Once ended and empty, n stays 0 and the
  // read returns 0, which GIO readers take as end of stream.
  if (!q.read || (q.chunks.empty() && !q.ended)) return;
  gsize n = 0;
  while (!q.chunks.empty() && n < q.count) {
    const std::string& chunk = q.chunks.front();
    // For example, count 10, a front chunk of 6 bytes with offset 2: take is 4, the chunk is
    // popped, and up to 6 more bytes come from the next chunk.
    gsize take = std::min<gsize>(q.count - n, chunk.size() - q.offset);
    std::memcpy(static_cast<char*>(q.buffer) + n, chunk.data() + q.offset, take);
    n += take;
    q.offset += take;
    if (q.offset == chunk.size()) {
      q.chunks.pop_front();
      q.offset = 0;
    }
  }
  GTask* task = std::exchange(q.read, nullptr);
  // Disconnected before the task returns, so the cancel handler cannot fire for a read that is
  // already answered.
  if (gulong handler = std::exchange(q.cancel_handler, 0))
    g_cancellable_disconnect(g_task_get_cancellable(task), handler);
  // The reader may read again from inside this call.
  g_task_return_int(task, static_cast<gssize>(n));
  g_object_unref(task);
}

// Runs once, on the thread that cancelled; a handler may not disconnect
// itself, so it stays until the cancellable goes.
void on_cancelled(GCancellable*, gpointer stream) {
  Chunks& q = chunks_of(stream);
  q.given_up = true;
  q.cancel_handler = 0;
  // The exchange leaves no parked read, so a later complete_read finds nothing to answer.
  if (GTask* task = std::exchange(q.read, nullptr)) {
    g_task_return_error_if_cancelled(task);
    g_object_unref(task);
  }
}

void read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  Chunks& q = chunks_of(stream);
  // With an already cancelled cancellable, the task returns its error at once and nothing is
  // parked.
  if (g_task_return_error_if_cancelled(task)) {
    q.given_up = true;
    g_object_unref(task);
    return;
  }
  q.read = task;
  q.buffer = buffer;
  q.count = count;
  if (cancellable) {
    // The handler keeps a stream reference, dropped when it is disconnected, so chunks_of in
    // on_cancelled reaches a live stream.
    q.cancel_handler = g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled),
                                             g_object_ref(stream), g_object_unref);
  }
  complete_read(stream);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gssize read_now(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                      "events are read asynchronously");
  return -1;
}

}  // namespace

static void vede_event_stream_init(VedeEventStream* self) {
  self->chunks = new Chunks();
}

static void vede_event_stream_finalize(GObject* object) {
  delete reinterpret_cast<VedeEventStream*>(object)->chunks;
  G_OBJECT_CLASS(vede_event_stream_parent_class)->finalize(object);
}

static void vede_event_stream_class_init(VedeEventStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vede_event_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = read_now;
  input->read_async = read_async;
  input->read_finish = read_finish;
}

GInputStream* event_stream_new(std::size_t max_chunks) {
  auto* stream = static_cast<GInputStream*>(g_object_new(vede_event_stream_get_type(), nullptr));
  chunks_of(stream).max_chunks = max_chunks;
  return stream;
}

void event_stream_push(GInputStream* stream, std::string chunk) {
  Chunks& q = chunks_of(stream);
  // An empty chunk would make a read return 0 bytes, which readers take as end of stream.
  if (q.ended || chunk.empty()) return;
  // With max 3 and 3 queued: at offset 0 the front chunk goes, and at offset above 0 the second
  // goes. With max 1 and a begun chunk nothing is erased, so the queue grows past the limit.
  if (q.max_chunks > 0 && q.chunks.size() >= q.max_chunks) {
    // A chunk already begun has to go out whole.
    std::size_t oldest = q.offset > 0 ? 1 : 0;
    if (oldest < q.chunks.size()) q.chunks.erase(q.chunks.begin() + static_cast<long>(oldest));
  }
  q.chunks.push_back(std::move(chunk));
  complete_read(stream);
}

void event_stream_end(GInputStream* stream) {
  Chunks& q = chunks_of(stream);
  q.ended = true;
  complete_read(stream);
}

bool event_stream_open(GInputStream* stream) {
  const Chunks& q = chunks_of(stream);
  return !q.ended && !q.given_up;
}

}  // namespace shell
