// The whole state of the front end and every action that talks to the back end, kept apart by
// one in-flight guard. Screens read this model and call its actions; nothing is stored.
import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import type { Api, DragDropEvent } from "../bridge/api";
import { errorText } from "../bridge/transport";
import { dropAcceptedIssues, isCancelText } from "../logic/diagnostics";
import {
  INITIAL_PRINT_TICKET,
  alignCopiesText,
  baseName,
  clampCopies,
  clearPrintSecrets,
  effectivePrintCaps,
  fitPrintTicket,
  readCopiesText,
} from "../logic/print";
import { deviceLabels, goneSelectionNotice, selectionGone } from "../logic/devices";
import { markCanceled, prependReceipt } from "../logic/receipts";
import { useDragDrop } from "./useDragDrop";
import { useGuard } from "./useGuard";
import { useShortcuts } from "./useShortcuts";
import { useTheme } from "./useTheme";
import { useScan } from "./useScan";
import { useTrust } from "./useTrust";
import type {
  AttemptRecord,
  DeviceSummary,
  DiscoveryIssue,
  DiscoveryProgress,
  DocumentInspection,
  JobReceipt,
  PrintTicket,
} from "../types";

export type Tab = "quick" | "print" | "scan" | "diagnostics";
export type { Theme } from "./useTheme";
export type { RunningJob } from "./activity";

export const TABS: Tab[] = ["quick", "print", "scan", "diagnostics"];
export const PHASE_INITIAL = "Initializing network discovery…";
export const PHASE_STARTUP = "Scanning known printers, Bonjour, WS-Discovery, USB, LAN, and OS devices…";
export const PHASE_RUN = "Scanning Bonjour, WS-Discovery, USB, LAN, and OS devices…";
export const PHASE_FAILED = "Click Scan Network to discover printers & scanners";
const INSPECTING_NOTICE = "— inspecting for print.";

