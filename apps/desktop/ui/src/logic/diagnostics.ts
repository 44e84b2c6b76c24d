// Diagnostics helpers: the authority split for a TLS re-check, the pin messages, the issue
// match after a certificate is accepted, and the supply bar rules.
import type { DiscoveryIssue, TofuPinCheck } from "../types";

export function splitAuthority(authority: string): { host: string; port: number } {
  const a = authority.trim();
  const bracket = /^\[([^\]]+)\]:([0-9]+)$/.exec(a);
  if (bracket) {
    const port = Number.parseInt(bracket[2] ?? "0", 10);
    return { host: bracket[1] ?? "", port: port === 0 ? 443 : port };
  }
  const p = a.lastIndexOf(":");
  if (p > 0) {
    const rest = a.slice(p + 1);
    const port = /^[0-9]+$/.test(rest) ? Number.parseInt(rest, 10) : Number.NaN;
    return { host: a.slice(0, p), port: !Number.isFinite(port) || port === 0 ? 443 : port };
  }
  return { host: a, port: 443 };
}

export function mismatchMessage(check: TofuPinCheck): string {
  const expected = check.expected_fingerprint
    ? `${check.expected_fingerprint.slice(0, 23)}…`
    : "previously pinned fingerprint";
  return `TLS certificate CHANGED on ${check.authority}! Expected ${expected}, observed ${check.observed_fingerprint.slice(0, 23)}…`;
}

export function verifiedMessage(check: TofuPinCheck): string {
  return `TLS certificate verified cleanly for ${check.authority} (${check.status.replaceAll("_", " ")}).`;
}

const AFTER = new Set([".", ",", ";", ")", " "]);

export function summaryMentionsAuthority(summary: string, authority: string): boolean {
  const needle = ` on ${authority}`;
  let from = 0;
  for (;;) {
    const i = summary.indexOf(needle, from);
    if (i < 0) return false;
    const end = i + needle.length;
    if (end === summary.length || AFTER.has(summary[end] ?? "")) return true;
    from = end;
  }
}

export function dropAcceptedIssues(issues: DiscoveryIssue[], authority: string): DiscoveryIssue[] {
  return issues.filter((i) => !(i.kind === "tofu_mismatch" && summaryMentionsAuthority(i.summary, authority)));
}

export function supplyLevel(percent: number | null | undefined): number | null {
  if (percent === null || percent === undefined || !Number.isFinite(percent)) return null;
  return Math.min(100, Math.max(0, percent));
}

export function supplyBarWidth(level: number | null): number {
  if (level === null || level <= 0) return 0;
  return Math.max(4, level);
}

export function supplyColor(color: string | null | undefined): string {
  const c = (color ?? "").trim();
  return /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(c) ? c : "#3b82f6";
}

export function isCancelText(text: string): boolean {
  const t = text.toLowerCase();
  return t.includes("cancelled") || t.includes("canceled");
}
