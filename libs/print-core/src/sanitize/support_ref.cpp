/*
 * Builds a random reference from a fixed prefix and six alphabet characters, using one generator
 * per thread to avoid locking.
 */
#include "print_core/sanitize/support_ref.hpp"

#include <random>

namespace tolv {

std::string new_support_ref() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> index(0, kSupportRefAlphabet.size() - 1);
  std::string ref(kSupportRefPrefix);
  for (int i = 0; i < 6; ++i) ref += kSupportRefAlphabet[index(generator)];
  return ref;
}

}  // namespace tolv
