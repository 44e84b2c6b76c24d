// The product's name, version and identifier, written here once. The version comes from the
// build (the project's version in CMakeLists.txt, which the front end's package.json repeats
// and the configure step checks).
#pragma once

#include <string_view>

namespace tolv::desktop {

inline constexpr std::string_view kProductName = "Tolv Ubo QX Halvedorn";
inline constexpr std::string_view kAppVersion = TOLV_APP_VERSION;
inline constexpr std::string_view kAppIdentifier = "org.tolv.ubo-qx-halvedorn";

}  // namespace tolv::desktop
