/*
 * Workers sleep on one condition variable until submit() queues a job or the destructor sets the
 * stop flag, both under one mutex.
 */
#include "recognition_queue.h"

namespace subtext::local_ocr {

RecognitionQueue::RecognitionQueue(size_t threads, size_t capacity) : capacity_(capacity) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

RecognitionQueue::~RecognitionQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    waiting_.clear();
  }
  // An idle worker left asleep would block its join below.
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool RecognitionQueue::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Running jobs have left the deque and don't count against the capacity.
    if (stop_ || waiting_.size() >= capacity_) return false;
    waiting_.push_back(std::move(job));
  }
  changed_.notify_one();
  return true;
}

void RecognitionQueue::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
      if (stop_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // Runs unlocked, so submit() can go on meanwhile; an exception escaping here would terminate
    // the program.
    job();
  }
}

}  // namespace subtext::local_ocr
