// Dode Voruri: the captured pages, their edits and the batch save.
import { ArrowLeft, ArrowRight, Eraser, Plus, RotateCw, Save, Sparkles, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { StudioPageView } from "../types";
import { Card, Spinner, plainButton, primaryButton } from "./ui";

export interface ScanStudioPanelProps {
  pages: StudioPageView[];
  busy: boolean;
  saving?: boolean;
  canAppend?: boolean;
  ocrEnabled: boolean;
  compressPdf?: boolean;
  format: string;
  onAppendPage: () => void;
  onRotatePage: (id: string, degrees: number) => void;
  onMovePage: (id: string, delta: number) => void;
  onDeletePage: (id: string) => void;
  onDeleteBlanks: () => void;
  onClearAll: () => void;
  onSaveBatch: () => void;
}

export function saveDescription(format: string, compress: boolean, ocr: boolean): string {
  if (format === "pdf") {
    if (compress && ocr) return "Will save as a compact Searchable PDF (Vision OCR + built-in 144 DPI Tolv optimizer).";
    if (compress) return "Will save as a compact multi-page PDF (built-in 144 DPI Tolv optimizer, keeps smaller).";
    if (ocr) return "Will save as a lossless Searchable PDF with on-device Vision OCR.";
    return "Will stitch pages losslessly into a single multi-page PDF.";
  }
  if (format === "tiff") return "Will save each page as an individual TIFF.";
  return "Will save each page as an individual JPEG.";
}

const plural = (n: number, word: string) => `${word}${n === 1 ? "" : "s"}`;

export function ScanStudioPanel(p: ScanStudioPanelProps) {
  const { pages, busy, saving = false, canAppend = true, compressPdf = false } = p;
  const [confirming, setConfirming] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const discardRef = useRef<HTMLButtonElement>(null);
  const refocusDiscard = useRef(false);
  const n = pages.length;

  // A change of the page count or any action starting closes an open confirmation.
  useEffect(() => setConfirming(false), [n]);
  useEffect(() => {
    if (busy) setConfirming(false);
  }, [busy]);
  useEffect(() => {
    if (confirming) cancelRef.current?.focus();
    else if (refocusDiscard.current) {
      refocusDiscard.current = false;
      discardRef.current?.focus();
    }
  }, [confirming]);

  if (n === 0) return null;
  const blanks = pages.filter((x) => x.likely_blank).length;
  const leaveConfirming = () => {
    refocusDiscard.current = !busy;
    setConfirming(false);
  };

  return (
    <Card className="flex flex-col gap-4">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0 flex-1 basis-64">
          <h3 className="tolv-display flex items-center gap-2 text-lg font-semibold">
            <Sparkles aria-hidden className="h-5 w-5 shrink-0" />
            Dode Voruri — {n} {plural(n, "Page")} Ready
          </h3>
          <p className="mt-1 text-xs qv-secondary">Rotate, reorder, remove blank sheets, or scan additional flatbed pages before saving.</p>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          {blanks > 0 && (
            <button type="button" className="tolv-badge-warning inline-flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-sm font-semibold disabled:opacity-50" disabled={busy} onClick={p.onDeleteBlanks}>
              <Eraser aria-hidden className="h-4 w-4" />
              Remove {blanks} {plural(blanks, "Blank")}
            </button>
          )}
          <button type="button" className={plainButton} disabled={busy || !canAppend} onClick={p.onAppendPage}>
            <Plus aria-hidden className="h-4 w-4" />
            Add Another Page
          </button>
          {confirming ? (
            <span
              className="inline-flex gap-2"
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.preventDefault();
                  leaveConfirming();
                }
              }}
            >
              <button
                type="button"
                className="tolv-badge-error inline-flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-sm font-semibold disabled:opacity-50"
                disabled={busy}
                onClick={() => {
                  refocusDiscard.current = false;
                  setConfirming(false);
                  p.onClearAll();
                }}
              >
                <Trash2 aria-hidden className="h-4 w-4" />
                Confirm Discard
              </button>
              <button ref={cancelRef} type="button" className={plainButton} disabled={busy} onClick={leaveConfirming}>
                Cancel
              </button>
            </span>
          ) : (
            <button ref={discardRef} type="button" className={plainButton} disabled={busy} onClick={() => setConfirming(true)}>
              <Trash2 aria-hidden className="h-4 w-4" />
              Discard
            </button>
          )}
        </div>
      </div>
      <ol className="grid grid-cols-1 gap-3 sm:grid-cols-2 md:grid-cols-3 lg:grid-cols-4">
        {pages.map((page, i) => (
          <li key={page.id || i} className="qv-muted flex min-w-0 flex-col gap-2 rounded-xl p-2">
            <div className="relative flex aspect-[3/4] items-center justify-center overflow-hidden rounded-lg bg-[var(--surface-card)]">
              {page.thumbnail_data_url ? (
                <img src={page.thumbnail_data_url} alt={`Scanned page ${page.page_number}`} className="h-full w-full object-contain" />
              ) : (
                <span className="text-sm qv-secondary">Page {page.page_number}</span>
              )}
              <span className="absolute top-1.5 left-1.5 rounded-md bg-[#0c1524] px-1.5 py-0.5 text-[11px] font-bold text-white">#{page.page_number}</span>
              {page.likely_blank && (
                <span className="absolute right-1.5 bottom-1.5 rounded-md bg-[#f5b700] px-1.5 py-0.5 text-[11px] font-bold text-[#0c1524]">Likely Blank</span>
              )}
            </div>
            <p className="truncate text-xs qv-secondary">
              {page.width_px > 0 && page.height_px > 0 ? `${page.width_px}×${page.height_px} · ` : ""}
              {Math.max(1, Math.round(page.size_bytes / 1024))} KB
            </p>
            <div className="flex items-center gap-1">
              <button type="button" className={plainButton} title="Move left" aria-label={`Move page ${page.page_number} left`} disabled={busy || i === 0} onClick={() => p.onMovePage(page.id, -1)}>
                <ArrowLeft aria-hidden className="h-4 w-4" />
              </button>
              <button type="button" className={plainButton} title="Move right" aria-label={`Move page ${page.page_number} right`} disabled={busy || i === n - 1} onClick={() => p.onMovePage(page.id, 1)}>
                <ArrowRight aria-hidden className="h-4 w-4" />
              </button>
              <button type="button" className={plainButton} title="Rotate 90° clockwise" aria-label={`Rotate page ${page.page_number} 90 degrees clockwise`} disabled={busy} onClick={() => p.onRotatePage(page.id, 90)}>
                <RotateCw aria-hidden className="h-4 w-4" />
              </button>
              <button type="button" className={`${plainButton} ml-auto text-[var(--error-ink)]`} title="Delete page" aria-label={`Delete page ${page.page_number}`} disabled={busy} onClick={() => p.onDeletePage(page.id)}>
                <Trash2 aria-hidden className="h-4 w-4" />
              </button>
            </div>
          </li>
        ))}
      </ol>
      <div className="flex flex-wrap items-center justify-between gap-3 border-t qv-border pt-3">
        <p className="min-w-0 flex-1 basis-64 text-xs qv-secondary">{saveDescription(p.format, compressPdf, p.ocrEnabled)}</p>
        <button type="button" className={primaryButton} disabled={busy} onClick={p.onSaveBatch}>
          {saving ? <Spinner /> : <Save aria-hidden className="h-4 w-4" />}
          Save {n} {plural(n, "Page")}
        </button>
      </div>
    </Card>
  );
}