export function useShell(api: Api) {
  const [activeTab, setActiveTab] = useState<Tab>("quick");
  const [advancedMode, setAdvancedMode] = useState(false);
  const { theme, cycleTheme } = useTheme();
  const [platform, setPlatform] = useState("macos");
  const [appleBridgeAvailable, setAppleBridgeAvailable] = useState(false);
  const [devices, setDevices] = useState<DeviceSummary[]>([]);
  const [receipts, setReceipts] = useState<JobReceipt[]>([]);
  const [phaseText, setPhaseText] = useState(PHASE_INITIAL);
  const [issues, setIssues] = useState<DiscoveryIssue[]>([]);
  const [hostsScanned, setHostsScanned] = useState(0);
  const [selectedPrinterId, setSelectedPrinterId] = useState("");
  const [printRouteId, setPrintRouteId] = useState("auto");
  const [manualTarget, setManualTarget] = useState("");
  const [includeSubnetSweep, setIncludeSubnetSweep] = useState(true);
  const [receiptFilter, setReceiptFilter] = useState("");
  const [printTicket, setPrintTicket] = useState<PrintTicket>(INITIAL_PRINT_TICKET);
  const [copiesText, setCopiesText] = useState("1");
  const [fileChoiceCount, setFileChoiceCount] = useState(0);
  const [inspection, setInspection] = useState<DocumentInspection | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [printAttempts, setPrintAttempts] = useState<AttemptRecord[]>([]);
  const [printReceipt, setPrintReceipt] = useState<JobReceipt | null>(null);
  const [lastJobKind, setLastJobKind] = useState<"print" | "scan">("print");
  const [rescanNow, setRescanNow] = useState(false);

  const initialDiscoveryDone = useRef(false);
  const rescanPending = useRef(false);
  const autoRescanUsed = useRef(false);
  const focusBeforeInitialDone = useRef(false);
  // The print receipt shown, as of now: a cancel that returns checks it still is.
  const printReceiptId = useRef<string | null>(null);

  const isMobile = platform === "ios" || platform === "android";
  const guard = useGuard();
  const {
    busy, discoveryBusy, runningJob, studioEditBusy, cancelingJobId, verifyingAuthority, acceptingPin, dialogOpen,
    errorBanner, noticeBanner, tofuMismatch, mounted, inspectionErrorText, setErrorBanner, setNoticeBanner, showError,
    guarded, blocked, claim, release,
  } = guard;
  const onAccepted = useCallback((authority: string) => setIssues((list) => dropAcceptedIssues(list, authority)), []);
  const { tofuPins, setTofuPins, refreshPins, reverify, acceptPin, dismissMismatch } = useTrust(api, guard, onAccepted);

  const printers = useMemo(
    () =>
      devices.filter(
        (d) => d.has_printer && (d.reachability === "online_now" || (advancedMode && d.reachability === "saved_not_reached")),
      ),
    [devices, advancedMode],
  );
  const selectedPrinter = printers.find((d) => d.id === selectedPrinterId) ?? null;
  const printerLabels = useMemo(() => deviceLabels(printers), [printers]);
  // The selection's label as last shown, for the notice when the selected printer vanishes.
  const shownPrinterLabel = useRef("");
  const printerLabel = selectedPrinter ? (printerLabels.get(selectedPrinter.id) ?? selectedPrinter.display_name) : null;
  // Declared before the effect that tells of a vanished selection, so this runs first.
  useEffect(() => {
    if (printerLabel !== null) shownPrinterLabel.current = printerLabel;
  }, [printerLabel]);
  const printCaps = useMemo(() => effectivePrintCaps(selectedPrinter, printRouteId), [selectedPrinter, printRouteId]);
  const autoPrintCaps = useMemo(() => effectivePrintCaps(selectedPrinter, "auto"), [selectedPrinter]);
  const hintPrefix = platform === "macos" ? "⌘" : "Ctrl+";

  // Device and route selection. A selection that moves on because its device is gone says so.
  useEffect(() => {
    const gone = selectionGone(selectedPrinterId, devices) && !printers.some((p) => p.id === selectedPrinterId);
    const next = printers[0];
    if (printers.length === 0) {
      if (selectedPrinterId !== "") setSelectedPrinterId("");
      setPrintRouteId("auto");
      setPrintTicket(clearPrintSecrets);
    } else if (!printers.some((p) => p.id === selectedPrinterId)) {
      setSelectedPrinterId(next?.id ?? "");
      setPrintRouteId("auto");
      setPrintTicket(clearPrintSecrets);
    }
    if (gone) setNoticeBanner(goneSelectionNotice("printer", shownPrinterLabel.current, next ? (printerLabels.get(next.id) ?? next.display_name) : null));
  }, [devices, printers, printerLabels, selectedPrinterId, setNoticeBanner]);
  // After the printer's: a scanner gone with it joins the printer's notice.
  const {
    scanners, scannerLabels, selectedScannerId, selectedScanner, scanRouteId, setScanRouteId, selectScanner, scanCaps,
    autoScanCaps, scanTicket, setScanTicket, studioPages, setStudioPages, scanAttempts, setScanAttempts, scanReceipt,
    chooseFolder, scan, capture, rotatePage, movePage, deletePage, deleteBlanks, clearStudio, saveBatch,
  } = useScan(api, guard, { devices, advancedMode, activeTab, setReceipts, setLastJobKind });

  const takeProgress = useCallback((p: DiscoveryProgress) => {
    setDevices(p.devices);
    setPhaseText(p.phase);
    setIssues(p.issues);
    setHostsScanned(p.hosts_scanned);
  }, []);

  const startDiscovery = useCallback(
    (sweep: boolean) =>
      guarded(
        { kind: "discovery" },
        "all",
        () => setPhaseText(PHASE_RUN),
        async () => {
          const target = manualTarget.trim();
          let result: DiscoveryProgress;
          try {
            result = await api.startDiscovery({ includeSubnetSweep: sweep, seedHosts: target ? [target] : [] });
          } catch (e) {
            // The header no longer says a scan is running.
            if (mounted.current) setPhaseText(PHASE_FAILED);
            throw e;
          }
          if (!mounted.current) return;
          takeProgress(result);
          if (result.devices.some((d) => d.reachability === "online_now")) rescanPending.current = false;
          await refreshPins();
        },
      ),
    [api, guarded, manualTarget, mounted, refreshPins, takeProgress],
  );

  const probe = useCallback(() => {
    const target = manualTarget.trim();
    if (target === "") return Promise.resolve();
    // A probe that fails leaves the header as it was before it, not "Checking …".
    let phaseBefore = PHASE_FAILED;
    return guarded(
      { kind: "discovery" },
      "banners",
      () => {
        setPhaseText((p) => {
          phaseBefore = p;
          return `Checking ${target}…`;
        });
      },
      async () => {
        try {
          const result = await api.probeManualTarget({ target });
          if (!mounted.current) return;
          takeProgress(result);
        } catch (e) {
          if (mounted.current) setPhaseText(phaseBefore);
          throw e;
        }
        await refreshPins();
      },
    );
  }, [api, guarded, manualTarget, mounted, refreshPins, takeProgress]);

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
      if (initialDiscoveryDone.current || !claim({ kind: "discovery" }, "none")) return;
      setPhaseText(PHASE_STARTUP);
      let rescanAtOnce = false;
      try {
        const result = await api.startDiscovery({ includeSubnetSweep: true, seedHosts: [] });
        if (!mounted.current) return;
        initialDiscoveryDone.current = true;
        takeProgress(result);
        if (!result.devices.some((d) => d.reachability === "online_now")) {
          if (focusBeforeInitialDone.current && !autoRescanUsed.current) {
            autoRescanUsed.current = true;
            rescanAtOnce = true;
          } else rescanPending.current = true;
        }
        await refreshPins();
      } catch {
        if (!mounted.current) return;
        initialDiscoveryDone.current = true;
        rescanPending.current = true;
        setPhaseText(PHASE_FAILED);
      } finally {
        release("discovery");
        if (mounted.current && rescanAtOnce) setRescanNow(true);
      }
    };
    void run();
    return () => {
      for (const u of unlisten) u();
    };
    // runs once per mount: the api and the callbacks made from it never change
  }, [api, claim, mounted, refreshPins, release, setScanAttempts, setScanTicket, setStudioPages, setTofuPins, takeProgress]);

  // A scan started from an effect or a window listener, with the form's values as of now.
  const rescan = useEffectEvent(() => void startDiscovery(includeSubnetSweep));
  useEffect(() => {
    if (rescanNow && !busy) {
      setRescanNow(false);
      rescan();
    }
  }, [rescanNow, busy]);

  // The one automatic re-scan, on focus or when the page is shown again.
  useEffect(() => {
    const onShow = () => {
      if (!initialDiscoveryDone.current) {
        focusBeforeInitialDone.current = true;
        return;
      }
      if (rescanPending.current && !autoRescanUsed.current && !blocked()) {
        autoRescanUsed.current = true;
        rescanPending.current = false;
        rescan();
      }
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") onShow();
    };
    window.addEventListener("focus", onShow);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("focus", onShow);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [blocked]);

  useEffect(() => {
    if (printRouteId !== "auto" && !selectedPrinter?.routes.some((r) => r.id === printRouteId && r.kind === "printer" && r.execution_ready))
      setPrintRouteId("auto");
  }, [selectedPrinter, printRouteId]);

  const selectPrinter = useCallback((id: string) => {
    setSelectedPrinterId(id);
    setPrintRouteId("auto");
    setPrintTicket((t) => ({ ...t, username: null, password: null, job_password: null, media_source: null }));
  }, []);

  // Advanced mode off: credentials, tray, eSCL profile and page size go back.
  useEffect(() => {
    if (advancedMode) return;
    setPrintTicket(clearPrintSecrets);
  }, [advancedMode]);

  // Fitting to the capabilities in force.
  useEffect(() => {
    setPrintTicket((t) => fitPrintTicket(t, printCaps));
  }, [printCaps]);
  useEffect(() => {
    setCopiesText((text) => alignCopiesText(text, printTicket.copies, printCaps));
  }, [printTicket.copies, printCaps]);

  const onCopiesChange = useCallback(
    (text: string) => {
      setCopiesText(text);
      if (readCopiesText(text) !== null) setPrintTicket((t) => ({ ...t, copies: clampCopies(text, printCaps) }));
    },
    [printCaps],
  );
  const onCopiesBlur = useCallback(() => {
    const n = clampCopies(copiesText, printCaps);
    setCopiesText(String(n));
    setPrintTicket((t) => (t.copies === n ? t : { ...t, copies: n }));
  }, [copiesText, printCaps]);

  // Inspection of the chosen file, against the route in force.
  const inspectionRoute = activeTab === "quick" || printRouteId === "auto" ? null : printRouteId;
  const formatsKey = ((inspectionRoute === null ? autoPrintCaps : printCaps)?.document_formats_supported ?? []).join(",");
  const inspectionRequest = useRef(0);
  useEffect(() => {
    const filePath = printTicket.file_path;
    const request = ++inspectionRequest.current;
    if (filePath === "") {
      inspectionErrorText.current = null;
      setInspection(null);
      setInspecting(false);
      return;
    }
    setInspection(null);
    setInspecting(true);
    const live = () => mounted.current && inspectionRequest.current === request;
    const dropInspectingNotice = () => setNoticeBanner((n) => (n !== null && n.includes(INSPECTING_NOTICE) ? null : n));
    api
      .inspectPrintFile({ filePath, deviceId: selectedPrinterId === "" ? null : selectedPrinterId, routeId: inspectionRoute })
      .then(
        (result) => {
          if (!live()) return;
          setInspection(result);
          setInspecting(false);
          const shown = inspectionErrorText.current;
          if (shown !== null) {
            inspectionErrorText.current = null;
            setErrorBanner((e) => (e === shown ? null : e));
          }
          dropInspectingNotice();
        },
        (e: unknown) => {
          if (!live()) return;
          setInspection(null);
          setInspecting(false);
          dropInspectingNotice();
          const text = errorText(e);
          setErrorBanner(text);
          inspectionErrorText.current = text;
        },
      );
    // formatsKey and fileChoiceCount are inputs of the inspection too
  }, [api, printTicket.file_path, selectedPrinterId, inspectionRoute, formatsKey, fileChoiceCount, setErrorBanner, setNoticeBanner, inspectionErrorText, mounted]);

  const canPrint =
    !!selectedPrinter && printTicket.file_path !== "" && !inspecting && !!inspection && inspection.printable && !busy;

  const chooseFile = useCallback(
    () =>
      guarded(
        { kind: "dialog" },
        "none",
        () => undefined,
        async () => {
          const path = await api.openDialog({
            title: "Choose a file to print",
            directory: false,
            multiple: false,
            filters: [
              { name: "Printable Documents & Images", extensions: ["pdf", "jpg", "jpeg", "png", "gif", "bmp", "webp", "tif", "tiff", "txt"] },
            ],
          });
          if (!mounted.current || !path) return;
          showError(null);
          setPrintTicket((t) => ({ ...t, file_path: path }));
          setFileChoiceCount((n) => n + 1);
        },
      ),
    [api, guarded, mounted, showError],
  );

  const print = useCallback(
    (automatic: boolean) => {
      if (!selectedPrinter || printTicket.file_path === "") return Promise.resolve();
      const deviceId = selectedPrinter.id;
      const routeId = automatic || printRouteId === "auto" ? null : printRouteId;
      const copies = clampCopies(copiesText, automatic ? autoPrintCaps : printCaps);
      const ticket: PrintTicket = { ...printTicket, copies };
      return guarded(
        { kind: "job", job: "print" },
        "banners",
        () => {
          setCopiesText(String(copies));
          setPrintTicket((t) => ({ ...t, copies }));
          setLastJobKind("print");
          printReceiptId.current = null;
          setPrintReceipt(null);
          setPrintAttempts([]);
        },
        async () => {
          try {
            const receipt = await api.runPrintJob({ deviceId, routeId, ticket });
            if (!mounted.current || !receipt) return;
            printReceiptId.current = receipt.id;
            setPrintReceipt(receipt);
            setPrintAttempts(receipt.attempts);
            setReceipts((list) => prependReceipt(list, receipt));
          } finally {
            if (mounted.current) setPrintTicket((t) => ({ ...t, password: null, job_password: null }));
          }
        },
      );
    },
    [api, autoPrintCaps, copiesText, guarded, mounted, printCaps, printRouteId, printTicket, selectedPrinter],
  );


  const cancelJob = useCallback(
    (receiptId: string, adapter: string, routeUri: string, jobId: string) =>
      guarded(
        { kind: "canceling", jobId },
        "banners",
        () => undefined,
        async () => {
          await api.cancelJob({ adapter, routeUri, jobId });
          if (!mounted.current) return;
          setNoticeBanner(`Sent cancel request for job #${jobId}.`);
          setPrintReceipt((r) => (r && r.id === receiptId ? markCanceled(r, jobId) : r));
          if (printReceiptId.current === receiptId)
            setPrintAttempts((list) => list.map((a) => (a.job_id === jobId ? { ...a, status: "canceled" } : a)));
          setReceipts((list) => list.map((r) => (r.id === receiptId ? markCanceled(r, jobId) : r)));
        },
      ),
    [api, guarded, mounted, setNoticeBanner],
  );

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
      showError(null);
      setPrintTicket((t) => ({ ...t, file_path: path }));
      setFileChoiceCount((n) => n + 1);
      setActiveTab((tab) => (tab === "quick" || tab === "print" ? tab : "print"));
      setNoticeBanner(`Selected "${baseName(path)}" ${INSPECTING_NOTICE}`);
    },
    [setNoticeBanner, showError],
  );
  const { dropOverlayVisible, handleDragDrop } = useDragDrop(blocked, takeDroppedFile);

  useShortcuts({
    blocked,
    rescan: () => void startDiscovery(includeSubnetSweep),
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
    dismissMismatch, startDiscovery: () => startDiscovery(includeSubnetSweep), probe,
    chooseFile, chooseFolder, print, scan, capture, rotatePage, movePage, deletePage, deleteBlanks, clearStudio,
    saveBatch, cancelJob, openOutput, exportDiagnostics, reverify, acceptPin,
  };
}

export type Shell = ReturnType<typeof useShell>;
