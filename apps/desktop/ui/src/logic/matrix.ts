// The protocol matrix as a pure function of the catalogue: one row per transport, each with
// the route that backs it and its state.
import type { DeviceRoute, DeviceSummary, TofuPin } from "../types";

export type LaneState = "ready" | "standby" | "checking" | "unavailable";

export interface LaneCandidate {
  route: DeviceRoute;
  deviceOnline: boolean;
}

export interface ProtocolRow {
  id: string;
  name: string;
  transport: string;
  state: LaneState;
  badgeText: string;
  detail: string;
  pinnable: boolean;
  matchedRoute?: DeviceRoute;
}

export interface LaneOptions {
  preferredRouteId?: string;
  discoveryOnly?: boolean;
  standbyLabel?: string;
  readyLabel?: string;
  savedReadyLabel?: string;
  usbBusStandby?: boolean;
}

export type MatrixScope = "overview" | "print" | "scan" | "diagnostics";

export function candidatesOf(device: DeviceSummary): LaneCandidate[] {
  const online = device.reachability === "online_now";
  return device.routes.map((route) => ({ route, deviceOnline: online }));
}

export function laneScore(c: LaneCandidate): number {
  const r = c.route.reachability;
  let base = 0;
  if (r === "online_now") base = 1000;
  else if (r === "saved_not_reached" && c.deviceOnline) base = 700;
  else if (r === "connection_only") base = 500;
  else if (r === "saved_not_reached") base = 400;
  else if (r === "stale") base = 200;
  return base + (c.route.execution_ready ? 100 : 0) - c.route.priority;
}

export function pickLaneRoute(candidates: LaneCandidate[], preferredRouteId?: string): LaneCandidate | null {
  if (candidates.length === 0) return null;
  if (preferredRouteId && preferredRouteId !== "auto") {
    const p = candidates.find((c) => c.route.id === preferredRouteId);
    if (p) return p;
  }
  let best = candidates[0] ?? null;
  for (const c of candidates) if (best && laneScore(c) > laneScore(best)) best = c;
  return best;
}

const orElse = (v: string | undefined | null, d: string) => (v && v !== "" ? v : d);

export function laneStatus(
  candidates: LaneCandidate[],
  discoveryBusy: boolean,
  options: LaneOptions = {},
): Pick<ProtocolRow, "state" | "badgeText" | "detail" | "matchedRoute"> {
  const picked = pickLaneRoute(candidates, options.preferredRouteId);
  if (!picked) {
    return discoveryBusy
      ? { state: "checking", badgeText: "Checking…", detail: "Probing network and local interfaces now." }
      : { state: "unavailable", badgeText: "Unavailable", detail: "Did not answer on this device." };
  }
  const route = picked.route;
  const proof = route.proof_type;
  const firstNote = route.notes[0];
  const res = (state: LaneState, badgeText: string, detail: string) => ({ state, badgeText, detail, matchedRoute: route });
  if (options.discoveryOnly)
    return res("standby", orElse(options.standbyLabel, "Discovery Only"), orElse(proof, "Answered discovery probe; executes via IPP/eSCL/OS."));
  if (route.execution_ready && route.reachability === "online_now")
    return res("ready", orElse(options.readyLabel, "Works"), orElse(proof, "Answered latest check and ready to run."));
  if (route.execution_ready && route.reachability === "saved_not_reached") {
    return picked.deviceOnline
      ? res("ready", orElse(options.savedReadyLabel, "Ready (OS Queue)"), `${route.source_label} · live device reachable.`)
      : res("standby", "Saved on OS", "Configured locally on OS; live network reply not confirmed.");
  }
  if (route.reachability === "connection_only") {
    if (route.execution_ready)
      return res("standby", "Raw Port Open", orElse(proof, "TCP port answered; standby fallback path."));
    if (options.usbBusStandby)
      return res("standby", "USB Detected", orElse(firstNote, "Plugged in on USB bus; print via OS CUPS or ipp-usb."));
  }
  if (route.reachability === "stale") return res("standby", "Needs Recheck", "Seen in an earlier scan; rescan to verify.");
  return res("unavailable", "Unavailable", orElse(firstNote, "Found but not safely executable."));
}

