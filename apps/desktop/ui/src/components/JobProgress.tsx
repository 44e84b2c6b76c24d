// The route attempts of the running or last job, its receipt, and the receipt history.
import { Ban, Circle, CircleCheck, CircleX, FileText, FolderOpen, LoaderCircle, Search, SkipForward, TriangleAlert } from "lucide-react";
import { baseName } from "../logic/print";
import { cancelRouteUri, cancelTarget, filterReceipts, statusInfo, transferredKb } from "../logic/receipts";
import type { StatusIcon, StatusTone } from "../logic/receipts";
import type { AttemptRecord, JobReceipt } from "../types";
import { Card, inputClass, plainButton, primaryButton } from "./ui";

const TONE_COLOR: Record<StatusTone, string> = {
  info: "var(--info-ink)",
  success: "var(--success-ink)",
  warning: "var(--warning-ink)",
  error: "var(--error-ink)",
  secondary: "var(--text-secondary)",
};

function StatusGlyph({ icon, tone }: { icon: StatusIcon; tone: StatusTone }) {
  const props = { "aria-hidden": true, className: `h-4 w-4 shrink-0 ${icon === "loader" ? "animate-spin" : ""}`, style: { color: TONE_COLOR[tone] } };
  switch (icon) {
    case "loader":
      return <LoaderCircle {...props} />;
    case "check":
      return <CircleCheck {...props} />;
    case "alert":
      return <TriangleAlert {...props} />;
    case "skip":
      return <SkipForward {...props} />;
    case "x":
      return <CircleX {...props} />;
    default:
      return <Circle {...props} />;
  }
}

export interface JobProgressPanelProps {
  attempts: AttemptRecord[];
  receipt: JobReceipt | null;
  running: boolean;
  busy?: boolean;
  advanced: boolean;
  isMobile?: boolean;
  cancelingJobId?: string | null;
  onCancelJob?: (receiptId: string, adapter: string, routeUri: string, jobId: string) => void;
  onOpenOutput: (path: string, reveal: boolean) => void;
}

