// The two one-way queues between the worker's message thread and its measuring thread. Messages are
// whole JSON objects passed by value; the measuring thread's side wakes the message thread's poll()
// through an eventfd.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace ks {

class WorkerChannel {
 public:
  WorkerChannel();
  ~WorkerChannel();
  WorkerChannel(const WorkerChannel&) = delete;
  WorkerChannel& operator=(const WorkerChannel&) = delete;

  // Message thread -> measuring thread.
  void forward(JsonObject message);
  JsonObject take();

  // Measuring thread -> message thread.
  struct Event {
    enum Kind { Inbox, Message, Fatal, Exited } kind;
    JsonObject message;  // Message
    std::string text;    // Fatal
  };
  void post(Event event);
  void send(JsonObject message) { post({Event::Message, std::move(message), {}}); }
  // Readable whenever events wait.
  int eventFd() const { return eventFd_; }
  std::optional<Event> nextEvent();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<JsonObject> inbox_;
  std::deque<Event> events_;
  int eventFd_ = -1;
};

}  // namespace ks
