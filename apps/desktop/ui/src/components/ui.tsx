// Small pieces every screen uses: chips, labelled lists, buttons with a spinner.
import { LoaderCircle } from "lucide-react";
import type { ReactNode, SelectHTMLAttributes } from "react";
import type { Tone } from "../logic/print";

export function toneClass(tone: Tone): string {
  switch (tone) {
    case "success":
      return "tolv-badge-success";
    case "warning":
      return "tolv-badge-warning";
    case "error":
      return "tolv-badge-error";
    case "info":
      return "tolv-badge-info";
    default:
      return "qv-muted qv-secondary";
  }
}

export function Chip({ tone, children, className = "" }: { tone: Tone; children: ReactNode; className?: string }) {
  return (
    <span className={`inline-flex max-w-full shrink-0 items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-semibold ${toneClass(tone)} ${className}`}>
      {children}
    </span>
  );
}

const REACHABILITY: Record<string, { text: string; dot: string; tone: Tone }> = {
  online_now: { text: "Available Now", dot: "#1FA971", tone: "success" },
  saved_not_reached: { text: "Saved on this device", dot: "#5B6678", tone: "muted" },
  connection_only: { text: "Raw port only", dot: "#D99E00", tone: "warning" },
  stale: { text: "Previous scan", dot: "#D99E00", tone: "warning" },
};

export function reachabilityChip(value: string): { text: string; dot: string; tone: Tone } {
  return REACHABILITY[value] ?? { text: "Unreachable", dot: "#E5484D", tone: "error" };
}

export function ReachabilityChip({ value }: { value: string }) {
  const c = reachabilityChip(value);
  return (
    <Chip tone={c.tone}>
      <span aria-hidden className="h-1.5 w-1.5 rounded-full" style={{ background: c.dot }} />
      {c.text}
    </Chip>
  );
}

export function Spinner({ className = "h-4 w-4" }: { className?: string }) {
  return <LoaderCircle aria-hidden className={`${className} animate-spin`} />;
}

export const inputClass =
  "min-h-10 w-full min-w-0 rounded-lg border qv-border bg-[var(--surface-card)] px-2 py-2 text-sm text-[var(--text-primary)] disabled:opacity-60 xs:px-3";

export function SelectField({
  id,
  label,
  children,
  wrapText = false,
  ...rest
}: { id: string; label: string; children: ReactNode; wrapText?: boolean } & SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <label htmlFor={id} className="text-xs font-semibold break-words qv-secondary">
        {label}
      </label>
      {/* WebKit lets a long option widen the page's scroll area; the frame keeps it in. */}
      <div className="-m-1 overflow-hidden p-1">
        <select id={id} className={`${inputClass} ${wrapText ? "qv-wrap-select" : "truncate"} text-[13px] xs:text-sm`} {...rest}>
          {children}
        </select>
      </div>
    </div>
  );
}

export function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <section className={`qv-card min-w-0 rounded-2xl p-3.5 xs:p-4 sm:p-5 ${className}`}>{children}</section>;
}

export const primaryButton =
  "tolv-btn-primary inline-flex min-h-10 items-center justify-center gap-2 rounded-xl px-4 py-2 text-sm disabled:cursor-not-allowed disabled:opacity-50";
export const inkButton =
  "tolv-btn-ink inline-flex min-h-10 items-center justify-center gap-2 rounded-xl px-4 py-2 text-sm disabled:cursor-not-allowed disabled:opacity-50";
export const plainButton =
  "inline-flex items-center justify-center gap-1.5 rounded-lg border qv-border px-3 py-1.5 text-sm font-medium hover:bg-[var(--surface-muted)] disabled:cursor-not-allowed disabled:opacity-50";
