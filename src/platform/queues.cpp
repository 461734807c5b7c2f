/*
 * Three executors, each around a task queue guarded by a mutex. A submitter pushes under the lock
 * and wakes or starts a consumer, which takes a task out under the lock and runs it with the lock
 * released, so a task may submit more work. The two with threads of their own drain their queue
 * before stopping; the run loop leaves at stop with whatever is still queued.
 */
#include "platform/queues.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <semaphore>
#include <stdexcept>

namespace vanu::platform {

// The thread enters loop() at once and uses the mutex, condition and deque, so thread_ has to stay
// the last member declared.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::waitIdle() {
  std::binary_semaphore done(0);
  async([&done] { done.release(); });
  done.acquire();
}

void SerialQueue::loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // An empty queue here means stopping_ is set; a stop with tasks left goes on until they have
      // run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

RunLoop::RunLoop() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("run loop: cannot make its wake-up pipe");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
}

RunLoop::~RunLoop() {
  close(wakeRead_);
  close(wakeWrite_);
}

void RunLoop::wakeUp() {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost by dropping this one.
  [[maybe_unused]] ssize_t n = write(wakeWrite_, &byte, 1);
}

void RunLoop::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wakeUp();
}

int RunLoop::watch(int fd, Task onReadable) {
  int id;
  {
    std::lock_guard lock(mutex_);
    id = nextWatchId_++;
    watches_.push_back(Watch{id, fd, std::move(onReadable)});
  }
  wakeUp();
  return id;
}

void RunLoop::unwatch(int id) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
  }
  wakeUp();
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wakeUp();
}

void RunLoop::run() {
  for (;;) {
    std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}};
    std::vector<int> ids;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      // One task a round, so stop() is seen between tasks, and descriptors are polled only once
      // the queue is empty.
      if (!tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        mutex_.unlock();
        task();
        mutex_.lock();
        continue;
      }
      for (const Watch& w : watches_) {
        fds.push_back({w.fd, POLLIN, 0});
        ids.push_back(w.id);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char buffer[64];
      // The pipe does not block, so reading ends when it is empty; left undrained, it would make
      // each later poll return at once.
      while (read(wakeRead_, buffer, sizeof buffer) > 0) {
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // Looked up again by id because an earlier callback in this round may have unwatched it, and
      // copied so that it runs without the lock and outlives its own unwatch.
      Task callback;
      {
        std::lock_guard lock(mutex_);
        for (const Watch& w : watches_)
          if (w.id == ids[i - 1]) callback = w.onReadable;
      }
      if (callback) callback();
    }
  }
}

ConcurrentPool::~ConcurrentPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ConcurrentPool::async(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // idle_ drops only when a woken thread has the lock back, so it is compared with the queue's
  // length, not with zero. With one idle thread, two quick submissions give 1 >= 1, a wake-up,
  // then 1 >= 2, a new thread.
  if (idle_ >= static_cast<int>(tasks_.size())) {
    wake_.notify_one();
  } else {
    threads_.emplace_back([this] { loop(); });
  }
}

void ConcurrentPool::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace vanu::platform
