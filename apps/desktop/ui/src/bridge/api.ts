// The typed command table of the back end. Arguments are camelCase as the commands read them;
// results are read into well-formed records (decode.ts). Screens call these, never a name.
import type { PrintTicket, ScanTicket } from "../types";
import * as d from "./decode";
import type { Transport } from "./transport";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "drop"; paths: string[] }
  | { type: "leave" };

export const DRAG_DROP_EVENT = "tolv://drag-drop";

function readDragDrop(v: unknown): DragDropEvent | null {
  if (!d.isObject(v)) return null;
  const paths = Array.isArray(v.paths) ? v.paths.filter((p): p is string => typeof p === "string") : [];
  switch (v.type) {
    case "enter":
    case "drop":
      return { type: v.type, paths };
    case "over":
    case "leave":
      return { type: v.type };
    default:
      return null;
  }
}

const optPath = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

export function createApi(t: Transport) {
  const call = (cmd: string, args: Record<string, unknown> = {}) => t.call(cmd, args);
  return {
    getInitialState: async () => d.readInitialState(await call("get_initial_state")),
    inspectPrintFile: async (a: { filePath: string; deviceId: string | null; routeId: string | null }) =>
      d.readInspection(await call("inspect_print_file", a)),
    startDiscovery: async (a: { includeSubnetSweep: boolean; seedHosts: string[] }) =>
      d.readDiscoveryProgress(await call("start_discovery", a)),
    probeManualTarget: async (a: { target: string }) =>
      d.readDiscoveryProgress(await call("probe_manual_target_cmd", a)),
    runPrintJob: async (a: { deviceId: string; routeId: string | null; ticket: PrintTicket }) =>
      d.readReceipt(await call("run_print_job", a)),
    runScanJob: async (a: { deviceId: string; routeId: string | null; ticket: ScanTicket }) =>
      d.readReceipt(await call("run_scan_job", a)),
    studioCapturePages: async (a: { deviceId: string; routeId: string | null; ticket: ScanTicket; append: boolean }) =>
      d.readCapture(await call("studio_capture_pages", a)),
    studioRotatePage: async (a: { pageId: string; degrees: number }) => d.readPages(await call("studio_rotate_page", a)),
    studioMovePage: async (a: { pageId: string; delta: number }) => d.readPages(await call("studio_move_page", a)),
    studioDeletePage: async (a: { pageId: string }) => d.readPages(await call("studio_delete_page", a)),
    studioDeleteBlankPages: async () => d.readPages(await call("studio_delete_blank_pages")),
    studioClear: async () => {
      await call("studio_clear");
    },
    studioSaveBatch: async (a: { deviceId: string; ticket: ScanTicket }) =>
      d.readReceipt(await call("studio_save_batch", a)),
    openReceiptOutput: async (a: { path: string; reveal: boolean }) => {
      await call("open_receipt_output", a);
    },
    cancelJob: async (a: { adapter: string; routeUri: string; jobId: string }) => {
      await call("cancel_job", a);
    },
    listReceipts: async (a: { limit: number }) => d.readReceipts(await call("list_receipts", a)),
    listTofuPins: async () => d.readPins(await call("list_tofu_pins")),
    checkTlsTofu: async (a: { host: string; port: number }) => d.readPinCheck(await call("check_tls_tofu", a)),
    acceptTofuFingerprint: async (a: { authority: string; fingerprint: string }) => {
      await call("accept_tofu_fingerprint", a);
    },
    exportDiagnosticsBundle: async (a: { outputPath: string }) => {
      const r = await call("export_diagnostics_bundle", a);
      return typeof r === "string" ? r : a.outputPath;
    },
    openDialog: async (a: { title: string; directory: boolean; multiple: boolean; filters: DialogFilter[] }) =>
      optPath(await call("plugin:dialog|open", a)),
    saveDialog: async (a: { title: string; defaultPath: string; filters: DialogFilter[] }) =>
      optPath(await call("plugin:dialog|save", a)),
    // An event whose payload is not an object at all carries nothing to apply and is dropped.
    onDiscoveryProgress: (fn: (p: ReturnType<typeof d.readDiscoveryProgress>) => void) =>
      t.listen("discovery:progress", (v) => {
        if (d.isObject(v)) fn(d.readDiscoveryProgress(v));
      }),
    onJobProgress: (fn: (p: ReturnType<typeof d.readJobProgress>) => void) =>
      t.listen("job:progress", (v) => {
        if (d.isObject(v)) fn(d.readJobProgress(v));
      }),
    onDragDrop: (fn: (e: DragDropEvent) => void) =>
      t.listen(DRAG_DROP_EVENT, (v) => {
        const e = readDragDrop(v);
        if (e) fn(e);
      }),
  };
}

export type Api = ReturnType<typeof createApi>;
