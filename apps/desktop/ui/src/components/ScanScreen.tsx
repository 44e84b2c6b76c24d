// The Scan view: scanner and route, scan settings, save folder, and scan or capture.
import { FolderOpen, Layers, ScanLine } from "lucide-react";
import { COLOR_OPTIONS, COMPAT_OPTIONS, FORMAT_OPTIONS, PAGE_SIZE_OPTIONS, resolutionList, sourceOptions } from "../logic/scan";
import { useSlice } from "../shell/ShellContext";
import { JobProgressPanel } from "./JobProgress";
import { ProtocolMatrix } from "./ProtocolMatrix";
import { ScanStudioPanel } from "./ScanStudio";
import { Card, SelectField, Spinner, inkButton, inputClass, plainButton, primaryButton } from "./ui";

export const DEFAULT_SCAN_FOLDER_TEXT = "Documents/Tolv Ubo QX Halvedorn";

export function ScannerOptions({ emptyText }: { emptyText: string }) {
  const { scanners, scannerLabels } = useSlice("scan");
  return scanners.length === 0 ? (
    <option value="">{emptyText}</option>
  ) : (
    <>
      {scanners.map((d) => (
        <option key={d.id} value={d.id}>{scannerLabels.get(d.id) ?? d.display_name}</option>
      ))}
    </>
  );
}