interface RowDef {
  id: string;
  name: string;
  transport: string;
  filter: (c: LaneCandidate) => boolean;
  options: LaneOptions;
  pinnable: boolean | "when-ready";
}

function buildRow(def: RowDef, candidates: LaneCandidate[], discoveryBusy: boolean): ProtocolRow {
  const status = laneStatus(candidates.filter(def.filter), discoveryBusy, def.options);
  const pinnable = def.pinnable === "when-ready" ? status.matchedRoute?.execution_ready === true : def.pinnable;
  return { id: def.id, name: def.name, transport: def.transport, pinnable, ...status };
}

const lower = (s: string) => s.toLowerCase();
const hasFamily = (r: DeviceRoute, f: string) => r.families.includes(f);

export function printProtocolRows(
  candidates: LaneCandidate[],
  discoveryBusy: boolean,
  appleBridgeAvailable: boolean,
  preferredRouteId?: string,
): ProtocolRow[] {
  const printer = (c: LaneCandidate) => c.route.kind === "printer";
  const ipp = (c: LaneCandidate) => printer(c) && c.route.adapter === "ipp";
  const onlineIpp = (c: LaneCandidate) => ipp(c) && c.route.reachability === "online_now";
  const formatCapable = (format: string) => (c: LaneCandidate) =>
    onlineIpp(c) &&
    c.route.print_caps?.current === true &&
    c.route.print_caps.document_formats_supported.some((f) => lower(f) === format);
  const pref: LaneOptions = { preferredRouteId };
  const defs: RowDef[] = [
    { id: "ipps", name: "IPPS (Encrypted AirPrint)", transport: "TLS :631 / :443 · RFC 8011",
      filter: (c) => ipp(c) && lower(c.route.uri).startsWith("ipps://") && !hasFamily(c.route, "usb"), options: pref, pinnable: true },
    { id: "ipp", name: "IPP Everywhere (HTTP)", transport: "TCP :631 · Driverless IPP",
      filter: (c) => ipp(c) && lower(c.route.uri).startsWith("ipp://") && !hasFamily(c.route, "usb"), options: pref, pinnable: true },
    { id: "urf", name: "Apple URF Raster", transport: "AirPrint Raster Capability",
      filter: formatCapable("image/urf"), options: { readyLabel: "Works" }, pinnable: false },
    { id: "pwg", name: "PWG Raster / Mopria", transport: "IPP Everywhere Raster Capability",
      filter: formatCapable("image/pwg-raster"), options: { readyLabel: "Works" }, pinnable: false },
    { id: "direct_pdf", name: "Direct PDF Print", transport: "Native PDF Pass-Through",
      filter: formatCapable("application/pdf"), options: { readyLabel: "Works" }, pinnable: false },
    { id: "appsocket", name: "AppSocket / JetDirect", transport: "TCP :9100 · Raw + PJL",
      filter: (c) => printer(c) && c.route.adapter === "app_socket", options: pref, pinnable: true },
    { id: "lpd", name: "LPD / LPR", transport: "TCP :515 · RFC 1179 Queue",
      filter: (c) => printer(c) && c.route.adapter === "lpd", options: pref, pinnable: true },
    { id: "cups", name: "OS Print Queue (CUPS)", transport: "Local OS Spooler Fallback",
      filter: (c) => printer(c) && c.route.adapter === "system_print" && !!c.route.backend_token, options: pref, pinnable: true },
    { id: "usb_print", name: "USB / ipp-usb Print", transport: "Direct USB Cable / Bridge",
      filter: (c) => printer(c) && hasFamily(c.route, "usb"), options: { usbBusStandby: true, preferredRouteId }, pinnable: "when-ready" },
    { id: "wsd_print", name: "WS-Discovery (WSD Print)", transport: "UDP :3702 · Windows Print",
      filter: (c) => printer(c) && (c.route.adapter === "wsd" || hasFamily(c.route, "wsd")),
      options: { discoveryOnly: true, standbyLabel: "Discovery" }, pinnable: false },
    { id: "smb", name: "SMB Shared Printer", transport: "Windows / Network Share",
      filter: (c) => printer(c) && hasFamily(c.route, "smb"), options: {}, pinnable: false },
  ];
  const rows = defs.map((d) => buildRow(d, candidates, discoveryBusy));
  const byId = (id: string) => rows.find((r) => r.id === id);
  const readyDetail: Record<string, string> = {
    urf: "Printer advertises native image/urf (Apple AirPrint raster).",
    pwg: "Printer advertises native image/pwg-raster (Mopria / IPP Everywhere).",
    direct_pdf: "Printer accepts direct PDF streams without rasterization.",
  };
  for (const row of rows) {
    const d = readyDetail[row.id];
    if (d && row.state === "ready") row.detail = d;
  }
  const pdf = byId("direct_pdf");
  if (
    pdf &&
    pdf.state !== "ready" &&
    !discoveryBusy &&
    !candidates.some(formatCapable("application/pdf")) &&
    candidates.some((c) => onlineIpp(c) && c.route.execution_ready)
  ) {
    const rasterReady = byId("urf")?.state === "ready" || byId("pwg")?.state === "ready";
    pdf.detail =
      appleBridgeAvailable && rasterReady
        ? "Not native — we auto-rasterize PDFs to Apple URF / PWG."
        : "Not native on IPP — use an OS print queue or direct raster path.";
  }
  return rows;
}

