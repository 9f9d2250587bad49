/*
 * Carries jobs one way and events the other under one mutex. The measuring thread blocks in
 * take(), while the message thread polls the eventfd and drains nextEvent() until it returns
 * nothing. Event numbers join the two sides: sendAndWait() sleeps until dealt_ reaches the number
 * push() gave its message.
 */
#include "engine/worker/worker_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace ks {

WorkerChannel::WorkerChannel() {
  eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WorkerChannel::~WorkerChannel() {
  if (eventFd_ >= 0) ::close(eventFd_);
}

void WorkerChannel::forward(JsonObject message) {
  std::lock_guard<std::mutex> lock(mu_);
  inbox_.push_back(std::move(message));
  cv_.notify_one();
}

JsonObject WorkerChannel::take() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return !inbox_.empty(); });
  JsonObject m = std::move(inbox_.front());
  inbox_.pop_front();
  return m;
}

uint64_t WorkerChannel::push(Event event) {
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
    number = ++posted_;
  }
  const uint64_t one = 1;
  (void)!::write(eventFd_, &one, sizeof one);
  return number;
}

void WorkerChannel::post(Event event) { push(std::move(event)); }

void WorkerChannel::sendAndWait(JsonObject message) {
  const uint64_t number = push({Event::Message, std::move(message), {}});
  std::unique_lock<std::mutex> lock(mu_);
  dealtCv_.wait(lock, [&] { return dealt_ >= number; });
}

std::optional<WorkerChannel::Event> WorkerChannel::nextEvent() {
  std::lock_guard<std::mutex> lock(mu_);
  // After the first event taken_ is 1 and dealt_ is 0; the next call raises dealt_ to 1 and frees
  // a sender waiting for number 1.
  if (dealt_ < taken_) {
    dealt_ = taken_;
    dealtCv_.notify_all();
  }
  if (events_.empty()) {
    // Clearing the counter under the lock, with the queue empty, loses no wake-up, since a later
    // push writes again. The descriptor is non-blocking, so a zero counter cannot stall this read.
    uint64_t count;
    (void)!::read(eventFd_, &count, sizeof count);  // re-armed by the next post
    return std::nullopt;
  }
  Event e = std::move(events_.front());
  events_.pop_front();
  ++taken_;
  return e;
}

}  // namespace ks
