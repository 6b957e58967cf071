// The main-thread hop and the workers on GLib.
#include "gtk/gtk_main_thread.hpp"

#include <memory>
#include <utility>

namespace tamvero::gtk {

GtkMainThread::GtkMainThread() { pool_ = g_thread_pool_new(pool_task_cb, this, 8, FALSE, nullptr); }

GtkMainThread::~GtkMainThread() {
  request_stop();
  drain_workers(0);
  close_posted();
}

void GtkMainThread::pool_task_cb(gpointer task, gpointer self) {
  auto* main_thread = static_cast<GtkMainThread*>(self);
  {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(task));
    (*owned)();
  }
  // The last thing a worker touches: the end of the application may be counting on it.
  main_thread->busy_workers_.fetch_sub(1);
  g_main_context_wakeup(nullptr);
}

bool iterate_main_context_until(const std::function<bool()>& done, guint limit_ms) {
  bool passed = false;
  GSource* limit = g_timeout_source_new(limit_ms);
  g_source_set_callback(
      limit,
      +[](gpointer passed) {
        *static_cast<bool*>(passed) = true;
        return gboolean(G_SOURCE_REMOVE);
      },
      &passed, nullptr);
  g_source_attach(limit, nullptr);
  while (!done() && !passed) g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  return done();
}

bool GtkMainThread::drain_workers(guint limit_ms) {
  if (pool_ == nullptr) return workers_returned_;
  // Workers may post to the main thread on their way out (a reply, the badge); those run here.
  workers_returned_ = iterate_main_context_until([this] { return busy_workers_.load() == 0; }, limit_ms);
  if (workers_returned_) {
    g_thread_pool_free(pool_, FALSE, TRUE);  // every task has returned: this does not wait
  } else {
    // Tasks not started are dropped; the ones still running keep their threads.
    g_thread_pool_free(pool_, TRUE, FALSE);
  }
  pool_ = nullptr;
  return workers_returned_;
}

bool GtkMainThread::post_to_main(std::function<void()> task) {
  std::lock_guard lock(posted_mutex_);
  if (posted_closed_) return false;
  posted_.push_back(std::move(task));
  if (posted_source_ == 0) posted_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_cb, this, nullptr);
  return true;
}

gboolean GtkMainThread::run_posted_cb(gpointer self) {
  auto* main_thread = static_cast<GtkMainThread*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(main_thread->posted_mutex_);
    tasks.swap(main_thread->posted_);
    main_thread->posted_source_ = 0;
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

void GtkMainThread::close_posted() {
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard lock(posted_mutex_);
    posted_closed_ = true;
    unrun.swap(posted_);
    if (posted_source_ != 0) g_source_remove(std::exchange(posted_source_, 0));
  }
  // Destroyed here, outside the lock: a capture's destructor may try to post and is refused.
  unrun.clear();
}

void GtkMainThread::run_in_background(std::function<void()> task) {
  if (pool_ == nullptr) return;  // the application has ended
  busy_workers_.fetch_add(1);
  g_thread_pool_push(pool_, new std::function<void()>(std::move(task)), nullptr);
}

}  // namespace tamvero::gtk
