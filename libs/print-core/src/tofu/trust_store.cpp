/*
 * Keeps one certificate fingerprint per authority in a JSON file and tells whether an observed one
 * is new, matches or differs. Authority and fingerprint texts are normalised first; a lookup can
 * then be answered from memory while the file's stamp is unchanged, or else from a read under a
 * shared file lock. Writers hold that lock exclusively from the read to the save, so processes
 * sharing the directory do not overwrite each other's pins. Copies of a store share one cache and
 * one work turn.
 */
#include "print_core/tofu/trust_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "print_core/json/compact_writer.hpp"
#include "print_core/json/decode.hpp"
#include "print_core/json/object_writer.hpp"
#include "print_core/json/strict_parse.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/util/files.hpp"
#include "print_core/util/unique_fd.hpp"
#include "print_core/util/time.hpp"

namespace tolv {

namespace {

// What identifies one version of the store file. The inode and change time catch a rewrite by
// another process within one timestamp tick that kept the length (the atomic rename always
// brings a new inode).
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t length = 0;
  timespec modified{};
  timespec changed{};

  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.length == b.length &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

// Gives no stamp when stat fails, which includes a file that does not exist yet. Without a stamp
// the cache counts as stale.
std::optional<FileStamp> read_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

constexpr const char* kInvalidAuthority = "invalid TOFU authority";
constexpr const char* kInvalidFingerprint = "invalid SHA-256 fingerprint format";
constexpr const char* kCapacity = "TOFU pin store reached maximum capacity";

IoError invalid_input(const char* text) { return IoError{IoErrorKind::InvalidInput, text}; }

struct PinKey {
  std::string authority;
  std::string fingerprint;
};

// Which text's refusal a request gives when both are invalid.
enum class CheckedFirst { Authority, Fingerprint };

// The normalised authority and fingerprint, or the refusal of the first invalid one.
IoResult<PinKey> pin_key(std::string_view authority_text, std::string_view fingerprint_text,
                         CheckedFirst first) {
  // Both texts are normalised up front, so the order of the tests decides only which refusal is
  // given. With both invalid, Authority yields the authority text and Fingerprint the fingerprint
  // text.
  PinKey key{normalize_authority(authority_text), normalize_fingerprint(fingerprint_text)};
  const bool authority_ok = authority_is_valid(key.authority);
  if (first == CheckedFirst::Authority && !authority_ok) {
    return fail(invalid_input(kInvalidAuthority));
  }
  if (!is_valid_fingerprint(key.fingerprint)) {
    return fail(invalid_input(kInvalidFingerprint));
  }
  if (!authority_ok) {
    return fail(invalid_input(kInvalidAuthority));
  }
  return key;
}

// Compares an observed fingerprint with the stored pin, where a null pin means that none exists. A
// pin marked untrusted gives Mismatch even when the fingerprints are equal. The expected
// fingerprint is filled in whenever there is a pin, also on a match.
TofuPinCheck judge(const std::string& authority, const std::string& fingerprint, const TofuPin* pin) {
  TofuPinCheck check{authority, TofuPinStatus::TrustedNew, fingerprint, std::nullopt};
  if (pin != nullptr) {
    check.status = pin->trusted && fingerprints_equal(pin->sha256_fingerprint, fingerprint)
                       ? TofuPinStatus::TrustedMatch
                       : TofuPinStatus::Mismatch;
    check.expected_fingerprint = pin->sha256_fingerprint;
  }
  return check;
}

const TofuPin* find(const PinMap& pins, const std::string& authority) {
  const auto found = pins.find(authority);
  return found == pins.end() ? nullptr : &found->second;
}

// The one list of a pin's members, in field order: an ordered object keeps it (command
// replies, the store file), a sorted one puts the keys in byte order (the diagnostics bundle).
template <class Json>
Json pin_json(const TofuPin& pin) {
  return json::ObjectWriter<Json>()
      .add("authority", pin.authority)
      .add("sha256_fingerprint", pin.sha256_fingerprint)
      .add("first_seen_at", pin.first_seen_at)
      .add("last_seen_at", pin.last_seen_at)
      .add("trusted", pin.trusted)
      .take();
}

// Guards the slot below; the slot may be touched only while this is held.
std::mutex registration_mutex;
std::optional<TofuStore>& registration_slot() {
  static std::optional<TofuStore> slot;
  return slot;
}

}  // namespace

namespace detail {

// The last pins read or written, with the stamp of the file they belong to. The mutex guards the
// content, which is empty until the first load. A content without a stamp comes from a missing
// file or a failed stat.
struct PinCache {
  struct Content {
    std::optional<FileStamp> stamp;
    PinMap map;
  };
  mutable std::shared_mutex mutex;
  std::optional<Content> content;
};

}  // namespace detail

// Creates the directory if needed and sets up the paths and the shared state. The pin file is
// neither read nor created here, so a corrupt one shows up at the first load.
IoResult<TofuStore> tofu_store_new(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    return fail(io_error_from(error, "create " + dir.string()));
  }
  TofuStore store;
  store.dir_ = dir;
  store.path_ = dir / "known_devices.json";
  store.lock_path_ = dir / "known_devices.lock";
  store.cache_ = std::make_shared<detail::PinCache>();
  // A single permit, so one holder at a time does store work, across all copies of this store.
  store.turn_ = std::make_shared<AsyncSemaphore>(1);
  return store;
}

