// Opening a file with its default program, and revealing it in the file manager through the
// FileManager1 D-Bus interface (its folder is opened where no file manager answers).
#pragma once

#include "lib/app_handle.hpp"

namespace tolv::desktop {

class DesktopOpener final : public Opener {
 public:
  Status<std::string> open_path(const std::string& path) override;
  Status<std::string> reveal_path(const std::string& path) override;
};

}  // namespace tolv::desktop
