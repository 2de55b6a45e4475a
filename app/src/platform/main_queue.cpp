#include "platform/main_queue.hpp"

#include <glib.h>

#include <string>

#include "zv_core/base/log.hpp"

namespace zorvane::mac {

namespace {

struct QueueSource {
  GSource base;
  MainQueue* queue;
};

gboolean dispatch_queue(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  reinterpret_cast<QueueSource*>(source)->queue->drain_from_source();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_source_funcs{nullptr, nullptr, dispatch_queue, nullptr, nullptr, nullptr};

}  // namespace

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {
  source_ = g_source_new(&queue_source_funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source_)->queue = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_name(source_, "zorvane main-thread tasks");
  g_source_attach(source_, nullptr);
}

MainQueue::~MainQueue() {
  close();
  g_source_unref(source_);
}

bool MainQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
  }
  g_source_set_ready_time(source_, 0);
  return true;
}

void MainQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(tasks_);
  }
  g_source_destroy(source_);
  // Dropping the tasks here releases every caller still waiting for one of them.
}

void MainQueue::drain_from_source() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (Task& task : batch)
    with_exception_guard(task);
}

void log_guarded_failure(const std::exception* caught) {
  if (!caught) {
    zv_core::log::line("[mac] 系统接口出错");
    return;
  }
  zv_core::log::line(std::string("[mac] 系统接口出错：exception ") + caught->what());
}

}  // namespace zorvane::mac
