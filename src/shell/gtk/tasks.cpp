// Task runtime: a small pool for tasks, a pool for blocking jobs that grows
// with them, and the hand-over of work to the main thread.
#include <chrono>
#include <exception>

#include "shell/gtk/backend.h"

namespace shell {

namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(10);

}  // namespace

struct Pool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t max_threads = 1;
};

namespace {

void worker(std::shared_ptr<Pool::State> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idle;
    bool woke = s->wake.wait_for(lock, kIdleLifetime, [&] { return !s->queue.empty(); });
    --s->idle;
    if (!woke) break;
    auto job = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A task has nobody to report to; its own reply carries any failure.
    }
    job = nullptr;
    lock.lock();
  }
  --s->threads;
}

}  // namespace

Pool::Pool(std::size_t max_threads) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads;
}

void Pool::submit(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(job));
  if (state_->idle > state_->queue.size() - 1) {
    state_->wake.notify_one();
    return;
  }
  if (state_->threads < state_->max_threads) {
    try {
      std::thread(worker, state_).detach();
      ++state_->threads;
    } catch (const std::system_error&) {
      if (state_->threads == 0) {
        // No thread can run it at all: run it here rather than never.
        auto fn = std::move(state_->queue.back());
        state_->queue.pop_back();
        lock.unlock();
        try {
          fn();
        } catch (...) {
        }
        return;
      }
    }
  }
  state_->wake.notify_one();
}

bool on_main_thread(const App& app) {
  return std::this_thread::get_id() == app.main_thread;
}

void post_later(std::function<void()> fn) {
  // An idle source on the default context always runs on the thread that runs
  // the loop (g_main_context_invoke could run it here while the loop is idle).
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void post_to_main(App& app, std::function<void()> fn) {
  if (on_main_thread(app)) {
    fn();
    return;
  }
  post_later(std::move(fn));
}

void spawn_task(App& app, std::function<void()> task) {
  app.tasks.submit(std::move(task));
}

void spawn_blocking(App& app, std::function<void()> job, JobDoneFn done) {
  app.blocking.submit([job = std::move(job), done = std::move(done)] {
    base::Result<void> outcome;
    try {
      job();
    } catch (const std::exception& e) {
      outcome = base::fail(std::string("the background job failed: ") + e.what());
    } catch (...) {
      outcome = base::fail("the background job failed");
    }
    done(std::move(outcome));
  });
}

}  // namespace shell
