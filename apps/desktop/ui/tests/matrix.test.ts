import { describe, expect, test } from "vitest";
import { composeMatrix, isRowClickable, laneScore, laneStatus, pickLaneRoute, platformRowOverride, printProtocolRows } from "../src/logic/matrix";
import type { LaneCandidate, MatrixInput } from "../src/logic/matrix";
import type { DeviceRoute } from "../src/types";
import { device, printCaps, route, scanCaps } from "./fixtures/devices";

const cand = (over: Partial<DeviceRoute>, deviceOnline = true): LaneCandidate => ({ route: route(over), deviceOnline });
const base: MatrixInput = { scope: "overview", devices: [], discoveryBusy: false, appleBridgeAvailable: false, platform: "windows", tofuPins: [], hostsScanned: 0 };

describe("route scores and picks", () => {
  test.each([
    [{ reachability: "online_now", execution_ready: true }, true, 1080],
    [{ reachability: "online_now", execution_ready: false }, true, 980],
    [{ reachability: "connection_only", execution_ready: true }, true, 580],
    [{ reachability: "saved_not_reached", execution_ready: true }, true, 780],
    [{ reachability: "saved_not_reached", execution_ready: true }, false, 480],
    [{ reachability: "stale", execution_ready: false }, true, 180],
    [{ reachability: "unreachable", execution_ready: false }, true, -20],
  ] as const)("%j on an online device %s scores %d", (over, online, score) => {
    expect(laneScore(cand({ ...over, priority: 20 }, online))).toBe(score);
  });

  test("lower priority wins, ties go to the first, a pin beats the score", () => {
    const a = cand({ id: "a", priority: 18 });
    const b = cand({ id: "b", priority: 14 });
    const c = cand({ id: "c", priority: 14 });
    expect(pickLaneRoute([a, b, c])?.route.id).toBe("b");
    expect(pickLaneRoute([a, b, c], "a")?.route.id).toBe("a");
    expect(pickLaneRoute([a, b, c], "auto")?.route.id).toBe("b");
    expect(pickLaneRoute([], "a")).toBeNull();
  });
});

test.each([
  ["nothing, while busy", [], true, {}, "checking", "Checking…", "Probing network and local interfaces now."],
  ["nothing", [], false, {}, "unavailable", "Unavailable", "Did not answer on this device."],
  ["discovery only", [cand({ proof_type: "" })], false, { discoveryOnly: true, standbyLabel: "Discovery" }, "standby", "Discovery", "Answered discovery probe; executes via IPP/eSCL/OS."],
  ["online and ready", [cand({ proof_type: "" })], false, {}, "ready", "Works", "Answered latest check and ready to run."],
  ["saved on an online device", [cand({ reachability: "saved_not_reached", source_label: "CUPS queue" })], false, {}, "ready", "Ready (OS Queue)", "CUPS queue · live device reachable."],
  ["saved, device away", [cand({ reachability: "saved_not_reached" }, false)], false, {}, "standby", "Saved on OS", "Configured locally on OS; live network reply not confirmed."],
  ["raw port", [cand({ reachability: "connection_only", proof_type: "" })], false, {}, "standby", "Raw Port Open", "TCP port answered; standby fallback path."],
  ["usb bus", [cand({ reachability: "connection_only", execution_ready: false, notes: ["Bus 001"] })], false, { usbBusStandby: true }, "standby", "USB Detected", "Bus 001"],
  ["stale", [cand({ reachability: "stale" })], false, {}, "standby", "Needs Recheck", "Seen in an earlier scan; rescan to verify."],
  ["not executable", [cand({ reachability: "unreachable", execution_ready: false })], false, {}, "unavailable", "Unavailable", "Found but not safely executable."],
] as const)("row status: %s", (_n, cands, busy, options, state, badge, detail) => {
  const s = laneStatus([...cands], busy, options);
  expect([s.state, s.badgeText, s.detail]).toEqual([state, badge, detail]);
});

