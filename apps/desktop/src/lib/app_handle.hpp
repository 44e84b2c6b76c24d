// What the commands need of the window host: sending events to the page and opening or
// revealing files. The host implements both; tests record what the commands asked for.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "print_core/result.hpp"

namespace tolv::desktop {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends `event` with a JSON payload to every window; false when it could not be sent.
  virtual bool emit(std::string_view event, std::string payload_json) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the file with the program associated with its type; the error is a display text.
  virtual Status<std::string> open_path(const std::string& path) = 0;
  // Shows the file selected in the file manager.
  virtual Status<std::string> reveal_path(const std::string& path) = 0;
};

// The application handle: cheap to copy, shared by every command task.
struct AppHandle {
  std::shared_ptr<EventEmitter> events;
  std::shared_ptr<Opener> opener;

  bool emit(std::string_view event, std::string payload_json) const {
    return events && events->emit(event, std::move(payload_json));
  }
};

}  // namespace tolv::desktop
