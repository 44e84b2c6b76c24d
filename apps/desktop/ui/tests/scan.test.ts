import { expect, test } from "vitest";
import { INITIAL_SCAN_TICKET, effectiveScanCaps, fitScanTicket, resolutionList, scanSourceAvailability } from "../src/logic/scan";
import type { ScanCaps, ScanTicket } from "../src/types";
import { device, route, scanCaps } from "./fixtures/devices";

const ticket = (over: Partial<ScanTicket> = {}): ScanTicket => ({ ...INITIAL_SCAN_TICKET, ...over });

test.each([
  // file, glass, feeder, duplex, a duplex ticket becomes, 250 dpi becomes
  ["canon-d570-caps.xml", true, false, false, "platen", 300],
  ["canon-mf642c-caps.xml", true, true, false, "feeder", 300],
  ["hp-laserjet-mfp-m426fdn-caps.xml", true, true, true, "feeder_duplex", 200],
  ["hp-scanjet-pro-4500-fn1-caps.xml", true, true, true, "feeder_duplex", 240],
  ["xerox-b235-caps.xml", true, true, false, "feeder", 200],
] as const)("captured scanner %s", (file, glass, feeder, duplex, source, dpi) => {
  const caps = scanCaps(file);
  expect(scanSourceAvailability(caps)).toEqual({ glass, feeder, duplex });
  const fitted = fitScanTicket(ticket({ source: "feeder_duplex", resolution: 250 }), caps);
  expect(fitted).toMatchObject({ source, resolution: dpi });
  expect(fitScanTicket(fitted, caps)).toBe(fitted);
});

const withSources = (sources: string[], duplex = false): ScanCaps => ({ ...scanCaps("canon-d570-caps.xml"), sources, feeder_duplex_supported: duplex });

test.each([
  ["only ADF", ["ADF"], false, "platen", "feeder"],
  ["only a platen that claims duplex", ["Platen"], true, "feeder_duplex", "platen"],
  ["names matching nothing", ["Camera"], false, "feeder", "platen"],
])("sources: %s", (_n, sources, duplex, from, to) => {
  expect(fitScanTicket(ticket({ source: from }), withSources(sources, duplex)).source).toBe(to);
});

test("resolutions: nearest wins, ties go to the lower", () => {
  const caps = { ...scanCaps("kyocera-ecosys-m2040dn-caps.xml"), resolutions: [100, 200, 400] };
  expect(fitScanTicket(ticket({ resolution: 300 }), caps).resolution).toBe(200);
  expect(fitScanTicket(ticket({ resolution: 300 }), { ...caps, resolutions: [600] }).resolution).toBe(600);
  expect(fitScanTicket(ticket({ resolution: 75 }), null)).toMatchObject({ resolution: 150 });
  expect(scanSourceAvailability(null)).toEqual({ glass: true, feeder: true, duplex: true });
});

test("automatic capabilities are the union over executable routes; others never count", () => {
  const a = { ...scanCaps("canon-d570-caps.xml"), resolutions: [300, 600] };
  const b = { ...scanCaps("hp-laserjet-mfp-m426fdn-caps.xml"), resolutions: [300, 200, 200] };
  const off = { ...scanCaps("hp-scanjet-pro-4500-fn1-caps.xml") };
  const s = device({
    has_scanner: true,
    routes: [
      route({ id: "a", kind: "scanner", adapter: "escl", scan_caps: a }),
      route({ id: "b", kind: "scanner", adapter: "escl", scan_caps: b }),
      route({ id: "c", kind: "scanner", adapter: "escl", scan_caps: off, execution_ready: false }),
    ],
  });
  const auto = effectiveScanCaps(s, "auto");
  expect(auto?.resolutions).toEqual([200, 300, 600]);
  expect(auto?.sources).toEqual(["Platen", "ADF Duplex", "Feeder"]);
  expect(auto?.feeder_duplex_supported).toBe(true);
  expect(effectiveScanCaps(s, "b")?.resolutions).toEqual([200, 300]);
  // a pinned route whose capabilities are not current offers the standard lists
  const stale = device({ routes: [route({ id: "x", kind: "scanner", scan_caps: { ...a, current: false } })] });
  expect(effectiveScanCaps(stale, "x")).toBeNull();
  expect(resolutionList(null)).toEqual([150, 200, 300, 600]);
});
