// Printing: the printer and its route, the print form fitted to them, the chosen file and its
// inspection, print jobs and their cancel.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Api } from "../bridge/api";
import { errorText } from "../bridge/transport";
import {
  INITIAL_PRINT_TICKET,
  alignCopiesText,
  clampCopies,
  clearPrintSecrets,
  effectivePrintCaps,
  fitPrintTicket,
  readCopiesText,
} from "../logic/print";
import { markCanceled, prependReceipt } from "../logic/receipts";
import type { AttemptRecord, DocumentInspection, JobReceipt, PrintTicket } from "../types";
import { useDeviceChoice } from "./useDeviceChoice";
import type { JobInputs } from "./useDeviceChoice";
import type { Guard } from "./useGuard";
import { whileLive } from "./lifetime";

export const INSPECTING_NOTICE = "— inspecting for print.";

export function usePrint(api: Api, guard: Guard, inputs: JobInputs) {
  const { catalogue, advancedMode, activeTab, setReceipts, setLastJobKind } = inputs;
  const { activity, guarded, inspectionBanner, setNoticeBanner, showError } = guard;
  const { busy } = activity;
  const [printTicket, setPrintTicket] = useState<PrintTicket>(INITIAL_PRINT_TICKET);
  const [copiesText, setCopiesText] = useState("1");
  const [fileChoiceCount, setFileChoiceCount] = useState(0);
  const [inspection, setInspection] = useState<DocumentInspection | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [printAttempts, setPrintAttempts] = useState<AttemptRecord[]>([]);
  const [printReceipt, setPrintReceipt] = useState<JobReceipt | null>(null);
  // The print receipt shown, as of now: a cancel that returns checks it still is.
  const printReceiptId = useRef<string | null>(null);

  // A printer the selection moves on from takes its credentials and tray with it.
  const clearSecretsOnMove = useCallback(() => setPrintTicket(clearPrintSecrets), []);
  const tellPrinterGone = useCallback((text: string) => setNoticeBanner(text, "warning"), [setNoticeBanner]);
  const {
    choices: printers,
    selectedId: selectedPrinterId,
    setSelectedId: setSelectedPrinterId,
    selected: selectedPrinter,
    labels: printerLabels,
    routeId: printRouteId,
    setRouteId: setPrintRouteId,
  } = useDeviceChoice(catalogue, advancedMode, "printer", tellPrinterGone, clearSecretsOnMove);
  const printCaps = useMemo(() => effectivePrintCaps(selectedPrinter, printRouteId), [selectedPrinter, printRouteId]);
  const autoPrintCaps = useMemo(() => effectivePrintCaps(selectedPrinter, "auto"), [selectedPrinter]);

  const selectPrinter = useCallback((id: string) => {
    setSelectedPrinterId(id);
    setPrintRouteId("auto");
    setPrintTicket((t) => ({ ...t, username: null, password: null, job_password: null, media_source: null }));
  }, [setSelectedPrinterId, setPrintRouteId]);

  // Advanced mode off: credentials and tray go back.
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
  useEffect(() => {
    const filePath = printTicket.file_path;
    if (filePath === "") {
      inspectionBanner.cleared();
      setInspection(null);
      setInspecting(false);
      return;
    }
    setInspection(null);
    setInspecting(true);
    // A later inspection, or the shell leaving, ends this one.
    const request = new AbortController();
    const dropInspectingNotice = () => setNoticeBanner((n) => (n !== null && n.includes(INSPECTING_NOTICE) ? null : n));
    const deviceId = selectedPrinterId === "" ? null : selectedPrinterId;
    whileLive(request.signal, api.inspectPrintFile({ filePath, deviceId, routeId: inspectionRoute }))
      .then(
        (result) => {
          setInspection(result);
          setInspecting(false);
          inspectionBanner.passed();
          dropInspectingNotice();
        },
        (e: unknown) => {
          setInspection(null);
          setInspecting(false);
          dropInspectingNotice();
          inspectionBanner.failed(errorText(e));
        },
      );
    return () => request.abort();
    // formatsKey and fileChoiceCount are inputs of the inspection too
  }, [api, printTicket.file_path, selectedPrinterId, inspectionRoute, formatsKey, fileChoiceCount, inspectionBanner, setNoticeBanner]);

  const canPrint =
    !!selectedPrinter && printTicket.file_path !== "" && !inspecting && !!inspection && inspection.printable && !busy;

  /** A file chosen or dropped: inspected anew even when it is the same path. */
  const takeFile = useCallback(
    (path: string) => {
      showError(null);
      setPrintTicket((t) => ({ ...t, file_path: path }));
      setFileChoiceCount((n) => n + 1);
    },
    [showError],
  );

  const chooseFile = useCallback(
    () =>
      guarded(
        { kind: "dialog" },
        "none",
        () => undefined,
        async (signal) => {
          const path = await whileLive(signal, api.openDialog({
            title: "Choose a file to print",
            directory: false,
            multiple: false,
            filters: [
              { name: "Printable Documents & Images", extensions: ["pdf", "jpg", "jpeg", "png", "gif", "bmp", "webp", "tif", "tiff", "txt"] },
            ],
          }));
          if (path) takeFile(path);
        },
      ),
    [api, guarded, takeFile],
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
        async (signal) => {
          try {
            const receipt = await whileLive(signal, api.runPrintJob({ deviceId, routeId, ticket }));
            if (!receipt) return;
            printReceiptId.current = receipt.id;
            setPrintReceipt(receipt);
            setPrintAttempts(receipt.attempts);
            setReceipts((list) => prependReceipt(list, receipt));
          } finally {
            setPrintTicket((t) => ({ ...t, password: null, job_password: null }));
          }
        },
      );
    },
    [api, autoPrintCaps, copiesText, guarded, printCaps, printRouteId, printTicket, selectedPrinter, setLastJobKind, setReceipts],
  );


  const cancelJob = useCallback(
    (receiptId: string, adapter: string, routeUri: string, jobId: string) =>
      guarded(
        { kind: "canceling", jobId },
        "banners",
        () => undefined,
        async (signal) => {
          await whileLive(signal, api.cancelJob({ adapter, routeUri, jobId }));
          setNoticeBanner(`Sent cancel request for job #${jobId}.`);
          setPrintReceipt((r) => (r && r.id === receiptId ? markCanceled(r, jobId) : r));
          if (printReceiptId.current === receiptId)
            setPrintAttempts((list) => list.map((a) => (a.job_id === jobId ? { ...a, status: "canceled" } : a)));
          setReceipts((list) => list.map((r) => (r.id === receiptId ? markCanceled(r, jobId) : r)));
        },
      ),
    [api, guarded, setNoticeBanner, setReceipts],
  );

  // The print slice; `takeFile` and the setters are stable.
  return useMemo(
    () => ({
      printers, printerLabels, selectedPrinterId, selectedPrinter, printRouteId, setPrintRouteId, selectPrinter, printCaps,
      autoPrintCaps, printTicket, setPrintTicket, copiesText, onCopiesChange, onCopiesBlur, inspection, inspecting, canPrint,
      takeFile, chooseFile, print, printAttempts, setPrintAttempts, printReceipt, cancelJob,
    }),
    [
      printers, printerLabels, selectedPrinterId, selectedPrinter, printRouteId, setPrintRouteId, selectPrinter, printCaps,
      autoPrintCaps, printTicket, copiesText, onCopiesChange, onCopiesBlur, inspection, inspecting, canPrint, takeFile,
      chooseFile, print, printAttempts, printReceipt, cancelJob,
    ],
  );
}