// Reads and parses the whole file without locking; the callers hold the file lock. Only a missing
// file means that there are no pins. A file that is a symbolic link, unreadable or malformed is an
// error, because taking it for an empty store would let the next first use pin any certificate.
IoResult<PinMap> TofuStore::load_pins() const {
  // O_NONBLOCK: opening a FIFO put in place of the file must not wait for a writer; it is
  // refused below like any other file that is not regular.
  const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) {
      return PinMap{};
    }
    return fail(io_error_from_errno(errno, "open known_devices.json"));
  }
  struct stat info {};
  // The type is checked on the open descriptor, so it describes the very file that is read below.
  if (::fstat(fd.get(), &info) != 0) {
    return fail(io_error_from_errno(errno, "read known_devices.json"));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(IoError{IoErrorKind::InvalidData, "known_devices.json is not a regular file"});
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(io_error_from_errno(errno, "read known_devices.json"));
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) {
    return fail(IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8"});
  }
  // A blank file is corrupt, not empty: a store without pins is still written as a JSON object.
  if (trim_white_space(text).empty()) {
    return fail(IoError{IoErrorKind::InvalidData, "corrupt TOFU pin store: file is empty"});
  }
  auto pins = pin_map_from_json(text);
  if (!pins) {
    return fail(IoError{IoErrorKind::InvalidData, "corrupt TOFU pin store: " + pins.error().text});
  }
  return pins;
}

IoStatus TofuStore::save_pins_atomically(const PinMap& pins) const {
  auto text = pin_map_to_pretty_json(pins);
  if (!text) {
    return fail(std::move(text).error());
  }
  return write_file_atomically(path_, *text, "known_devices");
}

// Adds or replaces one pin and saves the whole map. The caller must hold the exclusive file lock
// and pass the map loaded under it, or pins written in between would be lost. If the save fails,
// the cache keeps its earlier content.
IoStatus TofuStore::put_pin(PinMap& pins, const TofuPin& pin) const {
  // Only a new authority counts against the capacity, so an existing pin can still be replaced in
  // a full store.
  if (find(pins, pin.authority) == nullptr && pins.size() >= kMaxTofuPins) {
    return fail(IoError{IoErrorKind::Other, kCapacity});
  }
  pins[pin.authority] = pin;
  if (auto saved = save_pins_atomically(pins); !saved) {
    return fail(std::move(saved).error());
  }
  refresh_pin_cache(pins);
  return ok;
}

// Call this while still holding the file lock: a writer that came between the load and this stat
// would tie the old pins to the stamp of the new file.
void TofuStore::refresh_pin_cache(const PinMap& pins) const {
  auto stamp = read_stamp(path_);
  std::unique_lock lock(cache_->mutex);
  cache_->content = detail::PinCache::Content{stamp, pins};
}

