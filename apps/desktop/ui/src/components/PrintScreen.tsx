// The Print view: printer and route, file, delivery, options, and the job.
import { FileText, FileUp, Lock, Printer } from "lucide-react";
import { colorOptions, copiesBounds, deliveryChip, formatFileSize, mediaOptions, sidesOptions } from "../logic/print";
import { useSlice } from "../shell/ShellContext";
import type { DocumentInspection } from "../types";
import { JobProgressPanel } from "./JobProgress";
import { ProtocolMatrix } from "./ProtocolMatrix";
import { Card, Chip, SelectField, Spinner, inkButton, inputClass, primaryButton } from "./ui";

export function PrinterOptions({ id, emptyText }: { id: string; emptyText: string }) {
  const { printers, printerLabels } = useSlice("print");
  return printers.length === 0 ? (
    <option value="">{emptyText}</option>
  ) : (
    <>
      {printers.map((p) => (
        <option key={`${id}-${p.id}`} value={p.id}>{printerLabels.get(p.id) ?? p.display_name}</option>
      ))}
    </>
  );
}

function InspectionCard({ inspection }: { inspection: DocumentInspection }) {
  const chip = deliveryChip(inspection.delivery_strategy);
  let line = `${inspection.kind_label} · ${formatFileSize(inspection.size_bytes)}`;
  if (inspection.page_count) line += ` · ${inspection.page_count} page(s)`;
  if (inspection.width_px && inspection.height_px) line += ` · ${inspection.width_px}×${inspection.height_px}px`;
  return (
    <div className="qv-muted flex min-w-0 items-start gap-3 rounded-xl p-3">
      {inspection.preview_data_url ? (
        <img src={inspection.preview_data_url} alt="Document preview" className="h-16 w-16 shrink-0 rounded-lg object-contain" />
      ) : (
        <FileText aria-hidden className="h-10 w-10 shrink-0 qv-secondary" />
      )}
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="min-w-0 truncate text-sm font-semibold" dir="auto">{inspection.file_name}</span>
          <Chip tone={chip.tone}>{chip.text}</Chip>
        </div>
        <p className="text-xs qv-secondary">{line}</p>
        <p className={`text-xs break-words ${inspection.printable ? "qv-secondary" : "font-medium text-[var(--error-ink)]"}`} dir="auto">
          {inspection.strategy_summary}
        </p>
      </div>
    </div>
  );
}

