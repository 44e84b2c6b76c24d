// Print-side logic shared by the Quick and Print views: which capabilities apply, the option
// lists and their labels, copies rules and the fitting of the ticket to a printer.
import type { DeviceSummary, PrintCaps, PrintTicket } from "../types";

export const STANDARD_MEDIA = ["na_letter_8.5x11in", "iso_a4_210x297mm", "na_legal_8.5x14in", "iso_a3_297x420mm"];
export const STANDARD_SIDES = ["one-sided", "two-sided-long-edge", "two-sided-short-edge"];
export const STANDARD_COLORS = ["auto", "color", "monochrome"];

export const INITIAL_PRINT_TICKET: PrintTicket = {
  file_path: "",
  copies: 1,
  sides: "one-sided",
  media: "na_letter_8.5x11in",
  color_mode: "auto",
  orientation: 3,
  username: null,
  password: null,
  job_password: null,
};

const MEDIA_LABELS: Record<string, string> = {
  "na_letter_8.5x11in": "US Letter (8.5×11 in)",
  iso_a4_210x297mm: "A4 (210×297 mm)",
  "na_legal_8.5x14in": "US Legal (8.5×14 in)",
  iso_a3_297x420mm: "A3 (297×420 mm)",
  iso_a5_148x210mm: "A5 (148×210 mm)",
  na_ledger_11x17in: "Tabloid / Ledger (11×17 in)",
  na_tabloid_11x17in: "Tabloid (11×17 in)",
  "na_executive_7.25x10.5in": "Executive (7.25×10.5 in)",
  "na_number_10_4.125x9.5in": "Envelope #10",
  iso_dl_110x220mm: "Envelope DL",
  na_index_4x6_4x6in: "Photo 4×6 in",
  na_5x7_5x7in: "Photo 5×7 in",
};
const SIDES_LABELS: Record<string, string> = {
  "one-sided": "One-sided",
  "two-sided-long-edge": "Two-sided (long edge)",
  "two-sided-short-edge": "Two-sided (short edge)",
};
const COLOR_LABELS: Record<string, string> = {
  auto: "Automatic",
  "auto-monochrome": "Automatic (Monochrome)",
  color: "Color",
  monochrome: "Black & White",
  "process-monochrome": "Process Monochrome",
  "bi-level": "Black & White (1-bit)",
};

export function mediaLabel(value: string): string {
  const known = MEDIA_LABELS[value.toLowerCase()];
  if (known) return known;
  return value.replace(/^(na|iso|jis|om)_/i, "").replaceAll("_", " ");
}
export const sidesLabel = (v: string): string => SIDES_LABELS[v.toLowerCase()] ?? v.replaceAll("-", " ");
export const colorLabel = (v: string): string => COLOR_LABELS[v.toLowerCase()] ?? v.replaceAll("-", " ");

export interface Option<T = string> {
  value: T;
  label: string;
}

/** The printer's own list when it has one, else the standard list; the current value first if foreign. */
export function optionList(
  supported: string[] | undefined,
  standard: string[],
  current: string,
  label: (v: string) => string,
): Option[] {
  const source = supported && supported.length > 0 ? supported : standard;
  const seen = new Set<string>();
  const out: Option[] = [];
  for (const v of source) {
    const k = v.toLowerCase();
    if (seen.has(k)) continue;
    seen.add(k);
    out.push({ value: v, label: label(v) });
  }
  if (current !== "" && !seen.has(current.toLowerCase())) out.unshift({ value: current, label: label(current) });
  return out;
}

export function mediaOptions(caps: PrintCaps | null, current: string): Option[] {
  return optionList(caps?.media_supported, STANDARD_MEDIA, current, mediaLabel);
}
export function sidesOptions(caps: PrintCaps | null, current: string): Option[] {
  return optionList(caps?.sides_supported, STANDARD_SIDES, current, sidesLabel);
}
export function colorOptions(caps: PrintCaps | null, current: string): Option[] {
  return optionList(caps?.color_modes_supported, STANDARD_COLORS, current, colorLabel);
}

const hasCurrentPrintCaps = (caps: PrintCaps | null | undefined): caps is PrintCaps => !!caps && caps.current === true;

export function effectivePrintCaps(printer: DeviceSummary | null | undefined, routeId: string): PrintCaps | null {
  if (!printer) return null;
  if (routeId !== "auto") {
    const r = printer.routes.find((x) => x.id === routeId && x.kind === "printer" && hasCurrentPrintCaps(x.print_caps));
    return r?.print_caps ?? null;
  }
  const ready = printer.routes.find((x) => x.kind === "printer" && x.execution_ready && hasCurrentPrintCaps(x.print_caps));
  if (ready?.print_caps) return ready.print_caps;
  const any = printer.routes.find((x) => x.kind === "printer" && hasCurrentPrintCaps(x.print_caps));
  return any?.print_caps ?? null;
}

