/*
 * Looks up the winner's URI in a receipt's metadata, giving nullopt when the key is absent.
 */
#include "print_core/model/job_receipt.hpp"

namespace tolv {

std::optional<std::string> winner_of(const JobReceipt& receipt) {
  if (const auto winner = receipt.metadata.find(kWinnerUriKey); winner != receipt.metadata.end()) {
    return winner->second;
  }
  return std::nullopt;
}

}  // namespace tolv
