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
import { deviceLabels, goneSelectionNotice, isGonePrinterNotice, selectionGone } from "../logic/devices";
import { markCanceled, prependReceipt } from "../logic/receipts";
import { INITIAL_SCAN_TICKET, effectiveScanCaps, fitScanTicket } from "../logic/scan";
import { isPageCountNotice } from "../logic/studio";
import { useDragDrop } from "./useDragDrop";
import { useGuard } from "./useGuard";
import { useShortcuts } from "./useShortcuts";
import { useTheme } from "./useTheme";
import { useTrust } from "./useTrust";
import type {
  AttemptRecord,
  DeviceSummary,
  DiscoveryIssue,
  DiscoveryProgress,
  DocumentInspection,
  JobReceipt,
  PrintTicket,
  ScanTicket,
  StudioPageView,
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
  const [studioPages, setStudioPages] = useState<StudioPageView[]>([]);
  const [phaseText, setPhaseText] = useState(PHASE_INITIAL);
  const [issues, setIssues] = useState<DiscoveryIssue[]>([]);
  const [hostsScanned, setHostsScanned] = useState(0);
  const [selectedPrinterId, setSelectedPrinterId] = useState("");
  const [printRouteId, setPrintRouteId] = useState("auto");
  const [selectedScannerId, setSelectedScannerId] = useState("");
  const [scanRouteId, setScanRouteId] = useState("auto");
  const [manualTarget, setManualTarget] = useState("");
  const [includeSubnetSweep, setIncludeSubnetSweep] = useState(true);
  const [receiptFilter, setReceiptFilter] = useState("");
  const [printTicket, setPrintTicket] = useState<PrintTicket>(INITIAL_PRINT_TICKET);
  const [copiesText, setCopiesText] = useState("1");
  const [fileChoiceCount, setFileChoiceCount] = useState(0);
  const [inspection, setInspection] = useState<DocumentInspection | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [scanTicket, setScanTicket] = useState<ScanTicket>(INITIAL_SCAN_TICKET);
  const [printAttempts, setPrintAttempts] = useState<AttemptRecord[]>([]);
  const [printReceipt, setPrintReceipt] = useState<JobReceipt | null>(null);
  const [scanAttempts, setScanAttempts] = useState<AttemptRecord[]>([]);
  const [scanReceipt, setScanReceipt] = useState<JobReceipt | null>(null);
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
  const scanners = useMemo(
    () =>
      devices.filter(
        (d) => d.has_scanner && (d.reachability === "online_now" || (advancedMode && d.reachability === "saved_not_reached")),
      ),
    [devices, advancedMode],
  );
  const selectedPrinter = printers.find((d) => d.id === selectedPrinterId) ?? null;
  const selectedScanner = scanners.find((d) => d.id === selectedScannerId) ?? null;
  const printerLabels = useMemo(() => deviceLabels(printers), [printers]);
  const scannerLabels = useMemo(() => deviceLabels(scanners), [scanners]);
  // The selections' labels as last shown, for the notice when a selected device vanishes.
  const shownPrinterLabel = useRef("");
  const shownScannerLabel = useRef("");
  const printerLabel = selectedPrinter ? (printerLabels.get(selectedPrinter.id) ?? selectedPrinter.display_name) : null;
  const scannerLabel = selectedScanner ? (scannerLabels.get(selectedScanner.id) ?? selectedScanner.display_name) : null;
  // Declared before the effects that tell of a vanished selection, so these run first.
  useEffect(() => {
    if (printerLabel !== null) shownPrinterLabel.current = printerLabel;
    if (scannerLabel !== null) shownScannerLabel.current = scannerLabel;
  }, [printerLabel, scannerLabel]);
  const printCaps = useMemo(() => effectivePrintCaps(selectedPrinter, printRouteId), [selectedPrinter, printRouteId]);
  const autoPrintCaps = useMemo(() => effectivePrintCaps(selectedPrinter, "auto"), [selectedPrinter]);
  const scanCaps = useMemo(() => effectiveScanCaps(selectedScanner, scanRouteId), [selectedScanner, scanRouteId]);
  const autoScanCaps = useMemo(() => effectiveScanCaps(selectedScanner, "auto"), [selectedScanner]);
  const hintPrefix = platform === "macos" ? "⌘" : "Ctrl+";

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
  }, [api, claim, mounted, refreshPins, release, setTofuPins, takeProgress]);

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
  useEffect(() => {
    const gone = selectionGone(selectedScannerId, devices) && !scanners.some((d) => d.id === selectedScannerId);
    const next = scanners[0];
    if (scanners.length === 0) {
      if (selectedScannerId !== "") setSelectedScannerId("");
      setScanRouteId("auto");
    } else if (!scanners.some((d) => d.id === selectedScannerId)) {
      setSelectedScannerId(next?.id ?? "");
      setScanRouteId("auto");
    }
    if (gone) {
      const text = goneSelectionNotice("scanner", shownScannerLabel.current, next ? (scannerLabels.get(next.id) ?? next.display_name) : null);
      // One device that printed and scanned: both selections are told in one notice.
      setNoticeBanner((n) => (n !== null && isGonePrinterNotice(n) ? `${n} ${text}` : text));
    }
  }, [devices, scanners, scannerLabels, selectedScannerId, setNoticeBanner]);
  useEffect(() => {
    if (printRouteId !== "auto" && !selectedPrinter?.routes.some((r) => r.id === printRouteId && r.kind === "printer" && r.execution_ready))
      setPrintRouteId("auto");
  }, [selectedPrinter, printRouteId]);
  useEffect(() => {
    if (scanRouteId !== "auto" && !selectedScanner?.routes.some((r) => r.id === scanRouteId && r.kind === "scanner" && r.execution_ready))
      setScanRouteId("auto");
  }, [selectedScanner, scanRouteId]);

  const selectPrinter = useCallback((id: string) => {
    setSelectedPrinterId(id);
    setPrintRouteId("auto");
    setPrintTicket((t) => ({ ...t, username: null, password: null, job_password: null, media_source: null }));
  }, []);
  const selectScanner = useCallback((id: string) => {
    setSelectedScannerId(id);
    setScanRouteId("auto");
  }, []);

  // Advanced mode off: credentials, tray, eSCL profile and page size go back.
  useEffect(() => {
    if (advancedMode) return;
    setPrintTicket(clearPrintSecrets);
    setScanTicket((t) =>
      t.compatibility_mode !== "auto" || t.page_size !== "automatic" ? { ...t, compatibility_mode: "auto", page_size: "automatic" } : t,
    );
  }, [advancedMode]);

  // Fitting to the capabilities in force.
  useEffect(() => {
    setPrintTicket((t) => fitPrintTicket(t, printCaps));
  }, [printCaps]);
  const viewScanCaps = activeTab === "quick" ? autoScanCaps : scanCaps;
  useEffect(() => {
    setScanTicket((t) => fitScanTicket(t, viewScanCaps));
  }, [viewScanCaps]);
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

  const chooseFolder = useCallback(
    () =>
      guarded(
        { kind: "dialog" },
        "none",
        () => undefined,
        async () => {
          const path = await api.openDialog({ title: "Choose scan destination folder", directory: true, multiple: false, filters: [] });
          if (!mounted.current || !path) return;
          setScanTicket((t) => ({ ...t, output_dir: path }));
        },
      ),
    [api, guarded, mounted],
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

  const scan = useCallback(
    (automatic: boolean) => {
      if (!selectedScanner) return Promise.resolve();
      const deviceId = selectedScanner.id;
      const routeId = automatic || scanRouteId === "auto" ? null : scanRouteId;
      const ticket = scanTicket;
      return guarded(
        { kind: "job", job: "scan" },
        "banners",
        () => {
          setLastJobKind("scan");
          setScanReceipt(null);
          setScanAttempts([]);
        },
        async () => {
          const receipt = await api.runScanJob({ deviceId, routeId, ticket });
          if (!mounted.current || !receipt) return;
          setScanReceipt(receipt);
          setScanAttempts(receipt.attempts);
          setReceipts((list) => prependReceipt(list, receipt));
        },
      );
    },
    [api, guarded, mounted, scanRouteId, scanTicket, selectedScanner],
  );

  const capture = useCallback(
    (append: boolean) => {
      if (!selectedScanner) return Promise.resolve();
      const deviceId = selectedScanner.id;
      const routeId = scanRouteId === "auto" ? null : scanRouteId;
      const ticket = scanTicket;
      return guarded(
        { kind: "job", job: "studio" },
        "banners",
        () => {
          setLastJobKind("scan");
          setScanReceipt(null);
          setScanAttempts([]);
        },
        async () => {
          const result = await api.studioCapturePages({ deviceId, routeId, ticket, append });
          if (!mounted.current) return;
          setStudioPages(result.pages);
          const n = result.pages.length;
          const t = result.truncated_count;
          if (t > 0)
            showError(`Dode Voruri reached its safety limit; ${t} excess page(s) could not be added. Save or clear pages before scanning more.`);
          else if (result.partial)
            showError(`Partial scan captured (${n} page(s) in Dode Voruri). Please review pages before saving.`);
          else if (append) setNoticeBanner(`Appended page(s) — Dode Voruri now has ${n} page(s).`);
          else setNoticeBanner(`Captured ${n} page(s) into Dode Voruri for review.`);
        },
      );
    },
    [api, guarded, mounted, scanRouteId, scanTicket, selectedScanner, setNoticeBanner, showError],
  );

  const pageEdit = useCallback(
    (run: () => Promise<StudioPageView[]>) =>
      guarded(
        { kind: "studio_edit" },
        "error",
        () => undefined,
        async () => {
          const countBefore = studioPages.length;
          const pages = await run();
          if (!mounted.current) return;
          setStudioPages(pages);
          // A notice that counts the pages is false once the count changed.
          if (pages.length !== countBefore) setNoticeBanner((n) => (n !== null && isPageCountNotice(n) ? null : n));
        },
      ),
    [guarded, mounted, setNoticeBanner, studioPages.length],
  );
  const rotatePage = useCallback((pageId: string, degrees: number) => pageEdit(() => api.studioRotatePage({ pageId, degrees })), [api, pageEdit]);
  const movePage = useCallback((pageId: string, delta: number) => pageEdit(() => api.studioMovePage({ pageId, delta })), [api, pageEdit]);
  const deletePage = useCallback((pageId: string) => pageEdit(() => api.studioDeletePage({ pageId })), [api, pageEdit]);
  const deleteBlanks = useCallback(() => pageEdit(() => api.studioDeleteBlankPages()), [api, pageEdit]);
  const clearStudio = useCallback(
    () =>
      guarded(
        { kind: "studio_edit" },
        "banners",
        () => undefined,
        async () => {
          await api.studioClear();
          if (mounted.current) setStudioPages([]);
        },
      ),
    [api, guarded, mounted],
  );
  const saveBatch = useCallback(() => {
    if (studioPages.length === 0) return Promise.resolve();
    const deviceId = selectedScanner?.id ?? "studio";
    const ticket = scanTicket;
    return guarded(
      { kind: "job", job: "studio_save" },
      "banners",
      () => {
        setScanAttempts([]);
        setScanReceipt(null);
        setLastJobKind("scan");
      },
      async () => {
        const receipt = await api.studioSaveBatch({ deviceId, ticket });
        if (!mounted.current || !receipt) return;
        if (receipt.outcome === "saved" && receipt.output_paths.length > 0) setStudioPages([]);
        setScanReceipt(receipt);
        setReceipts((list) => prependReceipt(list, receipt));
      },
    );
  }, [api, guarded, mounted, scanTicket, selectedScanner?.id, studioPages.length]);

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
