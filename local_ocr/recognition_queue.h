#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace subtext::local_ocr {

// Runs jobs on threads of its own, in the order they came, with at most `capacity` of them
// waiting for a thread; so a slow job (a recognition) never holds a thread of the caller (the
// network), and a burst of them is refused at once rather than left to queue without end.
class RecognitionQueue {
 public:
  RecognitionQueue(size_t threads, size_t capacity);
  // Lets the running jobs finish and drops the waiting ones.
  ~RecognitionQueue();
  RecognitionQueue(const RecognitionQueue&) = delete;
  RecognitionQueue& operator=(const RecognitionQueue&) = delete;

  // Queues `job`; false (and `job` is dropped) when `capacity` jobs are already waiting.
  bool submit(std::function<void()> job);

 private:
  void work();

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> waiting_;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: started once the rest is ready
};

}  // namespace subtext::local_ocr