export function copiesBounds(caps: PrintCaps | null): { min: number; max: number } {
  if (!caps) return { min: 1, max: 999 };
  const rawMin = caps.copies_supported?.min ?? 1;
  const rawMax = caps.copies_supported?.max ?? 999;
  const min = Number.isFinite(rawMin) ? Math.min(999, Math.max(1, Math.trunc(rawMin))) : 1;
  const max = Number.isFinite(rawMax) ? Math.max(min, Math.min(999, Math.trunc(rawMax))) : 999;
  return { min, max };
}

/** Digits only, read in base 10, above 0; anything else reads as nothing. */
export function readCopiesText(text: string): number | null {
  const t = text.trim();
  if (!/^[0-9]+$/.test(t)) return null;
  const n = Number.parseInt(t, 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function clampCopies(value: number | string | null | undefined, caps: PrintCaps | null): number {
  const { min, max } = copiesBounds(caps);
  const n = typeof value === "number" ? value : typeof value === "string" ? readCopiesText(value) : null;
  if (n === null || !Number.isFinite(n)) return min;
  return Math.min(max, Math.max(min, Math.trunc(n)));
}

/** The copies text after `copies` or the capabilities changed. */
export function alignCopiesText(text: string, copies: number, caps: PrintCaps | null): string {
  const clamped = clampCopies(text.trim() === "" ? copies : text, caps);
  return clamped === copies && text === String(copies) ? text : String(copies);
}

function pick(list: string[], current: string, preferred: (string | null | undefined)[]): string {
  const lower = (s: string) => s.toLowerCase();
  const match = list.find((v) => lower(v) === lower(current));
  if (match !== undefined) return match;
  for (const p of preferred) {
    if (!p) continue;
    const m = list.find((v) => lower(v) === lower(p));
    if (m !== undefined) return m;
  }
  return list[0] ?? current;
}

export function fitPrintTicket(ticket: PrintTicket, caps: PrintCaps | null): PrintTicket {
  if (!caps) {
    const copies = clampCopies(ticket.copies, null);
    if (!ticket.media_source && copies === ticket.copies) return ticket;
    return { ...ticket, copies, ...(ticket.media_source ? { media_source: null } : {}) };
  }
  let t = ticket;
  const set = <K extends keyof PrintTicket>(k: K, v: PrintTicket[K]) => {
    if (t[k] !== v) t = { ...t, [k]: v };
  };
  if (caps.media_supported.length > 0) {
    const lower = caps.media_supported.map((m) => m.toLowerCase());
    const match = caps.media_supported.find((m) => m.toLowerCase() === t.media.toLowerCase());
    if (match !== undefined) set("media", match);
    else {
      const byDefault = caps.media_default
        ? caps.media_supported.find((m) => m.toLowerCase() === caps.media_default?.toLowerCase())
        : undefined;
      const standard = caps.media_supported[lower.findIndex((m) => STANDARD_MEDIA.includes(m))];
      set("media", byDefault ?? standard ?? caps.media_supported[0] ?? t.media);
    }
  }
  if (caps.sides_supported.length > 0) set("sides", pick(caps.sides_supported, t.sides, [caps.sides_default, "one-sided"]));
  if (caps.color_modes_supported.length > 0)
    set("color_mode", pick(caps.color_modes_supported, t.color_mode, [caps.color_mode_default, "auto"]));
  set("copies", clampCopies(t.copies, caps));
  if (t.media_source && !caps.media_sources_supported.includes(t.media_source)) set("media_source", null);
  return t;
}

export function formatFileSize(size: number): string {
  if (!Number.isFinite(size) || size < 0) return "0 B";
  if (size < 1024) return `${Math.trunc(size)} B`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / (1024 * 1024)).toFixed(2)} MB`;
}

export type Tone = "success" | "warning" | "error" | "info" | "muted";

export function deliveryChip(strategy: string): { text: string; tone: Tone } {
  switch (strategy) {
    case "native":
      return { text: "Native Direct", tone: "success" };
    case "rasterize_urf":
      return { text: "Auto Apple URF Raster", tone: "info" };
    case "rasterize_pwg":
      return { text: "Auto PWG Raster", tone: "info" };
    case "convert_pdf":
      return { text: "Auto Convert to PDF", tone: "info" };
    case "system_queue":
      return { text: "OS Spooler Queue", tone: "muted" };
    default:
      return { text: "Unsupported", tone: "error" };
  }
}

export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.slice(i + 1) : path;
}

/** Credentials and tray go whenever the printer changes or advanced mode is left. */
export function clearPrintSecrets(t: PrintTicket): PrintTicket {
  if (!t.username && !t.password && !t.job_password && !t.media_source) return t;
  return { ...t, username: null, password: null, job_password: null, media_source: null };
}
