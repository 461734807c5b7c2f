// The helper's executors: serial queues (one task at a time, in submission
// order, on a thread of their own), the main thread's run loop (tasks plus
// readiness callbacks for file descriptors, such as a display connection),
// and a concurrent pool that grows a thread for each task that finds no idle
// one. Submitting is allowed from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vanu::platform {

using Task = std::function<void()>;

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  // Runs what was submitted before, then stops the thread.
  ~SerialQueue();

  void async(Task task);
  // Blocks until every task submitted before this call has run. Not to be
  // called from the queue's own thread.
  void waitIdle();
  const std::string& label() const { return label_; }

 private:
  void loop();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

class RunLoop {
 public:
  RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

  void async(Task task);
  // Calls `onReadable` on the run loop's thread whenever `fd` has data, until
  // unwatch is called with the returned id. Any thread.
  int watch(int fd, Task onReadable);
  void unwatch(int id);
  // Serves tasks and watched descriptors on the calling thread until stop.
  void run();
  void stop();

 private:
  struct Watch {
    int id;
    int fd;
    Task onReadable;
  };
  void wakeUp();

  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  std::vector<Watch> watches_;
  int nextWatchId_ = 1;
  bool stopped_ = false;
};

class ConcurrentPool {
 public:
  ConcurrentPool() = default;
  ConcurrentPool(const ConcurrentPool&) = delete;
  ConcurrentPool& operator=(const ConcurrentPool&) = delete;
  // Runs what was submitted, then joins every thread.
  ~ConcurrentPool();

  void async(Task task);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  int idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vanu::platform
