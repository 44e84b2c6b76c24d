/*
 * Names a profile for display; anything but Mopria reads as AirScan.
 */
#include "print_core/escl/profile.hpp"

namespace tolv {

std::string_view escl_profile_name(EsclProfile profile) {
  return profile == EsclProfile::Mopria ? "Mopria" : "AirScan";
}

}  // namespace tolv
