// The trust store: for each authority (host and port) spoken TLS to, the SHA-256 fingerprint of
// the certificate accepted there (trust on first use). One JSON file "known_devices.json" in
// the data folder, a lock file "known_devices.lock" whose whole-file lock orders readers and
// writers across threads and processes, and an in-memory copy of the pins reused while the
// file is unchanged. Every operation is synchronous (file I/O, lock waits bounded by the
// store's lock wait): call it from the blocking pool, except where noted (tasks go through
// take_store_turn). A lock not granted in time fails the operation with TimedOut "timed out
// waiting for the file lock".
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/net/semaphore.hpp"
#include "print_core/util/io_error.hpp"

namespace tolv {

struct TofuPin {
  std::string authority;           // the normalised authority, equal to the pin's key
  std::string sha256_fingerprint;  // 32 upper-case hexadecimal pairs joined by ":"
  std::string first_seen_at;       // RFC 3339 UTC, when created or last replaced
  std::string last_seen_at;        // written equal to first_seen_at
  bool trusted = true;             // a pin read with false never matches

  friend bool operator==(const TofuPin&, const TofuPin&) = default;
};

enum class TofuPinStatus { TrustedNew, TrustedMatch, Mismatch };

struct TofuPinCheck {
  std::string authority;
  TofuPinStatus status = TofuPinStatus::TrustedNew;
  std::string observed_fingerprint;                 // normalised
  std::optional<std::string> expected_fingerprint;  // absent for TrustedNew

  friend bool operator==(const TofuPinCheck&, const TofuPinCheck&) = default;
};

// Authority to pin, in byte order of the keys.
using PinMap = std::map<std::string, TofuPin>;

inline constexpr std::size_t kMaxTofuPins = 512;
// How long an operation waits for the store's file lock at most.
inline constexpr std::chrono::milliseconds kTrustStoreLockWait{10000};

namespace detail {
struct PinCache;
}

// The handle of one store. Copies share one in-memory cache.
class TofuStore {
 public:
  // Pins the fingerprint when the authority has no pin (TrustedNew); otherwise only reports
  // TrustedMatch or Mismatch. InvalidInput "invalid TOFU authority" / "invalid SHA-256
  // fingerprint format" (the authority is checked first), Other "TOFU pin store reached
  // maximum capacity" for a new authority with 512 pins stored.
  // The lock wait ends at `deadline` when that comes before the store's own.
  IoResult<TofuPinCheck> record_first_use_pin(
      std::string_view authority, std::string_view fingerprint,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;
  // Reads the store into the in-memory copy unless that copy matches the file; the lock wait
  // ends at `deadline` when that comes before the store's own.
  IoStatus load_pin_cache(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;
  // check_pin from the in-memory copy alone: no file is opened or examined, so it may run on
  // an I/O thread (inside a TLS handshake, after load_pin_cache). Fails with Other "trust store
  // not loaded" while there is no copy.
  IoResult<TofuPinCheck> check_pin_in_memory(std::string_view authority, std::string_view fingerprint) const;
  // Stores the fingerprint as the authority's trusted pin, replacing any earlier one (the
  // fingerprint is checked first).
  IoResult<TofuPin> set_trusted_pin(std::string_view authority, std::string_view fingerprint) const;
  // Never writes; answers from memory while the file is unchanged.
  IoResult<TofuPinCheck> check_pin(std::string_view authority, std::string_view fingerprint) const;
  // True when the authority has a pin, trusted or not, and also when the store cannot be read
  // or its lock is not granted in time (fail-closed). The lock wait ends at `deadline` when that
  // comes before the store's own. Even the check that the cached copy is current examines the
  // file: a task calls find_pin_off_io (pin_lookup.hpp) instead.
  bool find_pin(std::string_view authority,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;
  // All pins in key order; any failure gives an empty list.
  std::vector<TofuPin> list_pins() const;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }
  // The longest wait for the file lock (kTrustStoreLockWait unless changed).
  void set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ = wait; }
  // Asynchronous callers take turns at the store's file work (see take_store_turn); copies
  // share one turn.
  const AsyncSemaphore& work_turn() const { return *turn_; }

 private:
  friend IoResult<TofuStore> tofu_store_new(const std::filesystem::path& dir);
  TofuStore() = default;
  IoResult<PinMap> load_pins() const;
  IoStatus save_pins_atomically(const PinMap& pins) const;
  void refresh_pin_cache(const PinMap& pins) const;
  // Puts `pin` in under its authority, saves the file and refreshes the cache; refused when the
  // authority is new and the store is full. The caller holds the exclusive lock.
  IoStatus put_pin(PinMap& pins, const TofuPin& pin) const;
  // The pins read under the shared lock (its wait ending at `deadline` when that comes first),
  // the in-memory copy refreshed with them.
  IoResult<PinMap> read_pins_shared(std::optional<std::chrono::steady_clock::time_point> deadline) const;
  // nullopt when the cache does not match the file; else the authority's cached pin, if any.
  std::optional<std::optional<TofuPin>> cached_pin(const std::string& authority) const;
  std::chrono::steady_clock::time_point lock_deadline(
      std::optional<std::chrono::steady_clock::time_point> sooner = std::nullopt) const;

  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::filesystem::path lock_path_;
  std::shared_ptr<detail::PinCache> cache_;
  std::shared_ptr<AsyncSemaphore> turn_;
  std::chrono::milliseconds lock_wait_ = kTrustStoreLockWait;
};

// Creates the folder (and its parents) and returns a store with an empty cache; opens no file.
IoResult<TofuStore> tofu_store_new(const std::filesystem::path& dir);

// Waits, without holding a thread, until it is this task's turn at the store's file work, or
// until `deadline` (nullopt then). One task at a time per process runs its file work (on the
// blocking pool), so a store locked by another process ties up one blocking thread instead of
// one per connection, and every task gives up at its own deadline rather than queueing behind
// tasks that have longer ones. Hold the permit while the work runs.
Awaitable<std::optional<AsyncSemaphore::Permit>> take_store_turn(const TofuStore& store, SteadyTime deadline);
inline constexpr const char* kStoreLockTimedOut = "timed out waiting for the file lock";

// Process-wide registration, filled once at start-up; a second registration is ignored.
void register_tofu_store(TofuStore store);
std::optional<TofuStore> registered_tofu_store();

// The store file's text: one JSON object of authority to pin. A parse fault's text (without
// the "corrupt TOFU pin store: " lead) on failure.
IoResult<PinMap> pin_map_from_json(std::string_view text);
// The store file's byte-exact indented form (two spaces, no final line break). Fails only on
// text that is not UTF-8.
IoResult<std::string> pin_map_to_pretty_json(const PinMap& pins);

// Compact JSON forms, fields in declaration order.
std::string serialize_tofu_pin(const TofuPin& pin);
// The same object for embedding in a larger reply (a list of pins, the initial state).
void to_json(nlohmann::ordered_json& out, const TofuPin& pin);
std::string serialize_tofu_pin_check(const TofuPinCheck& check);
std::string serialize_tofu_pin_status(TofuPinStatus status);  // with its quotes: "\"mismatch\""
std::string_view tofu_pin_status_name(TofuPinStatus status);  // "trusted_new", ...
// The pin as a JSON value for the diagnostics bundle: the same members, keys in ascending order.
nlohmann::json tofu_pin_to_json_value(const TofuPin& pin);

}  // namespace tolv