describe("the whole matrix", () => {
  test("an empty catalogue while discovery runs", () => {
    const m = composeMatrix({ ...base, discoveryBusy: true });
    expect(m.counts.total).toBe(23);
    const rows = [...m.printRows, ...m.scanRows];
    expect(rows.filter((r) => r.state !== "checking").map((r) => r.id)).toEqual(["vision_ocr"]);
    expect(m.laneRows.map((r) => r.badgeText)).toEqual(["Checking…", "Checking…", "Checking…", "Checking…"]);
    const pinned = composeMatrix({ ...base, discoveryBusy: true, tofuPins: [{ authority: "a:1", sha256_fingerprint: "x" }] });
    expect(pinned.laneRows[3]?.badgeText).toBe("1 Pinned");
  });

  test("an empty catalogue after discovery on Windows", () => {
    const m = composeMatrix(base);
    const standby = [...m.printRows, ...m.scanRows].filter((r) => r.state === "standby").map((r) => [r.id, r.badgeText]);
    expect(standby).toEqual([["apple_ica", "macOS Only"], ["vision_ocr", "macOS Only"]]);
    expect(m.laneRows.map((r) => r.badgeText)).toEqual(["No Replies", "Idle", "No Replies", "Ready"]);
    expect(m.counts).toEqual({ ready: 0, standby: 4, unavailable: 19, total: 23 });
  });

  test("rows per scope", () => {
    expect(composeMatrix({ ...base, scope: "print" }).counts.total).toBe(11);
    expect(composeMatrix({ ...base, scope: "scan" }).counts.total).toBe(8);
    expect(composeMatrix({ ...base, scope: "diagnostics" }).counts.total).toBe(23);
  });

  test("a captured printer: raster rows from its formats, PDF advice without native PDF", () => {
    const xerox = printCaps("xerox-b235-gpa.bin"); // urf and pwg, no PDF
    const rows = printProtocolRows([cand({ print_caps: xerox })], false, false);
    const by = Object.fromEntries(rows.map((r) => [r.id, r]));
    expect(by.urf?.detail).toBe("Printer advertises native image/urf (Apple AirPrint raster).");
    expect(by.pwg?.state).toBe("ready");
    expect(by.direct_pdf?.detail).toBe("Not native on IPP — use an OS print queue or direct raster path.");
    expect(printProtocolRows([cand({ print_caps: xerox })], false, true).find((r) => r.id === "direct_pdf")?.detail).toBe(
      "Not native — we auto-rasterize PDFs to Apple URF / PWG.",
    );
    const kyocera = printProtocolRows([cand({ print_caps: printCaps("kyocera-ecosys-m2040dn-gpa.bin") })], false, false);
    expect(kyocera.find((r) => r.id === "direct_pdf")?.detail).toBe("Printer accepts direct PDF streams without rasterization.");
  });

  test("a captured scanner offers Mopria PDF; hosts scanned light the sweep lane", () => {
    const scanner = device({
      has_scanner: true,
      routes: [route({ id: "http://s/eSCL", uri: "http://s/eSCL", kind: "scanner", adapter: "escl", scan_caps: scanCaps("canon-mf642c-caps.xml") })],
    });
    const m = composeMatrix({ ...base, devices: [scanner], hostsScanned: 37 });
    expect(m.scanRows.find((r) => r.id === "mopria_pdf")?.state).toBe("ready");
    expect(m.scanRows.find((r) => r.id === "escl_http")?.state).toBe("ready");
    expect(m.laneRows[1]).toMatchObject({ badgeText: "Active", detail: "Checked 37 LAN host(s) across IPP, eSCL, 9100, and 515." });
  });

  test("pinning: only in its own scope, on executable routes, and a pin shows a weaker route", () => {
    const strong = route({ id: "ipps://a/ipp", uri: "ipps://a/ipp", priority: 1 });
    const weak = route({ id: "ipps://b/ipp", uri: "ipps://b/ipp", priority: 50 });
    const p = device({ routes: [strong, weak] });
    const m = composeMatrix({ ...base, scope: "print", devices: [p], selectedPrinter: p, selectedRouteId: weak.id });
    const ipps = m.printRows.find((r) => r.id === "ipps");
    expect(ipps?.matchedRoute?.id).toBe(weak.id);
    expect(ipps && isRowClickable(ipps, m.printPinnable, true)).toBe(true);
    expect(ipps && isRowClickable(ipps, m.printPinnable, false)).toBe(false);
    const usb = composeMatrix({ ...base, scope: "print", devices: [p], selectedPrinter: device({ routes: [route({ id: "u", families: ["usb"], reachability: "connection_only", execution_ready: false })] }) });
    expect(usb.printRows.find((r) => r.id === "usb_print")).toMatchObject({ badgeText: "USB Detected", pinnable: false });
  });

  test("platform overrides touch only unavailable rows", () => {
    const row = { id: "cups", name: "", transport: "", state: "unavailable" as const, badgeText: "", detail: "", pinnable: true };
    expect(platformRowOverride(row, "android")).toMatchObject({ state: "standby", badgeText: "Desktop Only" });
    expect(platformRowOverride(row, "linux")).toBe(row);
    expect(platformRowOverride({ ...row, id: "apple_ica", state: "ready" }, "windows").state).toBe("ready");
  });
});
