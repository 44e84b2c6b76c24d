// The front end's model, composed of one hook per concern around one in-flight guard, and handed
// out as one slice per concern (ShellContext.tsx): a screen reads the slices it shows and calls
// their actions; nothing is stored.
import { useCallback, useEffect, useEffectEvent, useMemo, useState } from "react";
import type { Api, DragDropEvent } from "../bridge/api";
import { errorText } from "../bridge/transport";
import { isCancelText } from "../logic/diagnostics";
import { baseName } from "../logic/print";
import type { JobReceipt } from "../types";
import { useDragDrop } from "./useDragDrop";
import { useGuard } from "./useGuard";
import { INSPECTING_NOTICE, usePrint } from "./usePrint";
import { useScan } from "./useScan";
import { useShortcuts } from "./useShortcuts";
import { useTheme } from "./useTheme";
import { useDiscovery } from "./useDiscovery";
import { usePins, useTrust } from "./useTrust";
import { whileLive } from "./lifetime";

export type Tab = "quick" | "print" | "scan" | "diagnostics";
export type { Theme } from "./useTheme";
export { PHASE_FAILED, PHASE_INITIAL, PHASE_RUN, PHASE_STARTUP } from "./useDiscovery";
export type { RunningJob } from "./activity";

export const TABS: Tab[] = ["quick", "print", "scan", "diagnostics"];
export function useShell(api: Api) {
  const [activeTab, setActiveTab] = useState<Tab>("quick");
  const [advancedMode, setAdvancedMode] = useState(false);
  const { theme, cycleTheme } = useTheme();
  const [platform, setPlatform] = useState("macos");
  const [appleBridgeAvailable, setAppleBridgeAvailable] = useState(false);
  const [receipts, setReceipts] = useState<JobReceipt[]>([]);
  const [receiptFilter, setReceiptFilter] = useState("");
  const [lastJobKind, setLastJobKind] = useState<"print" | "scan">("print");

  const isMobile = platform === "ios" || platform === "android";
  const hintPrefix = platform === "macos" ? "⌘" : "Ctrl+";
  const guard = useGuard();
  const { activity, errorBanner, noticeBanner, noticeTone, lifetime, setNoticeBanner, showError, guarded, blocked } = guard;
  const pins = usePins(api);
  const discovery = useDiscovery(api, guard, pins.refreshPins);
  const trust = useTrust(api, guard, pins, discovery.forgetIssuesOf);
  const jobInputs = { catalogue: discovery.catalogue, advancedMode, activeTab, setReceipts, setLastJobKind };
  const print = usePrint(api, guard, jobInputs);
  // After the printer's: a scanner gone with it joins the printer's notice.
  const scan = useScan(api, guard, jobInputs);

  const { setTofuPins } = pins;
  const { takeDevices, takeProgress, runInitialDiscovery, scanNetwork } = discovery;
  const { setPrintAttempts, takeFile } = print;
  const { setScanAttempts, setScanTicket, setStudioPages } = scan;
  const onDragDrop = useEffectEvent((e: DragDropEvent) => handleDragDrop(e));
  // Start-up: initial state, subscriptions, the first discovery run.
  useEffect(() => {
    const startUp = new AbortController();
    const { signal } = startUp;
    const unlisten: Array<() => void> = [];
    // A subscription that completes after the shell left the page is ended at once, and an event
    // that comes before that is dropped.
    const keep = (end: () => void): boolean => {
      if (signal.aborted) end();
      else unlisten.push(end);
      return !signal.aborted;
    };
    const live = <A>(take: (a: A) => void) => (a: A) => {
      if (!signal.aborted) take(a);
    };
    let platformSeen = "macos";
    const run = async () => {
      try {
        const s = await whileLive(signal, api.getInitialState());
        platformSeen = s.platform;
        setPlatform(s.platform);
        setAppleBridgeAvailable(s.apple_bridge_available);
        takeDevices(s.devices);
        setReceipts(s.receipts);
        setTofuPins(s.tofu_pins);
        setStudioPages(s.studio_pages);
        setScanTicket((t) => ({
          ...t,
          output_dir: t.output_dir === "" ? s.default_scan_dir : t.output_dir,
          ocr_searchable_pdf: s.apple_bridge_available,
        }));
      } catch {
        // nothing is shown; the initial values stay
      }
      try {
        if (!keep(await api.onDiscoveryProgress(live(takeProgress)))) return;
        const onJob = await api.onJobProgress(
          live((p) => {
            if (p.kind === "scanner") setScanAttempts(p.attempts);
            else setPrintAttempts(p.attempts);
          }),
        );
        if (!keep(onJob)) return;
        if (platformSeen !== "ios" && platformSeen !== "android") {
          if (!keep(await api.onDragDrop(live((e: DragDropEvent) => onDragDrop(e))))) return;
        }
      } catch {
        // the page works without live progress
      }
      // Refused by the guard once the shell is gone.
      await runInitialDiscovery();
    };
    void run();
    return () => {
      startUp.abort();
      for (const u of unlisten) u();
    };
    // runs once per mount: the api and the callbacks made from it never change
  }, [api, runInitialDiscovery, takeDevices, setPrintAttempts, setScanAttempts, setScanTicket, setStudioPages, setTofuPins, takeProgress]);

  const openOutput = useCallback(
    async (path: string, reveal: boolean) => {
      try {
        await whileLive(lifetime(), api.openReceiptOutput({ path, reveal }));
      } catch (e) {
        showError(`${reveal ? "Could not reveal folder: " : "Could not open file: "}${errorText(e)}`);
      }
    },
    [api, lifetime, showError],
  );

  const exportDiagnostics = useCallback(
    () =>
      guarded(
        { kind: "dialog" },
        "banners",
        () => undefined,
        async (signal) => {
          try {
            const path = await whileLive(
              signal,
              api.saveDialog({
                title: "Export Sanitized Tolv Ubo QX Halvedorn Diagnostics",
                defaultPath: "tolv-ubo-qx-halvedorn-diagnostics.json",
                filters: [{ name: "JSON", extensions: ["json"] }],
              }),
            );
            if (!path) return;
            const written = await whileLive(signal, api.exportDiagnosticsBundle({ outputPath: path }));
            setNoticeBanner(`Exported sanitized diagnostics bundle to ${written}`);
          } catch (e) {
            const text = errorText(e);
            if (!isCancelText(text)) showError(text);
          }
        },
      ),
    [api, guarded, setNoticeBanner, showError],
  );

  // Drag and drop of files onto the window.
  const takeDroppedFile = useCallback(
    (path: string) => {
      takeFile(path);
      setActiveTab((tab) => (tab === "quick" || tab === "print" ? tab : "print"));
      setNoticeBanner(`Selected "${baseName(path)}" ${INSPECTING_NOTICE}`);
    },
    [setNoticeBanner, takeFile],
  );
  const { dropOverlayVisible, handleDragDrop } = useDragDrop(blocked, takeDroppedFile);

  useShortcuts({
    blocked,
    rescan: () => void scanNetwork(),
    showView: (index) => setActiveTab(TABS[index] ?? "quick"),
    toggleAdvanced: () => setAdvancedMode((a) => !a),
  });

  const dismissNotice = useCallback(() => setNoticeBanner(null), [setNoticeBanner]);
  // One slice per concern, each a new value only when something in it changed.
  const banners = useMemo(
    () => ({ errorBanner, noticeBanner, noticeTone, showError, dismissNotice }),
    [errorBanner, noticeBanner, noticeTone, showError, dismissNotice],
  );
  const view = useMemo(
    () => ({ activeTab, setActiveTab, advancedMode, setAdvancedMode, platform, isMobile, appleBridgeAvailable, hintPrefix }),
    [activeTab, advancedMode, platform, isMobile, appleBridgeAvailable, hintPrefix],
  );
  const frame = useMemo(() => ({ theme, cycleTheme, dropOverlayVisible }), [theme, cycleTheme, dropOverlayVisible]);
  const records = useMemo(
    () => ({ receipts, receiptFilter, setReceiptFilter, lastJobKind, openOutput, exportDiagnostics }),
    [receipts, receiptFilter, lastJobKind, openOutput, exportDiagnostics],
  );
  return { activity, banners, view, frame, discovery, print, scan, trust, records };
}

/** The shell's slices by concern. */
export type Shell = ReturnType<typeof useShell>;
