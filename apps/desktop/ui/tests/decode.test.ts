// The readers of back-end records take any JSON value without throwing and always give
// records of the right shape; checked with seeded random values built from the real keys.
import { expect, test } from "vitest";
import * as d from "../src/bridge/decode";
import caps from "./fixtures/device-caps.json";

const KEYS = [
  "id", "kind", "adapter", "families", "uri", "routes", "devices", "issues", "phase", "hosts_scanned", "print_caps", "scan_caps",
  "media_supported", "copies_supported", "min", "max", "sources", "resolutions", "attempts", "status", "job_id", "metadata",
  "winner_uri", "output_paths", "pages", "supplies", "percent", "color", "alerts", "reachability", "execution_ready", "notes",
  "platform", "receipts", "tofu_pins", "studio_pages", "truncated_count", "partial", "summary", "current",
];

function rng(seed: number) {
  return () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
}

function value(r: () => number, depth: number): unknown {
  const k = Math.floor(r() * 9);
  if (depth > 4 && k > 5) return null;
  switch (k) {
    case 0: return null;
    case 1: return r() < 0.5;
    case 2: return [Number.NaN, -1, 0, 1e30, 2.5, 42][Math.floor(r() * 6)];
    case 3: return ["", "online_now", "printer", "ipp", "x".repeat(300), "طابعة", "🖨️"][Math.floor(r() * 7)];
    case 4:
    case 5: return Array.from({ length: Math.floor(r() * 4) }, () => value(r, depth + 1));
    default: {
      const o: Record<string, unknown> = {};
      for (let i = Math.floor(r() * 6); i > 0; i--) o[KEYS[Math.floor(r() * KEYS.length)] ?? "id"] = value(r, depth + 1);
      return o;
    }
  }
}

test("random values never break a reader", () => {
  const r = rng(7);
  for (let i = 0; i < 3000; i++) {
    const v = value(r, 0);
    const p = d.readDiscoveryProgress(v);
    expect(Array.isArray(p.devices) && typeof p.phase === "string" && Number.isFinite(p.hosts_scanned)).toBe(true);
    for (const dev of p.devices) {
      expect(Array.isArray(dev.routes) && typeof dev.display_name === "string").toBe(true);
      for (const route of dev.routes) expect(Array.isArray(route.families) && Array.isArray(route.notes)).toBe(true);
    }
    const s = d.readInitialState(v);
    expect(typeof s.platform === "string" && Array.isArray(s.receipts) && Array.isArray(s.studio_pages)).toBe(true);
    expect(Array.isArray(d.readJobProgress(v).attempts)).toBe(true);
    expect(Array.isArray(d.readCapture(v).pages)).toBe(true);
    d.readInspection(v);
    d.readPinCheck(v);
    d.readReceipt(v);
  }
});

test("the capabilities the project's readers write come through unchanged", () => {
  for (const c of Object.values(caps.print)) expect(d.readPrintCaps(c)).toMatchObject({ media_supported: c.media_supported, copies_supported: c.copies_supported });
  for (const c of Object.values(caps.scan)) expect(d.readScanCaps(c)).toEqual(c);
});
