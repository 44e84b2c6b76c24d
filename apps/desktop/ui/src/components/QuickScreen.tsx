// The Quick view: one-click print and scan on automatic routes, the direct address check,
// the last job and the overview of every protocol.
import { FileUp, Printer, ScanLine, Wifi } from "lucide-react";
import { useEffect, useState } from "react";
import { baseName, deliveryChip, formatFileSize } from "../logic/print";
import { sourceOptions } from "../logic/scan";
import { useSlice } from "../shell/ShellContext";
import { TAGLINE } from "../brand";
import { JobProgressPanel } from "./JobProgress";
import { PrinterOptions } from "./PrintScreen";
import { ProtocolMatrix } from "./ProtocolMatrix";
import { DEFAULT_SCAN_FOLDER_TEXT, ScannerOptions } from "./ScanScreen";
import { SupplyLevels } from "./SupplyLevels";
import { Card, Chip, ReachabilityChip, SelectField, Spinner, inputClass, primaryButton } from "./ui";

function DirectTargetCheck() {
  const { manualTarget, setManualTarget, probe } = useSlice("discovery");
  const { busy } = useSlice("activity");
  return (
    <Card className="flex flex-col gap-3">
      <h3 className="tolv-display flex items-center gap-2 text-lg font-semibold">
        <Wifi aria-hidden className="h-5 w-5" />
        Direct IP or URI Check
      </h3>
      <div className="flex flex-col gap-2 sm:flex-row">
        <input
          type="text"
          className={`${inputClass} font-mono`}
          aria-label="Direct IP address or printer URI"
          placeholder="e.g. 192.168.0.22 or ipp://192.168.0.22:631/ipp/print"
          value={manualTarget}
          disabled={busy}
          onChange={(e) => setManualTarget(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void probe();
          }}
        />
        <button type="button" className={`${primaryButton} shrink-0`} disabled={busy || manualTarget.trim() === ""} onClick={() => void probe()}>
          Check Address
        </button>
      </div>
    </Card>
  );
}

