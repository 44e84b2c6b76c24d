#include "print_core/tofu/trust_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "print_core/util/files.hpp"
#include "store_fixture.hpp"

namespace tolv {
namespace {

TEST_F(StoreTest, FirstPinCreatesTheFileInItsExactIndentedForm) {
  const TofuStore store = make_store();
  EXPECT_EQ(store.check_pin("10.0.0.5:631", fingerprint_of(1))->status, TofuPinStatus::TrustedNew);
  EXPECT_TRUE(store.list_pins().empty());
  EXPECT_FALSE(store.find_pin("10.0.0.5:631"));

  const auto check = store.record_first_use_pin(" 10.0.0.5:631 ", fingerprint_of(1));
  ASSERT_TRUE(check);
  EXPECT_EQ(*check,
            (TofuPinCheck{"10.0.0.5:631", TofuPinStatus::TrustedNew, fingerprint_of(1), std::nullopt}));
  const auto pins = store.list_pins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].first_seen_at, pins[0].last_seen_at);
  const std::string& at = pins[0].first_seen_at;
  EXPECT_EQ(store_text(),
            "{\n  \"10.0.0.5:631\": {\n    \"authority\": \"10.0.0.5:631\",\n"
            "    \"sha256_fingerprint\": \"" +
                fingerprint_of(1) +
                "\",\n"
                "    \"first_seen_at\": \"" +
                at + "\",\n    \"last_seen_at\": \"" + at +
                "\",\n"
                "    \"trusted\": true\n  }\n}");
  EXPECT_TRUE(store.find_pin("10.0.0.5:631"));
  EXPECT_EQ(store.check_pin("10.0.0.5:631", fingerprint_of(1))->status, TofuPinStatus::TrustedMatch);
}

TEST_F(StoreTest, KeysComeInByteOrderAndAnEmptyMapIsTwoBraces) {
  EXPECT_EQ(*pin_map_to_pretty_json({}), "{}");
  const TofuStore store = make_store();
  ASSERT_TRUE(store.record_first_use_pin("10.0.0.2:631", fingerprint_of(2)));
  ASSERT_TRUE(store.record_first_use_pin("10.0.0.10:631", fingerprint_of(10)));
  const auto pins = store.list_pins();
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0].authority, "10.0.0.10:631");
  EXPECT_EQ(pins[1].authority, "10.0.0.2:631");
}

// A file as earlier versions wrote it reads back and is written out again byte for byte:
// member order, indentation, escapes and characters beyond ASCII as they were.
TEST(TofuJson, AnExistingStoreFileIsWrittenOutAsItWasRead) {
  const std::string file =
      "{\n"
      "  \"10.0.0.10:631\": {\n"
      "    \"authority\": \"10.0.0.10:631\",\n"
      "    \"sha256_fingerprint\": \"AB:CD\",\n"
      "    \"first_seen_at\": \"2026-01-02T03:04:05.123+00:00\",\n"
      "    \"last_seen_at\": \"2026-01-02T03:04:05.123+00:00\",\n"
      "    \"trusted\": true\n"
      "  },\n"
      "  \"dr\u00fccker.local:443\": {\n"
      "    \"authority\": \"dr\u00fccker.local:443\",\n"
      "    \"sha256_fingerprint\": \"a\\\"b\\\\c\\u001f\\n\",\n"
      "    \"first_seen_at\": \"t\",\n"
      "    \"last_seen_at\": \"t\",\n"
      "    \"trusted\": false\n"
      "  }\n"
      "}";
  const auto pins = pin_map_from_json(file);
  ASSERT_TRUE(pins) << pins.error().text;
  ASSERT_EQ(pins->size(), 2u);
  EXPECT_EQ(pins->at("dr\u00fccker.local:443").sha256_fingerprint, "a\"b\\c\x1f\n");
  EXPECT_EQ(*pin_map_to_pretty_json(*pins), file);
}

