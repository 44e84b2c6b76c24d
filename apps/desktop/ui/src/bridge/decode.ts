// Readers that turn whatever the back end sent into well-formed records: a field that is missing
// or of the wrong type takes its empty value, so a malformed reply or event can never break a
// screen that reads it.
import type {
  AttemptRecord,
  DeviceRoute,
  DeviceSummary,
  DiscoveryIssue,
  DiscoveryProgress,
  DocumentInspection,
  InitialState,
  IntRange,
  JobProgress,
  JobReceipt,
  PrintCaps,
  ScanCaps,
  StudioCaptureResult,
  StudioPageView,
  SupplyLevel,
  TofuPin,
  TofuPinCheck,
} from "../types";

type Obj = Record<string, unknown>;

export function isObject(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
const obj = (v: unknown): Obj => (isObject(v) ? v : {});
const str = (v: unknown, d = ""): string => (typeof v === "string" ? v : d);
const optStr = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown, d = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : d);
const optNum = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const bool = (v: unknown, d = false): boolean => (typeof v === "boolean" ? v : d);
const strList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
function list<T>(v: unknown, read: (x: unknown) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const x of v) {
    const r = read(x);
    if (r !== null) out.push(r);
  }
  return out;
}

function intRange(v: unknown): IntRange | null {
  if (!isObject(v)) return null;
  return { min: num(v.min, Number.NaN), max: num(v.max, Number.NaN) };
}

export function readSupply(v: unknown): SupplyLevel | null {
  if (!isObject(v)) return null;
  return { name: str(v.name), color: optStr(v.color), percent: optNum(v.percent) };
}

export function readPrintCaps(v: unknown): PrintCaps | null {
  if (!isObject(v)) return null;
  return {
    ...v,
    make_and_model: optStr(v.make_and_model),
    document_formats_supported: strList(v.document_formats_supported),
    sides_supported: strList(v.sides_supported),
    sides_default: optStr(v.sides_default),
    media_supported: strList(v.media_supported),
    media_default: optStr(v.media_default),
    color_modes_supported: strList(v.color_modes_supported),
    color_mode_default: optStr(v.color_mode_default),
    copies_supported: intRange(v.copies_supported),
    media_sources_supported: strList(v.media_sources_supported),
    supplies: list(v.supplies, readSupply),
    current: bool(v.current),
  };
}

export function readScanCaps(v: unknown): ScanCaps | null {
  if (!isObject(v)) return null;
  return {
    make_and_model: optStr(v.make_and_model),
    uuid: optStr(v.uuid),
    sources: strList(v.sources),
    feeder_duplex_supported: bool(v.feeder_duplex_supported),
    formats: strList(v.formats),
    color_modes: strList(v.color_modes),
    resolutions: Array.isArray(v.resolutions)
      ? v.resolutions.filter((x): x is number => typeof x === "number" && Number.isFinite(x))
      : [],
    page_sizes: strList(v.page_sizes),
    max_width_300ths: optNum(v.max_width_300ths),
    max_height_300ths: optNum(v.max_height_300ths),
    current: bool(v.current),
  };
}

export function readRoute(v: unknown): DeviceRoute | null {
  if (!isObject(v)) return null;
  return {
    id: str(v.id),
    kind: str(v.kind),
    adapter: str(v.adapter),
    families: strList(v.families),
    uri: str(v.uri),
    backend_token: optStr(v.backend_token),
    display_name: str(v.display_name),
    make_and_model: optStr(v.make_and_model),
    device_uuid: optStr(v.device_uuid),
    host: optStr(v.host),
    port: optNum(v.port),
    source_label: str(v.source_label),
    source_uri: optStr(v.source_uri),
    proof_type: str(v.proof_type),
    reachability: str(v.reachability, "unreachable"),
    execution_ready: bool(v.execution_ready),
    priority: num(v.priority),
    stale_generations: num(v.stale_generations),
    checked_at: optStr(v.checked_at),
    print_caps: readPrintCaps(v.print_caps),
    scan_caps: readScanCaps(v.scan_caps),
    notes: strList(v.notes),
  };
}

export function readDevice(v: unknown): DeviceSummary | null {
  if (!isObject(v)) return null;
  return {
    id: str(v.id),
    display_name: str(v.display_name),
    make_and_model: optStr(v.make_and_model),
    device_uuid: optStr(v.device_uuid),
    serial_number: optStr(v.serial_number),
    mac_address: optStr(v.mac_address),
    host: optStr(v.host),
    reachability: str(v.reachability, "unreachable"),
    has_printer: bool(v.has_printer),
    has_scanner: bool(v.has_scanner),
    supplies: list(v.supplies, readSupply),
    alerts: strList(v.alerts),
    routes: list(v.routes, readRoute),
  };
}

