// The main-thread hop and the workers: how work that waits leaves the main thread and how its
// outcome comes back to it. The desktop's toolkit objects live on the main thread alone.
#pragma once

#include <functional>
#include <stop_token>

namespace tamvero {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Any thread: runs the task on the main thread, from the event loop. One way: nothing
  // may wait for it. Once the loop has ended it refuses the task at once (false); a task
  // still queued then is destroyed unrun, which releases what it holds.
  virtual bool post_to_main(std::function<void()> task) = 0;
  // Any thread: whether the caller is the main thread.
  virtual bool on_main_thread() const = 0;
  // Any thread: runs work that waits (network, disk) on a worker thread. When the
  // application ends the desktop requests stop_token() and gives its workers a short
  // deadline to return.
  virtual void run_in_background(std::function<void()> task) = 0;
  // Any thread: requested when the application ends. Everything a worker waits on (a
  // transfer, a bus call, a sleep) takes it and gives up at once, so the workers drain.
  virtual std::stop_token stop_token() const = 0;
};

}  // namespace tamvero