export function scanProtocolRows(
  candidates: LaneCandidate[],
  discoveryBusy: boolean,
  appleBridgeAvailable: boolean,
  preferredRouteId?: string,
): ProtocolRow[] {
  const scanner = (c: LaneCandidate) => c.route.kind === "scanner";
  const escl = (c: LaneCandidate) => scanner(c) && c.route.adapter === "escl";
  const pref: LaneOptions = { preferredRouteId };
  const defs: RowDef[] = [
    { id: "escl_https", name: "AirScan HTTPS (eSCL)", transport: "TLS :443 · Encrypted eSCL",
      filter: (c) => escl(c) && lower(c.route.uri).startsWith("https://") && !hasFamily(c.route, "usb"), options: pref, pinnable: true },
    { id: "escl_http", name: "AirScan HTTP (eSCL)", transport: "HTTP :80 · JPEG-to-PDF",
      filter: (c) => escl(c) && lower(c.route.uri).startsWith("http://") && !hasFamily(c.route, "usb"), options: pref, pinnable: true },
    { id: "mopria_pdf", name: "Mopria Direct PDF Scan", transport: "eSCL Native PDF Capability",
      filter: (c) => escl(c) && c.route.scan_caps?.current === true && c.route.scan_caps.formats.some((f) => lower(f) === "application/pdf"),
      options: {}, pinnable: false },
    { id: "apple_ica", name: "Apple ImageCaptureCore", transport: "Native macOS Scanner Bridge",
      filter: (c) => scanner(c) && c.route.adapter === "apple_ica", options: pref, pinnable: true },
    { id: "sane", name: "SANE Scanner Backend", transport: "Open-Source Driver Layer",
      filter: (c) => scanner(c) && c.route.adapter === "system_scan", options: { savedReadyLabel: "Ready (SANE)", preferredRouteId }, pinnable: true },
    { id: "usb_scan", name: "USB / ipp-usb Scanner", transport: "Direct USB / IPP-over-USB",
      filter: (c) => scanner(c) && hasFamily(c.route, "usb") && c.route.adapter !== "apple_ica",
      options: { usbBusStandby: true, preferredRouteId }, pinnable: "when-ready" },
    { id: "wsd_scan", name: "WS-Discovery (WSD Scan)", transport: "UDP :3702 · Windows Scan",
      filter: (c) => scanner(c) && (c.route.adapter === "wsd" || hasFamily(c.route, "wsd")),
      options: { discoveryOnly: true, standbyLabel: "Discovery" }, pinnable: false },
  ];
  const rows = defs.map((d) => buildRow(d, candidates, discoveryBusy));
  const mopria = rows.find((r) => r.id === "mopria_pdf");
  if (mopria && mopria.state === "ready") mopria.detail = "eSCL scanner advertises native direct PDF capture (Mopria profile).";
  rows.push(
    appleBridgeAvailable
      ? { id: "vision_ocr", name: "On-Device Vision OCR", transport: "Apple Vision · Searchable PDF", state: "ready",
          badgeText: "Active", detail: "Embeds invisible searchable text layer locally — zero cloud.", pinnable: false }
      : { id: "vision_ocr", name: "On-Device Vision OCR", transport: "Apple Vision · Searchable PDF", state: "standby",
          badgeText: "macOS Only", detail: "Apple Vision OCR helper is available on macOS builds.", pinnable: false },
  );
  return rows;
}

