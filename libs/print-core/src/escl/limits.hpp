// Bounds shared by the eSCL exchanges.
#pragma once

#include <chrono>
#include <cstdint>

namespace tolv::escl_detail {

using namespace std::chrono_literals;

constexpr std::uint64_t kDocumentByteLimit = 4ull * 1024 * 1024;  // capabilities and status
constexpr std::chrono::milliseconds kStatusRequestTimeout = 5s;

}  // namespace tolv::escl_detail