// The panels below the two cards join one frame after the rest: the first paint of the view
// (and of the window, which opens on it) waits for the part a user sees first only.
function useAfterFirstFrame(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setReady(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return ready;
}

export function QuickScreen() {
  const { busy, runningJob, cancelingJobId } = useSlice("activity");
  const { advancedMode, appleBridgeAvailable, isMobile } = useSlice("view");
  const { devices } = useSlice("discovery");
  const p = useSlice("print");
  const s = useSlice("scan");
  const { lastJobKind, openOutput } = useSlice("records");
  const panels = useAfterFirstFrame();
  const insp = p.inspection;
  const chip = insp ? deliveryChip(insp.delivery_strategy) : null;
  const t = s.scanTicket;
  const ocrNote = t.format === "pdf" && t.ocr_searchable_pdf && appleBridgeAvailable ? " · Searchable OCR PDF" : "";
  const lastIsScan = lastJobKind === "scan";
  return (
    <div className="flex flex-col gap-4">
      <section className="tolv-hero flex flex-wrap items-center justify-between gap-4 rounded-2xl p-5 sm:p-6">
        <div className="min-w-0 flex-1 basis-72">
          <p className="flex items-center gap-2 text-[11px] font-bold tracking-[0.18em] uppercase text-white/80">
            <span aria-hidden className="h-1 w-6 rounded-full bg-[var(--mustard)]" />
            Tolv Ubo QX Halvedorn
          </p>
          <h2 className="tolv-display mt-2 text-2xl font-semibold sm:text-3xl">Print and scan, right here.</h2>
          <p className="mt-1 text-sm text-white/75">{TAGLINE}.</p>
        </div>
        <span className="hidden rounded-full border border-white/20 px-3 py-1 text-xs font-semibold text-white/85 sm:inline-flex">
          IPP/IPPS · AirPrint · AirScan · eSCL · Mopria · WSD · Raw
        </span>
      </section>
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <Card className="flex flex-col gap-3">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <h3 className="tolv-display flex items-center gap-2 text-lg font-semibold">
              <Printer aria-hidden className="h-5 w-5" />
              Quick Print
            </h3>
            {p.selectedPrinter && <ReachabilityChip value={p.selectedPrinter.reachability} />}
          </div>
          <SelectField id="quick-printer" label="Printer" value={p.selectedPrinterId} disabled={busy} onChange={(e) => p.selectPrinter(e.target.value)}>
            <PrinterOptions id="quick" emptyText="No online printer found yet" />
          </SelectField>
          <div className="flex min-w-0 flex-col gap-1">
            <span className="text-xs font-semibold qv-secondary">Document or Image (or drag &amp; drop anywhere)</span>
            <button
              type="button"
              className="flex min-h-11 w-full min-w-0 items-center justify-center gap-2 rounded-xl border-2 border-dashed qv-border px-3 py-2 text-sm font-medium hover:bg-[var(--surface-muted)] disabled:cursor-not-allowed disabled:opacity-50"
              disabled={busy}
              onClick={() => void p.chooseFile()}
            >
              <FileUp aria-hidden className="h-4 w-4 shrink-0" />
              <span className="min-w-0 truncate" dir="auto">{p.printTicket.file_path ? baseName(p.printTicket.file_path) : "Choose PDF, Photo, or Text…"}</span>
            </button>
          </div>
          {insp && chip && (
            <div className="flex flex-col gap-1">
              <div className="flex flex-wrap items-center justify-between gap-2 text-xs qv-secondary">
                <span className="min-w-0 break-words">
                  {insp.kind_label} · {formatFileSize(insp.size_bytes)}
                  {insp.page_count ? ` · ${insp.page_count} pg` : ""}
                </span>
                <Chip tone={chip.tone}>{chip.text}</Chip>
              </div>
              {!insp.printable && insp.strategy_summary && (
                <p className="text-xs break-words text-[var(--error-ink)]" dir="auto">{insp.strategy_summary}</p>
              )}
            </div>
          )}
          {p.selectedPrinter && <SupplyLevels supplies={p.selectedPrinter.supplies} alerts={p.selectedPrinter.alerts} />}
          <button type="button" className={`${primaryButton} mt-auto`} disabled={!p.canPrint} onClick={() => void p.print(true)}>
            {runningJob === "print" || p.inspecting ? <Spinner /> : <Printer aria-hidden className="h-4 w-4" />}
            {runningJob === "print" ? "Printing…" : p.inspecting ? "Inspecting file…" : "Print Now (Auto)"}
          </button>
        </Card>
        <Card className="flex flex-col gap-3">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <h3 className="tolv-display flex items-center gap-2 text-lg font-semibold">
              <ScanLine aria-hidden className="h-5 w-5" />
              Quick Scan
            </h3>
            {s.selectedScanner && <ReachabilityChip value={s.selectedScanner.reachability} />}
          </div>
          <SelectField id="quick-scanner" label="Scanner" value={s.selectedScannerId} disabled={busy} onChange={(e) => s.selectScanner(e.target.value)}>
            <ScannerOptions emptyText="No online scanner found yet" />
          </SelectField>
          <div className="grid grid-cols-1 gap-3 xs:grid-cols-2">
            <SelectField id="quick-source" label="Source" value={t.source} disabled={busy} onChange={(e) => s.setScanTicket((x) => ({ ...x, source: e.target.value }))}>
              {sourceOptions(s.autoScanCaps).map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
            </SelectField>
            <div className="flex min-w-0 flex-col gap-1">
              <label htmlFor="quick-name" className="text-xs font-semibold qv-secondary">File name</label>
              <input id="quick-name" type="text" className={inputClass} value={t.file_name} disabled={busy} onChange={(e) => s.setScanTicket((x) => ({ ...x, file_name: e.target.value }))} />
            </div>
          </div>
          <p className="min-w-0 text-xs break-words qv-secondary" title={t.output_dir || undefined}>
            Saves to: <span className="font-medium break-all text-[var(--text-primary)]" dir="auto">{t.output_dir || DEFAULT_SCAN_FOLDER_TEXT}</span>
            {ocrNote}
          </p>
          <button type="button" className={`${primaryButton} mt-auto`} disabled={!s.selectedScanner || busy} onClick={() => void s.scan(true)}>
            {runningJob === "scan" ? <Spinner /> : <ScanLine aria-hidden className="h-4 w-4" />}
            {runningJob === "scan" ? "Scanning…" : "Scan Now (Auto)"}
          </button>
        </Card>
      </div>
      {(advancedMode || devices.length === 0) && <DirectTargetCheck />}
      {panels && <JobProgressPanel
        attempts={lastIsScan ? s.scanAttempts : p.printAttempts}
        receipt={lastIsScan ? s.scanReceipt : p.printReceipt}
        running={runningJob !== null}
        busy={busy}
        advanced={advancedMode}
        isMobile={isMobile}
        cancelingJobId={cancelingJobId}
        onCancelJob={(...a) => void p.cancelJob(...a)}
        onOpenOutput={(p, r) => void openOutput(p, r)}
      />}
      {panels && <ProtocolMatrix scope="overview" selectedPrinter={p.selectedPrinter} selectedScanner={s.selectedScanner} />}
    </div>
  );
}
