// A command's own result: its value, or the failure text the front end shows, which already
// carries its support reference when it has one.
#pragma once

#include <string>

#include "print_core/result.hpp"

namespace tolv::desktop {

using CommandFailure = std::string;
template <class T>
using CommandResult = Result<T, CommandFailure>;

}  // namespace tolv::desktop
