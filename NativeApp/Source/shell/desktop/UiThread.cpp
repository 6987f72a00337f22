#include "shell/desktop/UiThread.h"

#include <glib.h>

#include <memory>
#include <thread>

namespace qrl::shell::desktop {
namespace {

std::thread::id g_ui_thread;

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_ui_thread() {
  g_ui_thread = std::this_thread::get_id();
}

bool on_ui_thread() {
  return std::this_thread::get_id() == g_ui_thread;
}

void post_to_ui(std::function<void()> job) {
  // An idle source of the default context: added from any thread without
  // waiting, run in order of posting.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)),
                  delete_job);
}

void iterate_ui_until(const std::function<bool()>& finished) {
  while (!finished()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace qrl::shell::desktop