TEST_F(StoreTest, ACorruptFileFailsEveryCheckAndIsNeverRewritten) {
  const TofuPin pin{"h:1", fingerprint_of(1), "t", "t", true};
  const std::string valid = *pin_map_to_pretty_json({{"h:1", pin}});
  const std::pair<std::string, std::string> cases[] = {
      {"", "corrupt TOFU pin store: file is empty"},
      {" \n\t ", "corrupt TOFU pin store: file is empty"},
      {valid + " x", "corrupt TOFU pin store: "},
      {R"({"h:1":{"authority":"h:1","sha256_fingerprint":"x","first_seen_at":"t","trusted":true}})",
       "corrupt TOFU pin store: missing field `last_seen_at`"},
      {R"({"h:1":{"authority":"h:1","sha256_fingerprint":"x","first_seen_at":"t","last_seen_at":"t","trusted":true,"trusted":false}})",
       "corrupt TOFU pin store: duplicate field `trusted`"},
      {"[1]", "corrupt TOFU pin store: "},
      {valid + std::string(1, '\0') + "x", "corrupt TOFU pin store: "},
      {R"({"h:1":{"authority":"h:1","sha256_fingerprint":"x","first_seen_at":"t","last_seen_at":"t","trusted":true,"note":1,"note":2}})",
       "corrupt TOFU pin store: duplicate field `note`"},
      {R"({"h:1":{"authority":"h:1","sha256_fingerprint":"x","first_seen_at":"t","last_seen_at":"t","trusted":1}})",
       "corrupt TOFU pin store: invalid type: integer `1`, expected a boolean"},
      {"\xff{}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    write_store_text(text);
    const TofuStore store = make_store();
    const auto check = store.check_pin("h:1", fingerprint_of(1));
    ASSERT_FALSE(check) << text;
    EXPECT_EQ(check.error().kind, IoErrorKind::InvalidData);
    EXPECT_TRUE(check.error().text.starts_with(message)) << check.error().text;
    EXPECT_FALSE(store.record_first_use_pin("other:1", fingerprint_of(2)));
    EXPECT_FALSE(store.set_trusted_pin("other:1", fingerprint_of(2)));
    EXPECT_TRUE(store.find_pin("other:1"));
    EXPECT_TRUE(store.list_pins().empty());
    EXPECT_EQ(store_text(), text);
  }
}

// A store file that is a symbolic link or not a regular file is refused at once; a FIFO must not
// block the handshake that asks the store (nobody ever writes into it).
TEST_F(StoreTest, ASymlinkOrAFifoInPlaceOfTheFileIsRefusedWithoutWaiting) {
  const auto path = dir_.path() / "data" / "known_devices.json";
  const auto real = dir_.write("elsewhere.json", "{}");
  const std::string kinds[] = {"symlink", "fifo"};
  for (const auto& kind : kinds) {
    const TofuStore store = make_store();
    std::filesystem::remove(path);
    if (kind == "symlink") {
      std::filesystem::create_symlink(real, path);
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    auto answer = std::async(std::launch::async, [&] { return store.check_pin("h:1", fingerprint_of(1)); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Unblock the reader so that the test ends; the store waited on the FIFO.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        ::close(writer);
      }
      answer.wait();
      ADD_FAILURE() << kind << ": the store waited on the file";
      continue;
    }
    const auto check = answer.get();
    EXPECT_FALSE(check) << kind;
    EXPECT_TRUE(store.find_pin("h:1")) << kind;
    EXPECT_TRUE(store.list_pins().empty()) << kind;
    EXPECT_FALSE(store.record_first_use_pin("h:1", fingerprint_of(1))) << kind;
  }
}

// Unknown keys in a pin are skipped; an authority given twice keeps its last pin.
TEST_F(StoreTest, UnknownKeysInAPinAreIgnored) {
  const auto pin = [](int n, const char* trusted) {
    return R"({"authority":"h:1","sha256_fingerprint":")" + fingerprint_of(n) +
           R"(","first_seen_at":"t","last_seen_at":"t","trusted":)" + trusted + R"(,"note":[1]})";
  };
  write_store_text(R"({"h:1":)" + pin(1, "true") + "}");
  EXPECT_EQ(make_store().check_pin("h:1", fingerprint_of(1))->status, TofuPinStatus::TrustedMatch);
  write_store_text(R"({"h:1":)" + pin(1, "false") + R"(,"h:1":)" + pin(2, "true") + "}");
  EXPECT_EQ(make_store().check_pin("h:1", fingerprint_of(2))->status, TofuPinStatus::TrustedMatch);
  EXPECT_EQ(make_store().list_pins().size(), 1u);
}

TEST_F(StoreTest, FingerprintsMatchInEitherCaseAndAreStoredUpperCase) {
  const TofuStore store = make_store();
  std::string lower = fingerprint_of(0xAB);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  ASSERT_TRUE(store.record_first_use_pin("printer.local:631", "  " + lower + "\n"));
  EXPECT_EQ(store.list_pins().at(0).sha256_fingerprint, fingerprint_of(0xAB));
  EXPECT_EQ(store.check_pin("printer.local:631", lower)->status, TofuPinStatus::TrustedMatch);
  EXPECT_EQ(store.check_pin("Printer.Local.:631", fingerprint_of(0xAB))->status, TofuPinStatus::TrustedMatch);
}

