// The JSON records the back end sends (snake_case, as it writes them). Optional values may
// arrive as null or be absent.

/** One of the known values, or another that a later back end may send (kept as it came). */
export type Open<T extends string> = T | (string & {});

export type DeviceKind = "printer" | "scanner";
export type ExecutionAdapter =
  | "ipp"
  | "app_socket"
  | "lpd"
  | "system_print"
  | "escl"
  | "system_scan"
  | "apple_ica"
  | "wsd"
  | "snmp_telemetry";
export type Reachability = "online_now" | "connection_only" | "saved_not_reached" | "stale" | "unreachable";
export type AttemptStatus =
  | "not_tried"
  | "trying"
  | "skipped"
  | "failed_before_effect"
  | "sent_to_printer"
  | "saved"
  | "partial_saved"
  | "needs_review"
  | "canceled";

export interface IntRange {
  min: number;
  max: number;
}

export interface SupplyLevel {
  name: string;
  color?: string | null;
  percent?: number | null;
}

export interface PrintCaps {
  make_and_model?: string | null;
  state?: string;
  state_reasons?: string[];
  accepting_jobs?: boolean;
  document_formats_supported: string[];
  sides_supported: string[];
  sides_default?: string | null;
  media_supported: string[];
  media_default?: string | null;
  media_ready?: string[];
  color_modes_supported: string[];
  color_mode_default?: string | null;
  copies_supported?: IntRange | null;
  copies_default?: number | null;
  media_sources_supported: string[];
  supplies?: SupplyLevel[];
  current: boolean;
  [other: string]: unknown;
}

export interface ScanCaps {
  make_and_model?: string | null;
  uuid?: string | null;
  sources: string[];
  feeder_duplex_supported: boolean;
  formats: string[];
  color_modes: string[];
  resolutions: number[];
  page_sizes: string[];
  max_width_300ths?: number | null;
  max_height_300ths?: number | null;
  current: boolean;
}

export interface DeviceRoute {
  id: string;
  kind: Open<DeviceKind>;
  adapter: Open<ExecutionAdapter>;
  families: string[];
  uri: string;
  backend_token?: string | null;
  display_name?: string;
  make_and_model?: string | null;
  device_uuid?: string | null;
  host?: string | null;
  port?: number | null;
  source_label: string;
  source_uri?: string | null;
  proof_type: string;
  reachability: Open<Reachability>;
  execution_ready: boolean;
  priority: number;
  stale_generations?: number;
  checked_at?: string | null;
  print_caps?: PrintCaps | null;
  scan_caps?: ScanCaps | null;
  notes: string[];
}

export interface DeviceSummary {
  id: string;
  display_name: string;
  make_and_model?: string | null;
  device_uuid?: string | null;
  serial_number?: string | null;
  mac_address?: string | null;
  host?: string | null;
  reachability: Open<Reachability>;
  has_printer: boolean;
  has_scanner: boolean;
  supplies: SupplyLevel[];
  alerts: string[];
  routes: DeviceRoute[];
}

export interface DiscoveryIssue {
  lane: string;
  kind: string;
  summary: string;
}

export interface DiscoveryProgress {
  run_id: number;
  phase: string;
  complete: boolean;
  canceled: boolean;
  hosts_scanned: number;
  devices: DeviceSummary[];
  issues: DiscoveryIssue[];
}

export interface PrintTicket {
  file_path: string;
  copies: number;
  sides: string;
  media: string;
  color_mode: string;
  orientation: number;
  media_source?: string | null;
  media_type?: string | null;
  print_quality?: string | null;
  resolution?: string | null;
  print_scaling?: string | null;
  output_bin?: string | null;
  finishing?: string | null;
  username?: string | null;
  password?: string | null;
  job_password?: string | null;
}

export type ScanSource = "platen" | "feeder" | "feeder_duplex";

export interface ScanTicket {
  output_dir: string;
  file_name: string;
  source: string;
  resolution: number;
  format: string;
  color_mode: string;
  page_size: string;
  compatibility_mode: string;
  compress_pdf: boolean;
  ocr_searchable_pdf: boolean;
  timeout_secs: number;
}

export interface AttemptRecord {
  route_id: string;
  route_label: string;
  adapter: string;
  status: Open<AttemptStatus>;
  detail: string;
  job_id?: string | null;
  bytes_transferred?: number | null;
  pages_captured?: number | null;
  started_at?: string | null;
  finished_at?: string | null;
}

export interface JobReceipt {
  id: string;
  kind: Open<DeviceKind>;
  device_name: string;
  device_id: string;
  outcome: Open<AttemptStatus>;
  summary: string;
  output_paths: string[];
  page_count?: number | null;
  attempts: AttemptRecord[];
  support_ref?: string | null;
  created_at?: string;
  metadata: Record<string, string | null>;
}

export interface JobProgress {
  kind: string;
  device_id: string;
  attempts: AttemptRecord[];
}

export interface TofuPin {
  authority: string;
  sha256_fingerprint: string;
  first_seen_at?: string;
  last_seen_at?: string;
  trusted?: boolean;
}

export interface TofuPinCheck {
  authority: string;
  status: string;
  observed_fingerprint: string;
  expected_fingerprint?: string | null;
}

export interface DocumentInspection {
  file_path: string;
  file_name: string;
  kind_label: string;
  mime: string;
  size_bytes: number;
  page_count?: number | null;
  width_px?: number | null;
  height_px?: number | null;
  printable: boolean;
  delivery_strategy: string;
  strategy_summary: string;
  preview_data_url?: string | null;
}

export interface StudioPageView {
  id: string;
  page_number: number;
  thumbnail_data_url: string;
  width_px: number;
  height_px: number;
  size_bytes: number;
  likely_blank: boolean;
}

export interface StudioCaptureResult {
  pages: StudioPageView[];
  partial: boolean;
  truncated_count: number;
}

export interface InitialState {
  platform: string;
  version?: string;
  apple_bridge_available: boolean;
  default_scan_dir: string;
  devices: DeviceSummary[];
  receipts: JobReceipt[];
  tofu_pins: TofuPin[];
  studio_pages: StudioPageView[];
}