export function discoveryLaneRows(
  devices: DeviceSummary[],
  tofuPins: TofuPin[],
  hostsScanned: number,
  discoveryBusy: boolean,
): ProtocolRow[] {
  const routes = devices.flatMap((d) => d.routes);
  const labelHas = (...words: string[]) => routes.some((r) => words.some((w) => lower(r.source_label).includes(w)));
  const checking = { state: "checking" as const, badgeText: "Checking…" };
  const mdns = labelHas("mdns", "bonjour");
  const lan = hostsScanned > 0 || labelHas("lan");
  const snmp = routes.some((r) => r.adapter === "snmp_telemetry" || lower(r.proof_type).includes("snmp"));
  const pins = tofuPins.length;
  const row = (id: string, name: string, transport: string, s: { state: LaneState; badgeText: string }, detail: string): ProtocolRow => ({
    id, name, transport, ...s, detail, pinnable: false,
  });
  return [
    row("mdns_bonjour", "mDNS / Bonjour Discovery", "UDP :5353 · _ipp, _ipps, _uscan",
      discoveryBusy ? checking : mdns ? { state: "ready", badgeText: "Active" } : { state: "unavailable", badgeText: "No Replies" },
      mdns ? "Discovered live network services via Bonjour multicast." : "No mDNS service advertisements answered on this subnet."),
    row("lan_sweep", "LAN /24 + ARP Deep Sweep", "64-Worker Direct Host Probe",
      discoveryBusy ? checking : lan ? { state: "ready", badgeText: "Active" } : { state: "standby", badgeText: "Idle" },
      hostsScanned > 0
        ? `Checked ${hostsScanned} LAN host(s) across IPP, eSCL, 9100, and 515.`
        : "Ready to sweep your local subnet even when Bonjour is blocked."),
    row("snmp_v2c", "SNMP v2c Printer-MIB", "UDP :161 · RFC 3805 Identity & PDL",
      discoveryBusy ? checking : snmp ? { state: "ready", badgeText: "Works" } : { state: "unavailable", badgeText: "No Replies" },
      snmp ? "Verified printer identity and PDL capabilities via SNMP Printer-MIB." : "No SNMP Printer-MIB replies received from discovered devices."),
    row("tls_tofu", "TLS Certificate Pinning (TOFU)", "SHA-256 Active Handshake Pinning",
      pins > 0 ? { state: "ready", badgeText: `${pins} Pinned` } : discoveryBusy ? checking : { state: "standby", badgeText: "Ready" },
      pins > 0
        ? `Actively verifying ${pins} pinned local TLS endpoint(s) on every connection.`
        : "Will pin and verify local HTTPS/IPPS printer certificates on first contact."),
  ];
}