// Reads the file under a shared lock, so readers do not block each other but wait for a writer.
// The cache is refreshed before the lock is released on return.
IoResult<PinMap> TofuStore::read_pins_shared(
    std::optional<std::chrono::steady_clock::time_point> deadline) const {
  auto lock = FileLock::acquire(lock_path_, LockMode::Shared, true, lock_deadline(deadline));
  if (!lock) {
    return fail(std::move(lock).error());
  }
  auto pins = load_pins();
  if (!pins) {
    return fail(std::move(pins).error());
  }
  refresh_pin_cache(*pins);
  return pins;
}

// The outer optional tells whether the cache can answer, the inner one whether the authority has a
// pin. An empty outer value means that the file must be read; an empty inner value is a definite
// "not pinned".
std::optional<std::optional<TofuPin>> TofuStore::cached_pin(const std::string& authority) const {
  const auto stamp = read_stamp(path_);
  if (!stamp) {
    return std::nullopt;
  }
  std::shared_lock lock(cache_->mutex);
  if (!cache_->content || !cache_->content->stamp || !(*cache_->content->stamp == *stamp)) {
    return std::nullopt;
  }
  const TofuPin* pin = find(cache_->content->map, authority);
  // Both branches are an optional pin, so the outer value is set even when no pin was found.
  return pin ? std::optional<TofuPin>(*pin) : std::optional<TofuPin>();
}

std::chrono::steady_clock::time_point TofuStore::lock_deadline(
    std::optional<std::chrono::steady_clock::time_point> sooner) const {
  // The store's own wait is the upper bound. With a lock_wait_ of 5 s and a caller's deadline 2 s
  // away, the wait ends after 2 s.
  const auto own = std::chrono::steady_clock::now() + lock_wait_;
  return sooner ? std::min(*sooner, own) : own;
}

IoStatus TofuStore::load_pin_cache(std::optional<std::chrono::steady_clock::time_point> deadline) const {
  // The shared lock ends with this block. Held any longer, it would deadlock with the exclusive
  // lock that read_pins_shared takes on the same mutex to refresh the cache.
  if (const auto stamp = read_stamp(path_)) {
    std::shared_lock lock(cache_->mutex);
    if (cache_->content && cache_->content->stamp && *cache_->content->stamp == *stamp) {
      return ok;
    }
  }
  auto pins = read_pins_shared(deadline);
  if (!pins) {
    return fail(std::move(pins).error());
  }
  return ok;
}

// Answers from memory alone, without touching the file or its lock, so a change made by another
// process is not noticed. load_pin_cache or another load must have filled the cache before;
// otherwise the call fails.
IoResult<TofuPinCheck> TofuStore::check_pin_in_memory(std::string_view authority_text,
                                                      std::string_view fingerprint_text) const {
  auto key = pin_key(authority_text, fingerprint_text, CheckedFirst::Fingerprint);
  if (!key) {
    return fail(std::move(key).error());
  }
  const auto& [authority, fingerprint] = *key;
  std::shared_lock lock(cache_->mutex);
  if (!cache_->content) {
    return fail(IoError{IoErrorKind::Other, "trust store not loaded"});
  }
  return judge(authority, fingerprint, find(cache_->content->map, authority));
}

