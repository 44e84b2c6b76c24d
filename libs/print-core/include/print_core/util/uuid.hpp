// Random version-4 UUIDs from the system's cryptographic random source.
#pragma once

#include <string>

namespace tolv {

// 36-character lower-case hyphenated form.
std::string new_uuid_v4();

}  // namespace tolv