TEST_F(StoreTest, InvalidInputsAreReportedInEachOperationsOrder) {
  const TofuStore store = make_store();
  EXPECT_EQ(store.record_first_use_pin("printer.local", "zz").error().text, "invalid TOFU authority");
  EXPECT_EQ(store.check_pin("printer.local", "zz").error().text, "invalid SHA-256 fingerprint format");
  EXPECT_EQ(store.set_trusted_pin("printer.local", "zz").error().text, "invalid SHA-256 fingerprint format");
  EXPECT_EQ(store.set_trusted_pin("printer.local", fingerprint_of(1)).error().kind,
            IoErrorKind::InvalidInput);
  EXPECT_FALSE(store.find_pin("printer.local"));
}

TEST_F(StoreTest, HoldsAtMost512PinsButStillReplacesAndReports) {
  PinMap full;
  for (int i = 0; i < 512; ++i) {
    const std::string authority = "host" + std::to_string(i) + ":631";
    full[authority] = TofuPin{authority, fingerprint_of(i), "t", "t", true};
  }
  write_store_text(*pin_map_to_pretty_json(full));
  const TofuStore store = make_store();
  const auto refused = store.record_first_use_pin("new:631", fingerprint_of(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (IoError{IoErrorKind::Other, "TOFU pin store reached maximum capacity"}));
  EXPECT_EQ(store.set_trusted_pin("new:631", fingerprint_of(1)).error().text,
            "TOFU pin store reached maximum capacity");
  EXPECT_EQ(store.record_first_use_pin("host7:631", fingerprint_of(7))->status, TofuPinStatus::TrustedMatch);
  EXPECT_EQ(store.record_first_use_pin("host7:631", fingerprint_of(8))->status, TofuPinStatus::Mismatch);
  EXPECT_TRUE(store.set_trusted_pin("host7:631", fingerprint_of(8)));
  EXPECT_EQ(store.list_pins().size(), 512u);
}

TEST_F(StoreTest, AnUntrustedOrDifferentPinIsAMismatchThatWritesNothing) {
  write_store_text(*pin_map_to_pretty_json({{"h:1", TofuPin{"h:1", fingerprint_of(1), "t", "t", false}}}));
  const std::string before = store_text();
  const TofuStore store = make_store();
  const TofuPinCheck untrusted{"h:1", TofuPinStatus::Mismatch, fingerprint_of(1), fingerprint_of(1)};
  EXPECT_EQ(*store.check_pin("h:1", fingerprint_of(1)), untrusted);
  EXPECT_EQ(*store.record_first_use_pin("h:1", fingerprint_of(1)), untrusted);
  const TofuPinCheck different{"h:1", TofuPinStatus::Mismatch, fingerprint_of(2), fingerprint_of(1)};
  EXPECT_EQ(*store.record_first_use_pin("h:1", fingerprint_of(2)), different);
  EXPECT_EQ(store_text(), before);
  EXPECT_TRUE(store.find_pin("h:1"));

  const auto replaced = store.set_trusted_pin("h:1", fingerprint_of(1));
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->trusted);
  EXPECT_NE(replaced->first_seen_at, "t");
  EXPECT_EQ(store.check_pin("h:1", fingerprint_of(1))->status, TofuPinStatus::TrustedMatch);
}

// A rewrite by another process within one timestamp tick, with the same length, must still be
// seen: the atomic rename brings a new inode.
TEST_F(StoreTest, TheCacheNoticesARewriteOfTheSameLengthAndTime) {
  const TofuStore store = make_store();
  ASSERT_TRUE(store.record_first_use_pin("h:1", fingerprint_of(1)));
  EXPECT_EQ(store.check_pin("h:1", fingerprint_of(1))->status, TofuPinStatus::TrustedMatch);  // cached

  const auto path = dir_.path() / "data" / "known_devices.json";
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string text = store_text();
  const auto at = text.find(fingerprint_of(1));
  text.replace(at, 2, "02");  // same length, another fingerprint
  ASSERT_TRUE(write_file_atomically(path, text));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  EXPECT_EQ(store.check_pin("h:1", fingerprint_of(1))->status, TofuPinStatus::Mismatch);
  EXPECT_EQ(store.check_pin("h:1", fingerprint_of(2))->status, TofuPinStatus::TrustedMatch);
  EXPECT_TRUE(store.find_pin("h:1"));
}

TEST_F(StoreTest, CopiesShareOneCacheAndAnotherStoreSeesTheFile) {
  const TofuStore store = make_store();
  const TofuStore copy = store;
  ASSERT_TRUE(store.record_first_use_pin("h:1", fingerprint_of(1)));
  EXPECT_TRUE(copy.find_pin("h:1"));
  EXPECT_EQ(make_store().check_pin("h:1", fingerprint_of(1))->status, TofuPinStatus::TrustedMatch);
}