// Pins the fingerprint if the authority has none yet. An existing pin is only judged, never
// changed, so a mismatch comes back as a status and not as an error. Neither a match nor a
// mismatch updates last_seen_at.
IoResult<TofuPinCheck> TofuStore::record_first_use_pin(
    std::string_view authority_text, std::string_view fingerprint_text,
    std::optional<std::chrono::steady_clock::time_point> deadline) const {
  auto key = pin_key(authority_text, fingerprint_text, CheckedFirst::Authority);
  if (!key) {
    return fail(std::move(key).error());
  }
  const auto& [authority, fingerprint] = *key;
  // Only a trusted match is taken from the cache. A missing or different pin has to be confirmed
  // under the exclusive lock, since another process may have just written one.
  if (auto cached = cached_pin(authority); cached && *cached && (*cached)->trusted &&
                                           fingerprints_equal((*cached)->sha256_fingerprint, fingerprint)) {
    return judge(authority, fingerprint, &**cached);
  }
  // Taken before the wait for the lock, so the pin carries the time of the request.
  const std::string now = now_rfc3339();
  auto lock = FileLock::acquire(lock_path_, LockMode::Exclusive, true, lock_deadline(deadline));
  if (!lock) {
    return fail(std::move(lock).error());
  }
  auto pins = load_pins();
  if (!pins) {
    return fail(std::move(pins).error());
  }
  // Looked up again under the lock: of two processes racing on the same authority, the second
  // finds the first one's pin here and is judged against it.
  if (const TofuPin* pin = find(*pins, authority)) {
    auto check = judge(authority, fingerprint, pin);
    refresh_pin_cache(*pins);
    return check;
  }
  if (auto put = put_pin(*pins, TofuPin{authority, fingerprint, now, now, true}); !put) {
    return fail(std::move(put).error());
  }
  return TofuPinCheck{authority, TofuPinStatus::TrustedNew, fingerprint, std::nullopt};
}

// Stores the fingerprint as trusted whatever was there before, which is how a mismatch gets
// resolved. The old pin is replaced as a whole, so first_seen_at starts again from now.
IoResult<TofuPin> TofuStore::set_trusted_pin(std::string_view authority_text,
                                             std::string_view fingerprint_text) const {
  auto key = pin_key(authority_text, fingerprint_text, CheckedFirst::Fingerprint);
  if (!key) {
    return fail(std::move(key).error());
  }
  const auto& [authority, fingerprint] = *key;
  const std::string now = now_rfc3339();
  auto lock = FileLock::acquire(lock_path_, LockMode::Exclusive, true, lock_deadline());
  if (!lock) {
    return fail(std::move(lock).error());
  }
  auto pins = load_pins();
  if (!pins) {
    return fail(std::move(pins).error());
  }
  TofuPin pin{authority, fingerprint, now, now, true};
  if (auto put = put_pin(*pins, pin); !put) {
    return fail(std::move(put).error());
  }
  return pin;
}

// Judges without writing. TrustedNew here means only that no pin exists; recording one is left to
// record_first_use_pin.
IoResult<TofuPinCheck> TofuStore::check_pin(std::string_view authority_text,
                                            std::string_view fingerprint_text) const {
  auto key = pin_key(authority_text, fingerprint_text, CheckedFirst::Fingerprint);
  if (!key) {
    return fail(std::move(key).error());
  }
  const auto& [authority, fingerprint] = *key;
  if (auto cached = cached_pin(authority)) {
    // A cached "not pinned" becomes a null pin, which judge reports as TrustedNew.
    return judge(authority, fingerprint, *cached ? &**cached : nullptr);
  }
  auto pins = read_pins_shared(std::nullopt);
  if (!pins) {
    return fail(std::move(pins).error());
  }
  return judge(authority, fingerprint, find(*pins, authority));
}

// Tells whether the authority has a pin, trusted or not. An invalid authority gives false without
// reading the file.
bool TofuStore::find_pin(std::string_view authority_text,
                         std::optional<std::chrono::steady_clock::time_point> deadline) const {
  const std::string authority = normalize_authority(authority_text);
  if (!authority_is_valid(authority)) {
    return false;
  }
  if (auto cached = cached_pin(authority)) {
    return cached->has_value();
  }
  auto pins = read_pins_shared(deadline);
  if (!pins) {
    return true;  // an unreadable store counts as pinned
  }
  return find(*pins, authority) != nullptr;
}

// Returns the pins in the order of the map. A store that cannot be read gives an empty list, the
// same as one without pins.
std::vector<TofuPin> TofuStore::list_pins() const {
  auto pins = read_pins_shared(std::nullopt);
  if (!pins) {
    return {};
  }
  std::vector<TofuPin> out;
  out.reserve(pins->size());
  for (const auto& [authority, pin] : *pins) {
    out.push_back(pin);
  }
  return out;
}

