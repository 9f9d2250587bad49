// The two one-way queues between the worker's message thread and its measuring thread. Messages are
// whole JSON objects passed by value; the measuring thread's side wakes the message thread's poll()
// through an eventfd.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // send, then wait until the message thread has dealt with the message (written it): for a line that
  // must reach the parent even when the process dies right after it.
  void sendAndWait(JsonObject message);
  // Readable whenever events wait.
  int eventFd() const { return eventFd_; }
  // The next waiting event, if any. Coming back for it says that the event taken before has been
  // dealt with.
  std::optional<Event> nextEvent();

 private:
  uint64_t push(Event event);  // its number, counted from 1

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable dealtCv_;
  std::deque<JsonObject> inbox_;
  std::deque<Event> events_;
  uint64_t posted_ = 0, taken_ = 0, dealt_ = 0;  // events so far
  int eventFd_ = -1;
};

}  // namespace ks
