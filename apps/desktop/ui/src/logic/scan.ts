// Scan-side logic shared by the Quick and Scan views: the capabilities that apply, which
// sources a scanner offers and the fitting of the ticket to them.
import type { DeviceSummary, ScanCaps, ScanTicket } from "../types";

export const STANDARD_RESOLUTIONS = [150, 200, 300, 600];

export const INITIAL_SCAN_TICKET: ScanTicket = {
  output_dir: "",
  file_name: "scan",
  source: "platen",
  resolution: 300,
  format: "pdf",
  color_mode: "color",
  page_size: "automatic",
  compatibility_mode: "auto",
  compress_pdf: false,
  ocr_searchable_pdf: false,
  timeout_secs: 180,
};

export const SOURCE_LABELS: Record<string, string> = {
  platen: "Scanner glass",
  feeder: "Document feeder — one side",
  feeder_duplex: "Document feeder — both sides",
};
export const FORMAT_OPTIONS = [
  { value: "pdf", label: "PDF (Multi-page)" },
  { value: "jpeg", label: "JPEG" },
  { value: "tiff", label: "TIFF" },
];
export const COLOR_OPTIONS = [
  { value: "color", label: "Color" },
  { value: "gray", label: "Grayscale" },
  { value: "lineart", label: "Black & White" },
];
export const COMPAT_OPTIONS = [
  { value: "auto", label: "Auto (AirScan → Mopria)" },
  { value: "airscan", label: "AirScan (Apple JPEG-to-PDF)" },
  { value: "mopria", label: "Mopria (Direct PDF)" },
];
export const PAGE_SIZE_OPTIONS = [
  { value: "automatic", label: "Automatic" },
  { value: "letter", label: "US Letter" },
  { value: "a4", label: "A4" },
];

const uniqueSorted = (xs: number[]) => [...new Set(xs)].sort((a, b) => a - b);
function union(lists: string[][]): string[] {
  const out: string[] = [];
  for (const l of lists) for (const v of l) if (!out.includes(v)) out.push(v);
  return out;
}

export function effectiveScanCaps(scanner: DeviceSummary | null | undefined, routeId: string): ScanCaps | null {
  if (!scanner) return null;
  const current = (c: ScanCaps | null | undefined): c is ScanCaps => !!c && c.current === true;
  if (routeId !== "auto") {
    const r = scanner.routes.find((x) => x.id === routeId && x.kind === "scanner" && current(x.scan_caps));
    return r?.scan_caps ? { ...r.scan_caps, resolutions: uniqueSorted(r.scan_caps.resolutions) } : null;
  }
  const gathered: ScanCaps[] = [];
  for (const r of scanner.routes) {
    if (r.kind === "scanner" && r.execution_ready && current(r.scan_caps)) gathered.push(r.scan_caps);
  }
  const first = gathered[0];
  if (!first) return null;
  return {
    ...first,
    sources: union(gathered.map((c) => c.sources)),
    formats: union(gathered.map((c) => c.formats)),
    color_modes: union(gathered.map((c) => c.color_modes)),
    page_sizes: union(gathered.map((c) => c.page_sizes)),
    feeder_duplex_supported: gathered.some((c) => c.feeder_duplex_supported),
    resolutions: uniqueSorted(gathered.flatMap((c) => c.resolutions)),
  };
}

export interface SourceAvailability {
  glass: boolean;
  feeder: boolean;
  duplex: boolean;
}

export function scanSourceAvailability(caps: ScanCaps | null): SourceAvailability {
  if (!caps || caps.sources.length === 0) return { glass: true, feeder: true, duplex: true };
  const names = caps.sources.map((s) => s.toLowerCase());
  const hasGlass = names.some((n) => n.includes("platen") || n.includes("flatbed") || n.includes("glass"));
  const hasFeeder = names.some((n) => n.includes("feeder") || n.includes("adf"));
  return { glass: hasGlass || !hasFeeder, feeder: hasFeeder, duplex: hasFeeder && caps.feeder_duplex_supported };
}

export function sourceOptions(caps: ScanCaps | null): { value: string; label: string }[] {
  const a = scanSourceAvailability(caps);
  const out: { value: string; label: string }[] = [];
  if (a.glass) out.push({ value: "platen", label: SOURCE_LABELS.platen ?? "platen" });
  if (a.feeder) out.push({ value: "feeder", label: SOURCE_LABELS.feeder ?? "feeder" });
  if (a.duplex) out.push({ value: "feeder_duplex", label: SOURCE_LABELS.feeder_duplex ?? "feeder_duplex" });
  return out;
}

export function resolutionList(caps: ScanCaps | null): number[] {
  return caps && caps.resolutions.length > 0 ? caps.resolutions : STANDARD_RESOLUTIONS;
}

export function fitScanTicket(ticket: ScanTicket, caps: ScanCaps | null): ScanTicket {
  const a = scanSourceAvailability(caps);
  let source = ticket.source;
  if (source === "feeder_duplex" && !a.duplex) source = a.feeder ? "feeder" : "platen";
  else if (source === "feeder" && !a.feeder) source = "platen";
  else if (source === "platen" && !a.glass) source = a.feeder ? "feeder" : "platen";
  const list = resolutionList(caps);
  let resolution = ticket.resolution;
  if (!list.includes(resolution)) {
    let best = list[0] ?? resolution;
    for (const r of list) if (Math.abs(r - ticket.resolution) < Math.abs(best - ticket.resolution)) best = r;
    resolution = best;
  }
  if (source === ticket.source && resolution === ticket.resolution) return ticket;
  return { ...ticket, source, resolution };
}