export const readDevices = (v: unknown): DeviceSummary[] => list(v, readDevice);

function readIssue(v: unknown): DiscoveryIssue | null {
  if (!isObject(v)) return null;
  return { lane: str(v.lane), kind: str(v.kind), summary: str(v.summary) };
}

export function readDiscoveryProgress(v: unknown): DiscoveryProgress {
  const o = obj(v);
  return {
    run_id: num(o.run_id),
    phase: str(o.phase),
    complete: bool(o.complete),
    canceled: bool(o.canceled),
    hosts_scanned: num(o.hosts_scanned),
    devices: readDevices(o.devices),
    issues: list(o.issues, readIssue),
  };
}

export function readAttempt(v: unknown): AttemptRecord | null {
  if (!isObject(v)) return null;
  return {
    route_id: str(v.route_id),
    route_label: str(v.route_label),
    adapter: str(v.adapter),
    status: str(v.status, "not_tried"),
    detail: str(v.detail),
    job_id: optStr(v.job_id),
    bytes_transferred: optNum(v.bytes_transferred),
    pages_captured: optNum(v.pages_captured),
    started_at: optStr(v.started_at),
    finished_at: optStr(v.finished_at),
  };
}

export const readAttempts = (v: unknown): AttemptRecord[] => list(v, readAttempt);

export function readReceipt(v: unknown): JobReceipt | null {
  if (!isObject(v)) return null;
  const metadata: Record<string, string | null> = {};
  for (const [k, m] of Object.entries(obj(v.metadata))) {
    if (typeof m === "string" || m === null) metadata[k] = m;
  }
  return {
    id: str(v.id),
    kind: str(v.kind),
    device_name: str(v.device_name),
    device_id: str(v.device_id),
    outcome: str(v.outcome),
    summary: str(v.summary),
    output_paths: strList(v.output_paths),
    page_count: optNum(v.page_count),
    attempts: readAttempts(v.attempts),
    support_ref: optStr(v.support_ref),
    created_at: str(v.created_at),
    metadata,
  };
}

export const readReceipts = (v: unknown): JobReceipt[] => list(v, readReceipt);

export function readJobProgress(v: unknown): JobProgress {
  const o = obj(v);
  return { kind: str(o.kind), device_id: str(o.device_id), attempts: readAttempts(o.attempts) };
}

function readPin(v: unknown): TofuPin | null {
  if (!isObject(v)) return null;
  return {
    authority: str(v.authority),
    sha256_fingerprint: str(v.sha256_fingerprint),
    first_seen_at: str(v.first_seen_at),
    last_seen_at: str(v.last_seen_at),
    trusted: bool(v.trusted, true),
  };
}

export const readPins = (v: unknown): TofuPin[] => list(v, readPin);

export function readPinCheck(v: unknown): TofuPinCheck {
  const o = obj(v);
  return {
    authority: str(o.authority),
    status: str(o.status),
    observed_fingerprint: str(o.observed_fingerprint),
    expected_fingerprint: optStr(o.expected_fingerprint),
  };
}

export function readInspection(v: unknown): DocumentInspection {
  const o = obj(v);
  return {
    file_path: str(o.file_path),
    file_name: str(o.file_name),
    kind_label: str(o.kind_label),
    mime: str(o.mime),
    size_bytes: num(o.size_bytes),
    page_count: optNum(o.page_count),
    width_px: optNum(o.width_px),
    height_px: optNum(o.height_px),
    printable: bool(o.printable),
    delivery_strategy: str(o.delivery_strategy, "unsupported"),
    strategy_summary: str(o.strategy_summary),
    preview_data_url: optStr(o.preview_data_url),
  };
}

function readPage(v: unknown): StudioPageView | null {
  if (!isObject(v)) return null;
  return {
    id: str(v.id),
    page_number: num(v.page_number),
    thumbnail_data_url: str(v.thumbnail_data_url),
    width_px: num(v.width_px),
    height_px: num(v.height_px),
    size_bytes: num(v.size_bytes),
    likely_blank: bool(v.likely_blank),
  };
}

export const readPages = (v: unknown): StudioPageView[] => list(v, readPage);

export function readCapture(v: unknown): StudioCaptureResult {
  const o = obj(v);
  return { pages: readPages(o.pages), partial: bool(o.partial), truncated_count: num(o.truncated_count) };
}

export function readInitialState(v: unknown): InitialState {
  const o = obj(v);
  return {
    platform: str(o.platform, "macos"),
    version: str(o.version),
    apple_bridge_available: bool(o.apple_bridge_available),
    default_scan_dir: str(o.default_scan_dir),
    devices: readDevices(o.devices),
    receipts: readReceipts(o.receipts),
    tofu_pins: readPins(o.tofu_pins),
    studio_pages: readPages(o.studio_pages),
  };
}