export function platformRowOverride(row: ProtocolRow, platform: string): ProtocolRow {
  if (row.state !== "unavailable") return row;
  if (row.id === "apple_ica" && platform !== "macos")
    return { ...row, state: "standby", badgeText: "macOS Only", detail: "Native ImageCaptureCore bridge is available on macOS builds." };
  if (["cups", "usb_print", "smb", "sane", "usb_scan"].includes(row.id) && (platform === "ios" || platform === "android"))
    return { ...row, state: "standby", badgeText: "Desktop Only", detail: "Desktop OS / USB cable transport (mobile uses direct Wi-Fi protocols)." };
  return row;
}

export interface MatrixInput {
  scope: MatrixScope;
  devices: DeviceSummary[];
  selectedPrinter?: DeviceSummary | null;
  selectedScanner?: DeviceSummary | null;
  selectedRouteId?: string;
  discoveryBusy: boolean;
  appleBridgeAvailable: boolean;
  platform: string;
  tofuPins: TofuPin[];
  hostsScanned: number;
}

export interface MatrixModel {
  printRows: ProtocolRow[];
  scanRows: ProtocolRow[];
  laneRows: ProtocolRow[];
  printPinnable: Set<string>;
  scanPinnable: Set<string>;
  counts: { ready: number; standby: number; unavailable: number; total: number };
}

export function composeMatrix(input: MatrixInput): MatrixModel {
  const { scope } = input;
  const all = input.devices.flatMap(candidatesOf);
  const side = (selected: DeviceSummary | null | undefined, own: MatrixScope): LaneCandidate[] => {
    if (scope === own) return selected ? candidatesOf(selected) : [];
    if (scope === "diagnostics") return all;
    return selected ? candidatesOf(selected) : all;
  };
  const override = (rows: ProtocolRow[]) => rows.map((r) => platformRowOverride(r, input.platform));
  const printRows =
    scope === "scan"
      ? []
      : override(printProtocolRows(side(input.selectedPrinter, "print"), input.discoveryBusy, input.appleBridgeAvailable,
          scope === "print" ? input.selectedRouteId : undefined));
  const scanRows =
    scope === "print"
      ? []
      : override(scanProtocolRows(side(input.selectedScanner, "scan"), input.discoveryBusy, input.appleBridgeAvailable,
          scope === "scan" ? input.selectedRouteId : undefined));
  const laneRows =
    scope === "overview" || scope === "diagnostics"
      ? discoveryLaneRows(input.devices, input.tofuPins, input.hostsScanned, input.discoveryBusy)
      : [];
  const pinnable = (d: DeviceSummary | null | undefined, kind: string) =>
    new Set((d?.routes ?? []).filter((r) => r.kind === kind && r.execution_ready).map((r) => r.id));
  const rows = [...printRows, ...scanRows, ...laneRows];
  return {
    printRows,
    scanRows,
    laneRows,
    printPinnable: pinnable(input.selectedPrinter, "printer"),
    scanPinnable: pinnable(input.selectedScanner, "scanner"),
    counts: {
      ready: rows.filter((r) => r.state === "ready").length,
      standby: rows.filter((r) => r.state === "standby").length,
      unavailable: rows.filter((r) => r.state === "unavailable").length,
      total: rows.length,
    },
  };
}

export function isRowClickable(
  row: ProtocolRow,
  pinnableIds: Set<string> | undefined,
  canSelect: boolean,
): boolean {
  return (
    canSelect &&
    row.pinnable &&
    !!row.matchedRoute &&
    row.matchedRoute.execution_ready &&
    !!pinnableIds?.has(row.matchedRoute.id) &&
    (row.state === "ready" || row.state === "standby")
  );
}
