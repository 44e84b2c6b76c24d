/*
 * Turns a command name and the page's arguments into a task ready to run. A lookup by name gives a
 * row of one constant table, and the function pointer in that row decodes the arguments and calls
 * the command body. Every pointer is an instance of one template over an argument struct: fields()
 * hands out pointers into the struct for the reader to fill, and call() then moves the filled
 * values into the body. The two must run in that order on the same object, because call() empties
 * it. The table never changes, so nothing here needs a lock.
 */
#include "lib/command_table.hpp"

#include <algorithm>
#include <array>

namespace tolv::desktop {
namespace {

// One struct per command: its arguments with the page's key for each, in the order they are
// read (the first failing key answers), and the call of the command with them.

struct GetInitialStateArgs {
  // An empty list asks for no key at all. The app handle stays unnamed in this and similar structs
  // because the body does not take it.
  std::vector<ArgField> fields() { return {}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && { return get_initial_state(std::move(state)); }
};

// The optionals keep an absent id apart from an empty one. The body reads an absent or empty route
// id the same way, as an automatic choice.
struct InspectPrintFileArgs {
  std::string file_path;
  std::optional<std::string> device_id;
  std::optional<std::string> route_id;
  std::vector<ArgField> fields() {
    // These pointers go into this very object, so the list is good only while the object stays in
    // place; handle() keeps it in a local until the read is done.
    return {{"filePath", &file_path}, {"deviceId", &device_id}, {"routeId", &route_id}};
  }
  // The && lets this run on an rvalue only. It moves the strings out, so a second call on the same
  // object would pass on moved-from values.
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return inspect_print_file(std::move(state), std::move(file_path), std::move(device_id),
                              std::move(route_id));
  }
};

struct StartDiscoveryArgs {
  // Numbers and flags carry an initialiser because handle() default-initialises the struct, which
  // would leave a plain bool or integer indeterminate.
  bool include_sweep = false;
  std::vector<std::string> seed_hosts;
  std::vector<ArgField> fields() {
    // The key need not match the member: includeSubnetSweep fills include_sweep. The key is what
    // the page sends, so only the member can be renamed freely.
    return {{"includeSubnetSweep", &include_sweep}, {"seedHosts", &seed_hosts}};
  }
  JsonAnswer call(const AppHandle& app, StatePtr state) && {
    return start_discovery(app, std::move(state), include_sweep, std::move(seed_hosts));
  }
};

struct ProbeManualTargetArgs {
  std::string target;
  std::vector<ArgField> fields() { return {{"target", &target}}; }
  JsonAnswer call(const AppHandle& app, StatePtr state) && {
    return probe_manual_target_cmd(app, std::move(state), std::move(target));
  }
};

struct RunPrintJobArgs {
  std::string device_id;
  std::optional<std::string> route_id;
  PrintTicket ticket;
  std::vector<ArgField> fields() {
    // The ticket is one field under one key, so it is read as a whole after both ids; a bad device
    // id is reported before a bad ticket.
    return {{"deviceId", &device_id}, {"routeId", &route_id}, {"ticket", &ticket}};
  }
  JsonAnswer call(const AppHandle& app, StatePtr state) && {
    return run_print_job(app, std::move(state), std::move(device_id), std::move(route_id), std::move(ticket));
  }
};

struct RunScanJobArgs {
  std::string device_id;
  std::optional<std::string> route_id;
  ScanTicket ticket;
  std::vector<ArgField> fields() {
    return {{"deviceId", &device_id}, {"routeId", &route_id}, {"ticket", &ticket}};
  }
  JsonAnswer call(const AppHandle& app, StatePtr state) && {
    return run_scan_job(app, std::move(state), std::move(device_id), std::move(route_id), std::move(ticket));
  }
};

struct StudioCapturePagesArgs {
  std::string device_id;
  std::optional<std::string> route_id;
  ScanTicket ticket;
  bool append = false;
  std::vector<ArgField> fields() {
    return {{"deviceId", &device_id}, {"routeId", &route_id}, {"ticket", &ticket}, {"append", &append}};
  }
  JsonAnswer call(const AppHandle& app, StatePtr state) && {
    return studio_capture_pages(app, std::move(state), std::move(device_id), std::move(route_id),
                                std::move(ticket), append);
  }
};

struct StudioRotatePageArgs {
  std::string page_id;
  // Unsigned, so this member holds 0 to 65535 and has no room for a negative turn.
  std::uint16_t degrees = 0;
  std::vector<ArgField> fields() { return {{"pageId", &page_id}, {"degrees", &degrees}}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return studio_rotate_page(std::move(state), std::move(page_id), degrees);
  }
};

struct StudioMovePageArgs {
  std::string page_id;
  // Signed, so that one command can carry a move in either direction.
  std::int32_t delta = 0;
  std::vector<ArgField> fields() { return {{"pageId", &page_id}, {"delta", &delta}}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return studio_move_page(std::move(state), std::move(page_id), delta);
  }
};

struct StudioDeletePageArgs {
  std::string page_id;
  std::vector<ArgField> fields() { return {{"pageId", &page_id}}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return studio_delete_page(std::move(state), std::move(page_id));
  }
};

struct StudioDeleteBlankPagesArgs {
  std::vector<ArgField> fields() { return {}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && { return studio_delete_blank_pages(std::move(state)); }
};

struct StudioClearArgs {
  std::vector<ArgField> fields() { return {}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && { return studio_clear(std::move(state)); }
};

struct StudioSaveBatchArgs {
  std::string device_id;
  ScanTicket ticket;
  // No route id here, unlike the capture command: the save works from the device id and the ticket
  // alone.
  std::vector<ArgField> fields() { return {{"deviceId", &device_id}, {"ticket", &ticket}}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return studio_save_batch(std::move(state), std::move(device_id), std::move(ticket));
  }
};

struct OpenReceiptOutputArgs {
  std::string path;
  bool reveal = false;
  std::vector<ArgField> fields() { return {{"path", &path}, {"reveal", &reveal}}; }
  JsonAnswer call(const AppHandle& app, StatePtr state) && {
    return open_receipt_output(app, std::move(state), std::move(path), reveal);
  }
};

struct CancelJobArgs {
  // The braces give the enum its zero value until the reader overwrites it.
  ExecutionAdapter adapter{};
  std::string route_uri;
  std::string job_id;
  std::vector<ArgField> fields() {
    return {{"adapter", &adapter}, {"routeUri", &route_uri}, {"jobId", &job_id}};
  }
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return cancel_job(std::move(state), adapter, std::move(route_uri), std::move(job_id));
  }
};

struct ListReceiptsArgs {
  // Passed on as it came; list_receipts clamps it before the log is read.
  std::uint64_t limit = 0;
  std::vector<ArgField> fields() { return {{"limit", &limit}}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && { return list_receipts(std::move(state), limit); }
};

struct ListTofuPinsArgs {
  std::vector<ArgField> fields() { return {}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && { return list_tofu_pins(std::move(state)); }
};

struct CheckTlsTofuArgs {
  std::string host;
  std::uint16_t port = 0;
  std::vector<ArgField> fields() { return {{"host", &host}, {"port", &port}}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return check_tls_tofu(std::move(state), std::move(host), port);
  }
};

struct AcceptTofuFingerprintArgs {
  std::string authority;
  std::string fingerprint;
  std::vector<ArgField> fields() { return {{"authority", &authority}, {"fingerprint", &fingerprint}}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return accept_tofu_fingerprint(std::move(state), std::move(authority), std::move(fingerprint));
  }
};

struct ExportDiagnosticsBundleArgs {
  std::string output_path;
  std::vector<ArgField> fields() { return {{"outputPath", &output_path}}; }
  JsonAnswer call(const AppHandle&, StatePtr state) && {
    return export_diagnostics_bundle(std::move(state), std::move(output_path));
  }
};

// The command functions take their arguments by value, so the task they return owns them.
template <class Arguments>
StartedCommand handle(const Args& args, const AppHandle& app, const StatePtr& state) {
  // This local only has to outlive the read, which writes through the pointers from fields().
  Arguments decoded;
  // A failing argument ends here, before the body is called, so no task is made and the state is
  // not touched.
  if (auto read = args.read(decoded.fields()); !read) return fail(std::move(read).error());
  // The move is what makes the && call() callable. Two results are nested here: the outer one
  // tells whether the arguments were good, the inner one, known once the task has run, whether the
  // command succeeded.
  return std::move(decoded).call(app, state);
}

// The size is written out and must follow the rows. One row too many does not compile, but one too
// few does, and leaves a last entry with an empty name and a null handler.
constexpr std::array<Command, 20> kCommands = {{
    {"get_initial_state", handle<GetInitialStateArgs>},
    {"inspect_print_file", handle<InspectPrintFileArgs>},
    {"start_discovery", handle<StartDiscoveryArgs>},
    {"probe_manual_target_cmd", handle<ProbeManualTargetArgs>},
    {"run_print_job", handle<RunPrintJobArgs>},
    {"run_scan_job", handle<RunScanJobArgs>},
    {"studio_capture_pages", handle<StudioCapturePagesArgs>},
    {"studio_rotate_page", handle<StudioRotatePageArgs>},
    {"studio_move_page", handle<StudioMovePageArgs>},
    {"studio_delete_page", handle<StudioDeletePageArgs>},
    {"studio_delete_blank_pages", handle<StudioDeleteBlankPagesArgs>},
    {"studio_clear", handle<StudioClearArgs>},
    {"studio_save_batch", handle<StudioSaveBatchArgs>},
    {"open_receipt_output", handle<OpenReceiptOutputArgs>},
    {"cancel_job", handle<CancelJobArgs>},
    {"list_receipts", handle<ListReceiptsArgs>},
    {"list_tofu_pins", handle<ListTofuPinsArgs>},
    {"check_tls_tofu", handle<CheckTlsTofuArgs>},
    {"accept_tofu_fingerprint", handle<AcceptTofuFingerprintArgs>},
    {"export_diagnostics_bundle", handle<ExportDiagnosticsBundleArgs>},
}};

}  // namespace

// The span looks into static storage, so a caller may keep it for the whole run.
std::span<const Command> command_table() { return kCommands; }

// A linear scan that stops at the first match, so a name listed twice would reach only its first
// handler. The pointer goes into the constant table and must not be freed.
const Command* find_command(std::string_view name) {
  const auto found = std::find_if(kCommands.begin(), kCommands.end(),
                                  [&](const Command& command) { return command.name == name; });
  // The array's iterator need not be a plain pointer; &* makes one of it.
  return found == kCommands.end() ? nullptr : &*found;
}

// Uses the same lookup as the dispatch, so a name accepted here also has a handler.
bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

// For the name foo this gives "Command foo not found". The copy is needed because a literal and a
// view do not join with +.
std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace tolv::desktop
