// The main-thread hop and the workers on GLib: one idle source runs the queue of posted tasks
// on the default main context, and a thread pool runs the work that waits.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "roles/main_thread.hpp"

namespace tamvero::gtk {

// Iterates the default main context, on the main thread, until `done` answers true or
// `limit_ms` have passed; says whether `done` did. For the end of the application, which
// waits for others while their answers still need the main loop.
bool iterate_main_context_until(const std::function<bool()>& done, guint limit_ms);

class GtkMainThread final : public MainThread {
 public:
  GtkMainThread();
  ~GtkMainThread() override;
  GtkMainThread(const GtkMainThread&) = delete;
  GtkMainThread& operator=(const GtkMainThread&) = delete;

  bool post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void run_in_background(std::function<void()> task) override;
  std::stop_token stop_token() const override { return stop_.get_token(); }

  // The end of the application, on the main thread, in this order. Asks every worker to stop.
  void request_stop() { stop_.request_stop(); }
  // Gives the workers `limit_ms` to return while the main context runs what they post, then
  // lets the pool go; later background work is dropped. False when a worker did not return in
  // time: it keeps its thread and may still use what it captured. Idempotent.
  bool drain_workers(guint limit_ms);
  // Ends the queue: later posts are refused, queued tasks are destroyed unrun.
  void close_posted();

 private:
  static gboolean run_posted_cb(gpointer self);
  static void pool_task_cb(gpointer task, gpointer self);

  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  bool posted_closed_ = false;
  guint posted_source_ = 0;
  GThreadPool* pool_ = nullptr;
  std::atomic<int> busy_workers_{0};
  bool workers_returned_ = true;
  std::stop_source stop_;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace tamvero::gtk
