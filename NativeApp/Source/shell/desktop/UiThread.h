#pragma once

// The desktop front end's UI thread: the thread that runs GTK's main loop.
// Other threads hand it work here; posting never blocks, so a thread that
// the UI thread waits for can always post. Only threads other than the UI
// thread ever wait for an answer from it (call_on_ui), so the UI thread
// itself never blocks on them.

#include <functional>
#include <future>
#include <utility>

namespace qrl::shell::desktop {

// Marks the calling thread as the UI thread (once, before the main loop).
void mark_ui_thread();
bool on_ui_thread();

// Runs job on the UI thread's main loop and returns at once.
void post_to_ui(std::function<void()> job);

// On the UI thread: runs its main loop until finished() is true, so that GTK
// events keep flowing while it waits.
void iterate_ui_until(const std::function<bool()>& finished);

// Runs job on the UI thread and returns its result; on the UI thread itself
// it runs at once. The job must end without waiting for the caller.
template <typename Result>
Result call_on_ui(std::function<Result()> job) {
  if (on_ui_thread()) return job();
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> answer = promise->get_future();
  post_to_ui([promise, job = std::move(job)] { promise->set_value(job()); });
  return answer.get();
}

// The same for work that answers later: start receives the function to call
// with the result, which the UI thread calls once (from a signal handler,
// say). Blocks a thread other than the UI thread until then; on the UI
// thread it runs the main loop meanwhile.
template <typename Result>
Result await_on_ui(std::function<void(std::function<void(Result)>)> start) {
  if (on_ui_thread()) {
    auto answer = std::make_shared<std::pair<bool, Result>>();
    start([answer](Result result) { *answer = {true, std::move(result)}; });
    iterate_ui_until([answer] { return answer->first; });
    return std::move(answer->second);
  }
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> answer = promise->get_future();
  post_to_ui([promise, start = std::move(start)] {
    start([promise](Result result) { promise->set_value(std::move(result)); });
  });
  return answer.get();
}

}  // namespace qrl::shell::desktop
