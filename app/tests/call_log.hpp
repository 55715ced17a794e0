#pragma once
// Calls for the dispatcher tests whose answers (and events) are kept by id.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zs/app/dispatcher.hpp"

namespace zs::test {

struct CallLog {
  std::mutex m;
  std::condition_variable cv;
  std::map<int, CommandAnswer> got;
  std::vector<std::string> events;  // "name payload"
  CommandCall call(int id, std::string name, nlohmann::json args) {
    CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(args);
    c.responder = Responder([this, id](CommandAnswer a) {
      std::lock_guard lock(m);
      got.emplace(id, std::move(a));
      cv.notify_all();
    });
    return c;
  }
  EventSink sink() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard lock(m);
      events.push_back(std::string(event) + " " + payload);
      cv.notify_all();
    };
  }
  // Waits (under the lock) until `done()` holds; false after a minute.
  template <class P>
  bool wait(P done) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return done(); });
  }
  bool wait_for(int id) {
    return wait([&] { return got.contains(id); });
  }
  size_t count() {
    std::lock_guard lock(m);
    return got.size();
  }
  // Copies taken under the lock, for calls and events still arriving.
  bool answered(int id) {
    std::lock_guard lock(m);
    return got.contains(id);
  }
  CommandAnswer answer(int id) {
    std::lock_guard lock(m);
    return got.at(id);
  }
  std::vector<std::string> events_now() {
    std::lock_guard lock(m);
    return events;
  }
};

}  // namespace zs::test