export function JobProgressPanel({ attempts, receipt, running, busy = false, advanced, isMobile = false, cancelingJobId, onCancelJob, onOpenOutput }: JobProgressPanelProps) {
  if (attempts.length === 0 && !receipt) return null;
  const target = cancelTarget(receipt);
  const jobId = target?.job_id ?? null;
  const showCancel = !!receipt && !!target && !!jobId && !!onCancelJob && !running;
  const canceling = jobId !== null && cancelingJobId === jobId;
  const heading = running ? "Trying every safe path…" : receipt ? "Latest Result" : "Connection Progress";
  const outcome = receipt ? statusInfo(receipt.outcome) : null;
  return (
    <Card className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex min-w-0 items-center gap-2">
          {running && <LoaderCircle aria-hidden className="h-4 w-4 animate-spin" />}
          <h3 className="tolv-display text-base font-semibold" aria-live="polite">{heading}</h3>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          {showCancel && receipt && target && jobId && (
            <button
              type="button"
              className="tolv-badge-error inline-flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-sm font-semibold disabled:cursor-not-allowed disabled:opacity-50"
              disabled={busy || canceling}
              onClick={() => onCancelJob?.(receipt.id, target.adapter, cancelRouteUri(receipt, target), jobId)}
            >
              {canceling ? <LoaderCircle aria-hidden className="h-4 w-4 animate-spin" /> : <Ban aria-hidden className="h-4 w-4" />}
              <span className="truncate">{canceling ? "Canceling…" : `Cancel Job #${jobId}`}</span>
            </button>
          )}
          {receipt?.support_ref && (
            <span className="qv-muted rounded-md px-2 py-0.5 font-mono text-[11px]">Ref: {receipt.support_ref}</span>
          )}
        </div>
      </div>
      {receipt && !running && outcome && (
        <div className="qv-muted flex flex-col gap-2 rounded-xl p-3">
          <div className="flex flex-wrap items-center gap-2 text-sm font-semibold">
            <span style={{ color: TONE_COLOR[outcome.tone] }}>{outcome.label}</span>
            {receipt.page_count !== null && receipt.page_count !== undefined && (
              <span className="qv-secondary font-normal">{receipt.page_count} page(s)</span>
            )}
          </div>
          <p className="text-sm break-words" dir="auto">{receipt.summary}</p>
          {receipt.output_paths.map((path, i) => (
            <div key={`${i}-${path}`} className="flex flex-wrap gap-2">
              <button type="button" className={`${primaryButton} min-w-0 max-w-full`} onClick={() => onOpenOutput(path, false)}>
                <FileText aria-hidden className="h-4 w-4 shrink-0" />
                <span className="truncate" dir="auto">Open {baseName(path)}</span>
              </button>
              {!isMobile && (
                <button type="button" className={plainButton} onClick={() => onOpenOutput(path, true)}>
                  <FolderOpen aria-hidden className="h-4 w-4" />
                  Reveal in Folder
                </button>
              )}
            </div>
          ))}
        </div>
      )}
      {attempts.length > 0 && (
        <ol className="flex flex-col gap-2">
          {attempts.map((a, i) => {
            const s = statusInfo(a.status);
            const kb = transferredKb(a.bytes_transferred);
            return (
              <li key={`${i}-${a.route_id}`} className="rounded-xl border qv-border p-3">
                <div className="flex min-w-0 items-start gap-2">
                  <StatusGlyph icon={s.icon} tone={s.tone} />
                  <span className="min-w-0 flex-1 text-sm font-semibold break-words" dir="auto">{a.route_label}</span>
                  <span className="shrink-0 text-xs font-semibold" style={{ color: TONE_COLOR[s.tone] }}>{s.label}</span>
                </div>
                {a.detail && <p className="mt-1 text-xs break-words qv-secondary" dir="auto">{a.detail}</p>}
                {advanced && (
                  <p className="mt-1 font-mono text-[11px] break-all qv-secondary">
                    {a.route_id}
                    {a.job_id ? ` · job #${a.job_id}` : ""}
                    {kb !== null ? ` · ${kb} KB` : ""}
                  </p>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </Card>
  );
}

function OutcomeIcon({ outcome }: { outcome: string }) {
  if (outcome === "sent_to_printer" || outcome === "saved")
    return <CircleCheck aria-hidden className="h-4 w-4 shrink-0" style={{ color: "var(--success-ink)" }} />;
  if (outcome === "partial_saved" || outcome === "needs_review")
    return <TriangleAlert aria-hidden className="h-4 w-4 shrink-0" style={{ color: "var(--warning-ink)" }} />;
  return <CircleX aria-hidden className="h-4 w-4 shrink-0" style={{ color: "var(--error-ink)" }} />;
}

export function ReceiptHistory({ receipts, filter, onFilterChange }: { receipts: JobReceipt[]; filter: string; onFilterChange: (f: string) => void }) {
  if (receipts.length === 0) return null;
  const matching = filterReceipts(receipts, filter);
  const shown = matching.slice(0, 15);
  return (
    <Card className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h3 className="tolv-display text-lg font-semibold">Recent Job Receipts</h3>
        <div className="relative w-full min-w-0 sm:w-64">
          <Search aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 h-4 w-4 -translate-y-1/2 qv-secondary" />
          <input
            type="search"
            aria-label="Filter recent job receipts"
            placeholder="Filter receipts…"
            className={`${inputClass} pl-8!`}
            value={filter}
            onChange={(e) => onFilterChange(e.target.value)}
          />
        </div>
      </div>
      {matching.length === 0 ? (
        <div className="qv-muted flex flex-col items-start gap-2 rounded-xl p-3 text-sm">
          <span className="break-words" dir="auto">No receipts match “{filter.trim()}”.</span>
          <button type="button" className={plainButton} onClick={() => onFilterChange("")}>Clear filter</button>
        </div>
      ) : (
        <ul className="flex flex-col gap-2">
          {shown.map((r, i) => (
            <li key={`${i}-${r.id}`} className="flex min-w-0 items-center justify-between gap-3 rounded-xl border qv-border p-3">
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm">
                  {r.kind === "printer" ? "Print" : "Scan"} — <strong dir="auto">{r.device_name}</strong>
                </div>
                <div className="truncate text-xs qv-secondary" dir="auto">{r.summary}</div>
              </div>
              <span className="flex shrink-0 items-center gap-1.5 text-xs font-semibold">
                <OutcomeIcon outcome={r.outcome} />
                {r.outcome.replaceAll("_", " ")}
              </span>
            </li>
          ))}
        </ul>
      )}
      {matching.length > 15 && (
        <p className="text-right text-xs qv-secondary">Showing 15 of {matching.length} matching receipts</p>
      )}
    </Card>
  );
}
