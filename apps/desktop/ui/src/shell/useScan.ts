// Scanning and Dode Voruri: the scanner and its route, the scan form fitted to them, scan jobs,
// and the pages captured for review before they are saved as one batch.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { Api } from "../bridge/api";
import { isGonePrinterNotice } from "../logic/devices";
import { prependReceipt } from "../logic/receipts";
import { INITIAL_SCAN_TICKET, effectiveScanCaps, fitScanTicket } from "../logic/scan";
import { isPageCountNotice } from "../logic/studio";
import type { AttemptRecord, JobReceipt, ScanTicket, StudioPageView } from "../types";
import { useDeviceChoice } from "./useDeviceChoice";
import type { JobInputs } from "./useDeviceChoice";
import type { Guard } from "./useGuard";
import { whileLive } from "./lifetime";

export function useScan(api: Api, guard: Guard, inputs: JobInputs) {
  const { catalogue, advancedMode, activeTab, setReceipts, setLastJobKind } = inputs;
  const { guarded, setNoticeBanner, showError } = guard;
  const [studioPages, setStudioPages] = useState<StudioPageView[]>([]);
  const [scanTicket, setScanTicket] = useState<ScanTicket>(INITIAL_SCAN_TICKET);
  const [scanAttempts, setScanAttempts] = useState<AttemptRecord[]>([]);
  const [scanReceipt, setScanReceipt] = useState<JobReceipt | null>(null);

  // One device that printed and scanned: both selections are told in one notice.
  const tellScannerGone = useCallback(
    (text: string) => setNoticeBanner((n) => (n !== null && isGonePrinterNotice(n) ? `${n} ${text}` : text), "warning"),
    [setNoticeBanner],
  );
  const {
    choices: scanners,
    selectedId: selectedScannerId,
    setSelectedId: setSelectedScannerId,
    selected: selectedScanner,
    labels: scannerLabels,
    routeId: scanRouteId,
    setRouteId: setScanRouteId,
  } = useDeviceChoice(catalogue, advancedMode, "scanner", tellScannerGone);
  const scanCaps = useMemo(() => effectiveScanCaps(selectedScanner, scanRouteId), [selectedScanner, scanRouteId]);
  const autoScanCaps = useMemo(() => effectiveScanCaps(selectedScanner, "auto"), [selectedScanner]);

  const selectScanner = useCallback(
    (id: string) => {
      setSelectedScannerId(id);
      setScanRouteId("auto");
    },
    [setSelectedScannerId, setScanRouteId],
  );

  // Advanced mode off: the eSCL profile and page size go back.
  useEffect(() => {
    if (advancedMode) return;
    setScanTicket((t) =>
      t.compatibility_mode !== "auto" || t.page_size !== "automatic" ? { ...t, compatibility_mode: "auto", page_size: "automatic" } : t,
    );
  }, [advancedMode]);

  // Fitting to the capabilities in force: the Quick view scans on the automatic route.
  const viewScanCaps = activeTab === "quick" ? autoScanCaps : scanCaps;
  useEffect(() => {
    setScanTicket((t) => fitScanTicket(t, viewScanCaps));
  }, [viewScanCaps]);

  const chooseFolder = useCallback(
    () =>
      guarded(
        { kind: "dialog" },
        "none",
        () => undefined,
        async (signal) => {
          const path = await whileLive(signal, api.openDialog({ title: "Choose scan destination folder", directory: true, multiple: false, filters: [] }));
          if (path) setScanTicket((t) => ({ ...t, output_dir: path }));
        },
      ),
    [api, guarded],
  );

  // Every scan job starts with the last job's receipt and attempts gone.
  const startScanJob = useCallback(() => {
    setLastJobKind("scan");
    setScanReceipt(null);
    setScanAttempts([]);
  }, [setLastJobKind]);

  const scan = useCallback(
    (automatic: boolean) => {
      if (!selectedScanner) return Promise.resolve();
      const deviceId = selectedScanner.id;
      const routeId = automatic || scanRouteId === "auto" ? null : scanRouteId;
      const ticket = scanTicket;
      return guarded(
        { kind: "job", job: "scan" },
        "banners",
        startScanJob,
        async (signal) => {
          const receipt = await whileLive(signal, api.runScanJob({ deviceId, routeId, ticket }));
          if (!receipt) return;
          setScanReceipt(receipt);
          setScanAttempts(receipt.attempts);
          setReceipts((list) => prependReceipt(list, receipt));
        },
      );
    },
    [api, guarded, scanRouteId, scanTicket, selectedScanner, startScanJob, setReceipts],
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
        startScanJob,
        async (signal) => {
          const result = await whileLive(signal, api.studioCapturePages({ deviceId, routeId, ticket, append }));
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
    [api, guarded, scanRouteId, scanTicket, selectedScanner, startScanJob, setNoticeBanner, showError],
  );

  const pageEdit = useCallback(
    (run: () => Promise<StudioPageView[]>) =>
      guarded(
        { kind: "studio_edit" },
        "error",
        () => undefined,
        async (signal) => {
          const countBefore = studioPages.length;
          const pages = await whileLive(signal, run());
          setStudioPages(pages);
          // A notice that counts the pages is false once the count changed.
          if (pages.length !== countBefore) setNoticeBanner((n) => (n !== null && isPageCountNotice(n) ? null : n));
        },
      ),
    [guarded, setNoticeBanner, studioPages.length],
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
        async (signal) => {
          await whileLive(signal, api.studioClear());
          setStudioPages([]);
        },
      ),
    [api, guarded],
  );
  const saveBatch = useCallback(() => {
    if (studioPages.length === 0) return Promise.resolve();
    const deviceId = selectedScanner?.id ?? "studio";
    const ticket = scanTicket;
    return guarded(
      { kind: "job", job: "studio_save" },
      "banners",
      startScanJob,
      async (signal) => {
        const receipt = await whileLive(signal, api.studioSaveBatch({ deviceId, ticket }));
        if (!receipt) return;
        if (receipt.outcome === "saved" && receipt.output_paths.length > 0) setStudioPages([]);
        setScanReceipt(receipt);
        setReceipts((list) => prependReceipt(list, receipt));
      },
    );
  }, [api, guarded, scanTicket, selectedScanner?.id, startScanJob, setReceipts, studioPages.length]);

  // The scan slice; the setters are stable.
  return useMemo(
    () => ({
      scanners, scannerLabels, selectedScannerId, selectedScanner, scanRouteId, setScanRouteId, selectScanner, scanCaps,
      autoScanCaps, scanTicket, setScanTicket, studioPages, setStudioPages, scanAttempts, setScanAttempts, scanReceipt,
      chooseFolder, scan, capture, rotatePage, movePage, deletePage, deleteBlanks, clearStudio, saveBatch,
    }),
    [
      scanners, scannerLabels, selectedScannerId, selectedScanner, scanRouteId, setScanRouteId, selectScanner, scanCaps,
      autoScanCaps, scanTicket, studioPages, scanAttempts, scanReceipt, chooseFolder, scan, capture, rotatePage, movePage,
      deletePage, deleteBlanks, clearStudio, saveBatch,
    ],
  );
}
