// The front end's model, composed of one hook per concern around one in-flight guard. Screens
// read this model and call its actions; nothing is stored.
import { useCallback, useEffect, useEffectEvent, useState } from "react";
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
  const guard = useGuard();
  const {
    busy, discoveryBusy, runningJob, studioEditBusy, cancelingJobId, verifyingAuthority, acceptingPin, dialogOpen,
    errorBanner, noticeBanner, tofuMismatch, mounted, setNoticeBanner, showError,
    guarded, blocked,
  } = guard;
  const { tofuPins, setTofuPins, refreshPins } = usePins(api, mounted);
  const {
    devices, setDevices, phaseText, issues, hostsScanned, manualTarget, setManualTarget, includeSubnetSweep,
    setIncludeSubnetSweep, takeProgress, scanNetwork, probe, runInitialDiscovery, forgetIssuesOf,
  } = useDiscovery(api, guard, refreshPins);
  const { reverify, acceptPin, dismissMismatch } = useTrust(api, guard, refreshPins, forgetIssuesOf);

  const {
    printers, printerLabels, selectedPrinterId, selectedPrinter, printRouteId, setPrintRouteId, selectPrinter, printCaps,
    autoPrintCaps, printTicket, setPrintTicket, copiesText, onCopiesChange, onCopiesBlur, inspection, inspecting, canPrint,
    takeFile, chooseFile, print, printAttempts, setPrintAttempts, printReceipt, cancelJob,
  } = usePrint(api, guard, { devices, advancedMode, activeTab, setReceipts, setLastJobKind });
  const hintPrefix = platform === "macos" ? "⌘" : "Ctrl+";
  // After the printer's: a scanner gone with it joins the printer's notice.
  const {
    scanners, scannerLabels, selectedScannerId, selectedScanner, scanRouteId, setScanRouteId, selectScanner, scanCaps,
    autoScanCaps, scanTicket, setScanTicket, studioPages, setStudioPages, scanAttempts, setScanAttempts, scanReceipt,
    chooseFolder, scan, capture, rotatePage, movePage, deletePage, deleteBlanks, clearStudio, saveBatch,
  } = useScan(api, guard, { devices, advancedMode, activeTab, setReceipts, setLastJobKind });

  const onDragDrop = useEffectEvent((e: DragDropEvent) => handleDragDrop(e));
  // Start-up: initial state, subscriptions, the first discovery run.
  useEffect(() => {
    const unlisten: Array<() => void> = [];
    let platformSeen = "macos";
    const run = async () => {
      try {
        const s = await api.getInitialState();
        if (!mounted.current) return;
        platformSeen = s.platform;
        setPlatform(s.platform);
        setAppleBridgeAvailable(s.apple_bridge_available);
        setDevices(s.devices);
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
      if (!mounted.current) return;
      // A subscription that completes after the shell left the page is ended at once.
      const keep = (end: () => void): boolean => {
        if (mounted.current) unlisten.push(end);
        else end();
        return mounted.current;
      };
      try {
        if (!keep(await api.onDiscoveryProgress((p) => mounted.current && takeProgress(p)))) return;
        const onJob = await api.onJobProgress((p) => {
          if (!mounted.current) return;
          if (p.kind === "scanner") setScanAttempts(p.attempts);
          else setPrintAttempts(p.attempts);
        });
        if (!keep(onJob)) return;
        if (platformSeen !== "ios" && platformSeen !== "android") {
          if (!keep(await api.onDragDrop((e) => mounted.current && onDragDrop(e)))) return;
        }
      } catch {
        // the page works without live progress
      }
      if (!mounted.current) return;
      await runInitialDiscovery();
    };
    void run();
    return () => {
      for (const u of unlisten) u();
    };
    // runs once per mount: the api and the callbacks made from it never change
  }, [api, mounted, runInitialDiscovery, setDevices, setPrintAttempts, setScanAttempts, setScanTicket, setStudioPages, setTofuPins, takeProgress]);


  const openOutput = useCallback(
    async (path: string, reveal: boolean) => {
      try {
        await api.openReceiptOutput({ path, reveal });
      } catch (e) {
        if (mounted.current) showError(`${reveal ? "Could not reveal folder: " : "Could not open file: "}${errorText(e)}`);
      }
    },
    [api, mounted, showError],
  );

  const exportDiagnostics = useCallback(
    () =>
      guarded(
        { kind: "dialog" },
        "banners",
        () => undefined,
        async () => {
          try {
            const path = await api.saveDialog({
              title: "Export Sanitized Tolv Ubo QX Halvedorn Diagnostics",
              defaultPath: "tolv-ubo-qx-halvedorn-diagnostics.json",
              filters: [{ name: "JSON", extensions: ["json"] }],
            });
            if (!path) return;
            const written = await api.exportDiagnosticsBundle({ outputPath: path });
            if (mounted.current) setNoticeBanner(`Exported sanitized diagnostics bundle to ${written}`);
          } catch (e) {
            const text = errorText(e);
            if (!isCancelText(text) && mounted.current) showError(text);
          }
        },
      ),
    [api, guarded, mounted, setNoticeBanner, showError],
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

  return {
    // state
    activeTab, advancedMode, theme, dropOverlayVisible, platform, appleBridgeAvailable, devices, receipts, tofuPins,
    studioPages, phaseText, discoveryBusy, issues, hostsScanned, selectedPrinterId, printRouteId, selectedScannerId,
    scanRouteId, manualTarget, includeSubnetSweep, receiptFilter, printTicket, copiesText, inspection, inspecting,
    scanTicket, runningJob, studioEditBusy, cancelingJobId, verifyingAuthority, acceptingPin, dialogOpen, printAttempts,
    printReceipt, scanAttempts, scanReceipt, lastJobKind, tofuMismatch, errorBanner, noticeBanner,
    // derived
    isMobile, busy, printers, scanners, printerLabels, scannerLabels, selectedPrinter, selectedScanner, printCaps, autoPrintCaps, scanCaps,
    autoScanCaps, hintPrefix, canPrint,
    // actions
    setActiveTab, setAdvancedMode, cycleTheme, setPrintRouteId, setScanRouteId, selectPrinter,
    selectScanner, setManualTarget, setIncludeSubnetSweep, setReceiptFilter, setPrintTicket, setScanTicket,
    onCopiesChange, onCopiesBlur, showError, dismissNotice: () => setNoticeBanner(null),
    dismissMismatch, startDiscovery: scanNetwork, probe,
    chooseFile, chooseFolder, print, scan, capture, rotatePage, movePage, deletePage, deleteBlanks, clearStudio,
    saveBatch, cancelJob, openOutput, exportDiagnostics, reverify, acceptPin,
  };
}

export type Shell = ReturnType<typeof useShell>;