// Several processes pinning at once: every pin survives, because each write holds the
// exclusive lock from before its load to after its save.
TEST_F(StoreTest, TwoProcessesPinningAtOnceLoseNoPin) {
  constexpr int kProcesses = 3;
  constexpr int kPinsEach = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const TofuStore store = make_store();
      int failures = 0;
      for (int i = 0; i < kPinsEach; ++i) {
        const auto check = store.record_first_use_pin(
            "p" + std::to_string(p) + "-" + std::to_string(i) + ":443", fingerprint_of(i));
        failures += check && check->status == TofuPinStatus::TrustedNew ? 0 : 1;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(make_store().list_pins().size(), static_cast<std::size_t>(kProcesses * kPinsEach));
  EXPECT_TRUE(pin_map_from_json(store_text()));
}

// A store that cannot be read counts as pinned, so that a pinned printer never falls back to
// plain IPP: here the lock cannot even be opened (a folder stands in its place).
TEST_F(StoreTest, ALockThatCannotBeTakenCountsAsPinned) {
  const TofuStore store = make_store();
  std::filesystem::create_directories(store.lock_path());
  EXPECT_TRUE(store.find_pin("10.0.0.5:631"));
  EXPECT_FALSE(store.check_pin("10.0.0.5:631", fingerprint_of(1)));
  EXPECT_FALSE(store.record_first_use_pin("10.0.0.5:631", fingerprint_of(1)));
  EXPECT_FALSE(store.load_pin_cache());
}

// A lock held elsewhere is waited for only as long as the store allows, and the in-memory
// check answers from what was loaded before without touching the file.
TEST_F(StoreTest, LockWaitsEndAtTheirDeadlineAndTheMemoryCheckNeedsNoFile) {
  TofuStore store = make_store();
  ASSERT_TRUE(store.record_first_use_pin("10.0.0.5:631", fingerprint_of(1)));
  EXPECT_EQ(store.check_pin_in_memory("10.0.0.5:631", fingerprint_of(1))->status,
            TofuPinStatus::TrustedMatch);
  EXPECT_EQ(store.check_pin_in_memory("10.0.0.6:631", fingerprint_of(1))->status, TofuPinStatus::TrustedNew);
  EXPECT_EQ(make_store().check_pin_in_memory("10.0.0.5:631", fingerprint_of(1)).error().text,
            "trust store not loaded");

  store.set_lock_wait(std::chrono::milliseconds(200));
  auto held = FileLock::acquire(store.lock_path(), LockMode::Exclusive);
  ASSERT_TRUE(held);
  std::filesystem::remove(store.path());  // the cached copy no longer matches the file
  auto other = std::async(std::launch::async, [&store] {
    const auto start = std::chrono::steady_clock::now();
    auto checked = store.record_first_use_pin("10.0.0.7:631", fingerprint_of(2));
    return std::make_pair(std::move(checked), std::chrono::steady_clock::now() - start);
  });
  const auto [checked, took] = other.get();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), (IoError{IoErrorKind::TimedOut, "timed out waiting for the file lock"}));
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(2));
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_EQ(store.load_pin_cache(soon).error().kind, IoErrorKind::TimedOut);
  EXPECT_TRUE(store.find_pin("10.0.0.9:631"));  // unreadable: pinned
}

TEST_F(StoreTest, TheFirstRegistrationStays) {
  EXPECT_FALSE(registered_tofu_store().has_value());
  const auto first = *tofu_store_new(dir_.path() / "one");
  register_tofu_store(first);
  register_tofu_store(*tofu_store_new(dir_.path() / "two"));
  ASSERT_TRUE(registered_tofu_store());
  EXPECT_EQ(registered_tofu_store()->path(), first.path());
}

TEST(TofuJson, WritesPinsChecksAndStatusesInTheirForms) {
  const TofuPin pin{"[fe80::1]:443", "AB", "2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05+00:00", true};
  EXPECT_EQ(
      serialize_tofu_pin(pin),
      R"({"authority":"[fe80::1]:443","sha256_fingerprint":"AB","first_seen_at":"2026-01-02T03:04:05+00:00",)"
      R"("last_seen_at":"2026-01-02T03:04:05+00:00","trusted":true})");
  EXPECT_EQ(tofu_pin_to_json_value(pin).dump(),
            R"({"authority":"[fe80::1]:443","first_seen_at":"2026-01-02T03:04:05+00:00",)"
            R"("last_seen_at":"2026-01-02T03:04:05+00:00","sha256_fingerprint":"AB","trusted":true})");
  EXPECT_EQ(
      serialize_tofu_pin_check({"h:1", TofuPinStatus::TrustedNew, "AB", std::nullopt}),
      R"({"authority":"h:1","status":"trusted_new","observed_fingerprint":"AB","expected_fingerprint":null})");
  EXPECT_EQ(serialize_tofu_pin_status(TofuPinStatus::TrustedMatch), "\"trusted_match\"");
  EXPECT_EQ(serialize_tofu_pin_status(TofuPinStatus::Mismatch), "\"mismatch\"");
}

}  // namespace
}  // namespace tolv
