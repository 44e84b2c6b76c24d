#include <cstdlib>

#include "print_desktop/apple_bridge/apple_bridge.hpp"

namespace tolv {

AppleBridge AppleBridge::system() {
  AppleBridge bridge;
  // The helper program exists only on macOS; elsewhere its routes report themselves unavailable.
#ifdef __APPLE__
  // On macOS the helper is installed beside the application's programs, on PATH.
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::filesystem::path candidate =
          std::filesystem::path(std::string(rest.substr(0, colon))) / std::string(kAppleBridgeProgram);
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        bridge.program = candidate;
        break;
      }
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
#endif
  return bridge;
}

bool apple_bridge_is_available() { return AppleBridge::system().available(); }

}  // namespace tolv