export function ScanScreen() {
  const { busy, runningJob } = useSlice("activity");
  const { advancedMode, appleBridgeAvailable, isMobile } = useSlice("view");
  const { openOutput } = useSlice("records");
  const s = useSlice("scan");
  const t = s.scanTicket;
  const routes = s.selectedScanner?.routes.filter((r) => r.kind === "scanner" && r.execution_ready) ?? [];
  const setField = (patch: Partial<typeof t>) => s.setScanTicket((x) => ({ ...x, ...patch }));
  const isPdf = t.format === "pdf";
  const canScan = !!s.selectedScanner && !busy;
  const hasPages = s.studioPages.length > 0;
  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col gap-4">
        <div>
          <h2 className="tolv-display text-xl font-semibold">Scan Document</h2>
          <p className="mt-1 text-xs qv-secondary">
            AirScan JPEG-to-PDF, Mopria PDF, Apple ImageCaptureCore, SANE, on-device Vision OCR, and interactive Dode Voruri.
          </p>
        </div>
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          <SelectField id="scan-device" label="Scanner" value={s.selectedScannerId} disabled={busy} onChange={(e) => s.selectScanner(e.target.value)}>
            <ScannerOptions emptyText="No online scanner found" />
          </SelectField>
          <SelectField id="scan-route" label="Scan Path" value={s.scanRouteId} disabled={busy || !s.selectedScanner} onChange={(e) => s.setScanRouteId(e.target.value)}>
            <option value="auto">Auto — AirScan First, Safe Fallback</option>
            {routes.map((r, i) => (
              <option key={`${i}-${r.id}`} value={r.id}>
                {r.adapter.toUpperCase()} · {advancedMode ? r.uri : r.source_label}
              </option>
            ))}
          </SelectField>
        </div>
        <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
          <SelectField id="scan-source" wrapText label="Source" value={t.source} disabled={busy} onChange={(e) => setField({ source: e.target.value })}>
            {sourceOptions(s.scanCaps).map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
          </SelectField>
          <SelectField id="scan-dpi" wrapText label="Resolution" value={String(t.resolution)} disabled={busy} onChange={(e) => setField({ resolution: Number(e.target.value) })}>
            {resolutionList(s.scanCaps).map((r) => <option key={r} value={String(r)}>{r} DPI</option>)}
          </SelectField>
          <SelectField id="scan-format" wrapText label="Format" value={t.format} disabled={busy} onChange={(e) => setField({ format: e.target.value })}>
            {FORMAT_OPTIONS.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
          </SelectField>
          <SelectField id="scan-color" wrapText label="Color Mode" value={t.color_mode} disabled={busy} onChange={(e) => setField({ color_mode: e.target.value })}>
            {COLOR_OPTIONS.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
          </SelectField>
        </div>
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          <div className="flex min-w-0 flex-col gap-1">
            <label htmlFor="scan-filename" className="text-xs font-semibold qv-secondary">Output File Name</label>
            <input id="scan-filename" type="text" className={inputClass} value={t.file_name} disabled={busy} onChange={(e) => setField({ file_name: e.target.value })} />
          </div>
          <div className="flex min-w-0 flex-col gap-1">
            <span className="text-xs font-semibold qv-secondary">Save Folder</span>
            <div className="flex min-w-0 gap-2">
              <div className="qv-muted min-w-0 flex-1 rounded-lg px-3 py-2 font-mono text-xs leading-6 break-all" title={t.output_dir || undefined} dir="auto">
                {t.output_dir || (isMobile ? "App Scans Folder" : DEFAULT_SCAN_FOLDER_TEXT)}
              </div>
              {!isMobile && (
                <button type="button" className={`${plainButton} shrink-0`} aria-label="Choose scan save folder" disabled={busy} onClick={() => void s.chooseFolder()}>
                  <FolderOpen aria-hidden className="h-4 w-4" />
                  Folder
                </button>
              )}
            </div>
          </div>
        </div>
        <div className="flex flex-col gap-2 text-sm">
          {appleBridgeAvailable && (
            <label className={`flex items-center gap-2 ${isPdf ? "" : "opacity-50"}`}>
              <input type="checkbox" checked={isPdf && t.ocr_searchable_pdf} disabled={busy || !isPdf} onChange={(e) => setField({ ocr_searchable_pdf: e.target.checked })} />
              Searchable PDF (On-Device Vision OCR)
            </label>
          )}
          <label className={`flex items-center gap-2 ${isPdf ? "" : "opacity-50"}`}>
            <input
              type="checkbox"
              checked={isPdf && t.compress_pdf}
              disabled={busy || !isPdf}
              aria-describedby="compress-pdf-help"
              onChange={(e) => setField({ compress_pdf: e.target.checked })}
            />
            Compress PDF (Built-in Tolv optimizer — keeps smaller)
          </label>
          <p id="compress-pdf-help" className="text-xs qv-secondary">
            Built-in Tolv scan optimizer (144 DPI, keeps the unoptimised file if that is already smaller).
            {isMobile ? "" : " Optional external Ghostscript (AGPLv3) is used for raw firmware PDFs only if installed separately."}
          </p>
          {advancedMode && (
            <div className="flex flex-wrap items-center gap-3">
              <label htmlFor="compat-mode" className="text-xs font-semibold">eSCL Profile:</label>
              <select id="compat-mode" className={`${inputClass} w-auto`} value={t.compatibility_mode} disabled={busy} onChange={(e) => setField({ compatibility_mode: e.target.value })}>
                {COMPAT_OPTIONS.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
              </select>
              <label htmlFor="scan-page-size" className="text-xs font-semibold">Page Size:</label>
              <select id="scan-page-size" className={`${inputClass} w-auto`} value={t.page_size} disabled={busy} onChange={(e) => setField({ page_size: e.target.value })}>
                {PAGE_SIZE_OPTIONS.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
              </select>
            </div>
          )}
        </div>
        <div className="flex flex-col gap-2 sm:flex-row">
          <button type="button" className={primaryButton} disabled={!canScan} onClick={() => void s.scan(false)}>
            {runningJob === "scan" ? <Spinner /> : <ScanLine aria-hidden className="h-4 w-4" />}
            {runningJob === "scan" ? "Capturing & Saving…" : "Quick Scan & Save"}
          </button>
          <button type="button" className={inkButton} disabled={!canScan} onClick={() => void s.capture(hasPages)}>
            {runningJob === "studio" ? <Spinner /> : <Layers aria-hidden className="h-4 w-4" />}
            {hasPages ? "Append Page to Studio" : "Scan to Studio (Review & Edit)"}
          </button>
        </div>
      </Card>
      <ScanStudioPanel
        pages={s.studioPages}
        busy={busy}
        saving={runningJob === "studio_save"}
        canAppend={!!s.selectedScanner}
        ocrEnabled={isPdf && t.ocr_searchable_pdf && appleBridgeAvailable}
        compressPdf={isPdf && t.compress_pdf}
        format={t.format}
        onAppendPage={() => void s.capture(true)}
        onRotatePage={(id, d) => void s.rotatePage(id, d)}
        onMovePage={(id, d) => void s.movePage(id, d)}
        onDeletePage={(id) => void s.deletePage(id)}
        onDeleteBlanks={() => void s.deleteBlanks()}
        onClearAll={() => void s.clearStudio()}
        onSaveBatch={() => void s.saveBatch()}
      />
      <JobProgressPanel
        attempts={s.scanAttempts}
        receipt={s.scanReceipt}
        running={runningJob === "scan" || runningJob === "studio"}
        busy={busy}
        advanced={advancedMode}
        isMobile={isMobile}
        onOpenOutput={(p, r) => void openOutput(p, r)}
      />
      <ProtocolMatrix scope="scan" selectedScanner={s.selectedScanner} selectedRouteId={s.scanRouteId} onSelectRoute={s.setScanRouteId} />
    </div>
  );
}