export function PrintScreen() {
  const { busy, runningJob, cancelingJobId } = useSlice("activity");
  const { advancedMode, isMobile } = useSlice("view");
  const { openOutput } = useSlice("records");
  const p = useSlice("print");
  const t = p.printTicket;
  const caps = p.printCaps;
  const routes = p.selectedPrinter?.routes.filter((r) => r.kind === "printer" && r.execution_ready) ?? [];
  const setField = (patch: Partial<typeof t>) => p.setPrintTicket((x) => ({ ...x, ...patch }));
  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col gap-4">
        <div>
          <h2 className="tolv-display text-xl font-semibold">Print Document</h2>
          <p className="mt-1 text-xs qv-secondary">
            Direct IPP/IPPS, automatic PDF→Apple URF/PWG rasterization, Raw 9100/PJL, LPD, and OS queues.
          </p>
        </div>
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          <SelectField id="print-device" label="Printer" value={p.selectedPrinterId} disabled={busy} onChange={(e) => p.selectPrinter(e.target.value)}>
            <PrinterOptions id="print" emptyText="No online printer found" />
          </SelectField>
          <SelectField
            id="print-route"
            label="Connection Path"
            value={p.printRouteId}
            disabled={busy || !p.selectedPrinter}
            onChange={(e) => p.setPrintRouteId(e.target.value)}
          >
            <option value="auto">Auto — Try Best Safe Path First</option>
            {routes.map((r, i) => (
              <option key={`${i}-${r.id}`} value={r.id}>
                {r.adapter.toUpperCase()} · {advancedMode ? r.uri : r.source_label}
              </option>
            ))}
          </SelectField>
        </div>
        <div className="flex min-w-0 flex-col gap-1">
          <span className="text-xs font-semibold qv-secondary">File (Choose or drag &amp; drop anywhere)</span>
          <div className="flex min-w-0 flex-col gap-2 xs:flex-row">
            <button type="button" className={`${inkButton} shrink-0`} disabled={busy} onClick={() => void p.chooseFile()}>
              <FileUp aria-hidden className="h-4 w-4" />
              Choose File…
            </button>
            <div className="qv-muted min-w-0 flex-1 rounded-lg px-3 py-2 font-mono text-xs leading-6 break-all" title={t.file_path || undefined} dir="auto">
              {t.file_path || "No file selected"}
            </div>
          </div>
        </div>
        {p.inspection && <InspectionCard inspection={p.inspection} />}
        <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
          <div className="flex min-w-0 flex-col gap-1">
            <label htmlFor="copies" className="text-xs font-semibold qv-secondary">Copies</label>
            <input
              id="copies"
              type="number"
              inputMode="numeric"
              className={inputClass}
              min={copiesBounds(caps).min}
              max={copiesBounds(caps).max}
              value={p.copiesText}
              disabled={busy}
              onChange={(e) => p.onCopiesChange(e.target.value)}
              onBlur={p.onCopiesBlur}
            />
          </div>
          <SelectField id="sides" wrapText label="Sides" value={t.sides} disabled={busy} onChange={(e) => setField({ sides: e.target.value })}>
            {sidesOptions(caps, t.sides).map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
          </SelectField>
          <SelectField id="media" wrapText label="Paper Size" value={t.media} disabled={busy} onChange={(e) => setField({ media: e.target.value })}>
            {mediaOptions(caps, t.media).map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
          </SelectField>
          <SelectField id="color" wrapText label="Color" value={t.color_mode} disabled={busy} onChange={(e) => setField({ color_mode: e.target.value })}>
            {colorOptions(caps, t.color_mode).map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
          </SelectField>
        </div>
        {advancedMode && caps && (
          <div className="qv-muted flex flex-col gap-2 rounded-xl p-3 text-sm">
            <strong>Advertised Printer Capabilities (IPP)</strong>
            <p className="text-xs break-words qv-secondary">
              Formats: {caps.document_formats_supported.length > 0 ? caps.document_formats_supported.join(", ") : "Unknown"}
            </p>
            {caps.media_sources_supported.length > 0 && (
              <div className="flex flex-wrap items-center gap-2">
                <label htmlFor="tray" className="text-xs font-semibold">Paper Tray:</label>
                <select
                  id="tray"
                  className={`${inputClass} w-auto`}
                  value={t.media_source ?? ""}
                  disabled={busy}
                  onChange={(e) => setField({ media_source: e.target.value === "" ? null : e.target.value })}
                >
                  <option value="">Use device default</option>
                  {caps.media_sources_supported.map((m) => <option key={m} value={m}>{m}</option>)}
                </select>
              </div>
            )}
          </div>
        )}
        {advancedMode && (
          <div className="qv-muted flex flex-col gap-2 rounded-xl p-3">
            <p className="flex flex-wrap items-center gap-2 text-sm font-semibold">
              <Lock aria-hidden className="h-4 w-4" />
              Optional IPP Authentication &amp; Secure Print PIN
              <span className="font-normal qv-secondary">(memory-only, never saved)</span>
            </p>
            <div className="grid grid-cols-1 gap-2 sm:grid-cols-3">
              <input type="text" autoComplete="off" aria-label="IPP Username" placeholder="IPP Username (if 401)" className={inputClass}
                value={t.username ?? ""} disabled={busy} onChange={(e) => setField({ username: e.target.value || null })} />
              <input type="password" autoComplete="off" aria-label="IPP Password" placeholder="IPP Password" className={inputClass}
                value={t.password ?? ""} disabled={busy} onChange={(e) => setField({ password: e.target.value || null })} />
              <input type="password" autoComplete="off" aria-label="Secure Print PIN" placeholder="Secure Print PIN (job-password)" className={inputClass}
                value={t.job_password ?? ""} disabled={busy} onChange={(e) => setField({ job_password: e.target.value || null })} />
            </div>
          </div>
        )}
        <button type="button" className={`${primaryButton} w-full sm:w-auto sm:self-start`} disabled={!p.canPrint} onClick={() => void p.print(false)}>
          {runningJob === "print" ? <Spinner /> : p.inspecting ? <Spinner /> : <Printer aria-hidden className="h-4 w-4" />}
          {runningJob === "print" ? "Sending to printer…" : p.inspecting ? "Inspecting file…" : "Print Document"}
        </button>
      </Card>
      <JobProgressPanel
        attempts={p.printAttempts}
        receipt={p.printReceipt}
        running={runningJob === "print"}
        busy={busy}
        advanced={advancedMode}
        isMobile={isMobile}
        cancelingJobId={cancelingJobId}
        onCancelJob={(...a) => void p.cancelJob(...a)}
        onOpenOutput={(path, reveal) => void openOutput(path, reveal)}
      />
      <ProtocolMatrix scope="print" selectedPrinter={p.selectedPrinter} selectedRouteId={p.printRouteId} onSelectRoute={p.setPrintRouteId} />
    </div>
  );
}
