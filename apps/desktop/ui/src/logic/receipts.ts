// Job receipts as the front end keeps them: the status table, the cancel target, the history
// filter and the in-place change of a cancelled receipt.
import type { AttemptRecord, JobReceipt } from "../types";

export type StatusTone = "info" | "success" | "warning" | "secondary" | "error";
export type StatusIcon = "loader" | "check" | "alert" | "skip" | "x" | "circle";

export function statusInfo(status: string): { label: string; tone: StatusTone; icon: StatusIcon } {
  switch (status) {
    case "trying":
      return { label: "Trying", tone: "info", icon: "loader" };
    case "sent_to_printer":
      return { label: "Sent to printer", tone: "success", icon: "check" };
    case "saved":
      return { label: "Saved", tone: "success", icon: "check" };
    case "partial_saved":
      return { label: "Partial — Review", tone: "warning", icon: "alert" };
    case "needs_review":
      return { label: "Needs review", tone: "warning", icon: "alert" };
    case "skipped":
      return { label: "Skipped", tone: "secondary", icon: "skip" };
    case "failed_before_effect":
      return { label: "Could not use", tone: "error", icon: "x" };
    case "canceled":
      return { label: "Canceled", tone: "secondary", icon: "x" };
    default:
      return { label: "Waiting", tone: "secondary", icon: "circle" };
  }
}

export const MAX_RECEIPTS = 40;

export function prependReceipt(list: JobReceipt[], receipt: JobReceipt): JobReceipt[] {
  return [receipt, ...list.slice(0, MAX_RECEIPTS - 1)];
}

export function cancelTarget(receipt: JobReceipt | null | undefined): AttemptRecord | null {
  if (!receipt || receipt.kind !== "printer" || receipt.outcome !== "sent_to_printer") return null;
  return (
    receipt.attempts.find(
      (a) => a.status === "sent_to_printer" && !!a.job_id && (a.adapter === "ipp" || a.adapter === "system_print"),
    ) ?? null
  );
}

export function cancelRouteUri(receipt: JobReceipt, target: AttemptRecord | null): string {
  const winner = receipt.metadata.winner_uri;
  if (typeof winner === "string") return winner;
  return target?.route_id ?? "";
}

export function markCanceled(receipt: JobReceipt, jobId: string): JobReceipt {
  return {
    ...receipt,
    outcome: "canceled",
    summary: `Canceled job #${jobId}.`,
    attempts: receipt.attempts.map((a) => (a.job_id === jobId ? { ...a, status: "canceled" } : a)),
  };
}

export function filterReceipts(receipts: JobReceipt[], filter: string): JobReceipt[] {
  const f = filter.trim().toLowerCase();
  if (f === "") return receipts;
  return receipts.filter(
    (r) => r.device_name.toLowerCase().includes(f) || r.summary.toLowerCase().includes(f) || r.outcome.toLowerCase().includes(f),
  );
}

/** Transferred bytes as whole KiB, halves up, at least 1; none for 0 or absent. */
export function transferredKb(bytes: number | null | undefined): number | null {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes === 0) return null;
  return Math.max(1, Math.round(bytes / 1024));
}