// The first registration wins; later calls leave the slot as it is.
void register_tofu_store(TofuStore store) {
  std::lock_guard lock(registration_mutex);
  if (!registration_slot()) {
    registration_slot() = std::move(store);
  }
}

// Returns a copy, so the mutex is not held while the caller uses the store. The copy still shares
// the cache and the work turn with the registered one.
std::optional<TofuStore> registered_tofu_store() {
  std::lock_guard lock(registration_mutex);
  return registration_slot();
}

IoResult<PinMap> pin_map_from_json(std::string_view text) {
  // The shared strict reader keeps every member: a pin field given twice is refused by the
  // record reader, unknown keys are skipped, and an authority given twice keeps its last pin.
  auto root = json::parse_strict(text);
  if (!root) {
    return fail(IoError{IoErrorKind::InvalidData, std::move(root).error().text});
  }
  if (!root->is_object()) {
    return fail(IoError{IoErrorKind::InvalidData, json::invalid_type(*root, "a map").text});
  }
  using T = TofuPin;
  // Built once, on the first call, and reused for every later parse.
  static const auto reader = json::StructReader<T>("TofuPin")
                                 .field("authority", &T::authority)
                                 .field("sha256_fingerprint", &T::sha256_fingerprint)
                                 .field("first_seen_at", &T::first_seen_at)
                                 .field("last_seen_at", &T::last_seen_at)
                                 .field("trusted", &T::trusted);
  PinMap pins;
  for (const auto& [authority, value] : root->items()) {
    auto pin = reader.read(value);
    // One bad record fails the whole load, so a damaged pin is not silently dropped and its
    // authority then treated as new.
    if (!pin) {
      return fail(IoError{IoErrorKind::InvalidData, std::move(pin).error().text});
    }
    pins[authority] = std::move(*pin);
  }
  return pins;
}

IoResult<std::string> pin_map_to_pretty_json(const PinMap& pins) {
  json::ObjectWriter<nlohmann::ordered_json> file;
  for (const auto& [authority, pin] : pins) file.add(authority, pin_json<nlohmann::ordered_json>(pin));
  try {
    // The strict handler throws on invalid UTF-8. The save then fails before the file is written,
    // and the stored pins stay as they were.
    return file.take().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(IoError{IoErrorKind::InvalidData, e.what()});
  }
}

std::string serialize_tofu_pin(const TofuPin& pin) {
  return json::to_compact_string(pin_json<nlohmann::ordered_json>(pin));
}

void to_json(nlohmann::ordered_json& out, const TofuPin& pin) { out = pin_json<nlohmann::ordered_json>(pin); }

std::string_view tofu_pin_status_name(TofuPinStatus status) {
  switch (status) {
    case TofuPinStatus::TrustedNew:
      return "trusted_new";
    case TofuPinStatus::TrustedMatch:
      return "trusted_match";
    case TofuPinStatus::Mismatch:
      return "mismatch";
  }
  // Reached only by a value outside the enum, which is reported as a mismatch rather than as
  // trusted.
  return "mismatch";
}

std::string serialize_tofu_pin_status(TofuPinStatus status) {
  return "\"" + std::string(tofu_pin_status_name(status)) + "\"";
}

std::string serialize_tofu_pin_check(const TofuPinCheck& check) {
  const auto text = [](const std::string& s) {
    // Unlike the store file, a reply replaces invalid UTF-8 with U+FFFD instead of throwing, so a
    // bad byte cannot prevent the report.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // The members are joined by hand in a fixed order. The status names need no escaping, and a
  // missing expected fingerprint is written as null instead of being left out.
  return "{\"authority\":" + text(check.authority) +
         ",\"status\":" + serialize_tofu_pin_status(check.status) +
         ",\"observed_fingerprint\":" + text(check.observed_fingerprint) + ",\"expected_fingerprint\":" +
         (check.expected_fingerprint ? text(*check.expected_fingerprint) : std::string("null")) + "}";
}

nlohmann::json tofu_pin_to_json_value(const TofuPin& pin) { return pin_json<nlohmann::json>(pin); }

}  // namespace tolv
