// A rescan's records on the way show the devices not yet found again as not online: the choice of
// device and route, and the credentials typed for it, wait for the run's final record.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";
import { catalogueReducer, midRun } from "../src/shell/catalogue";
import type { CatalogueAction, CatalogueState } from "../src/shell/catalogue";
import type { DeviceSummary, DiscoveryProgress } from "../src/types";
import { device, printCaps, route } from "./fixtures/devices";
import { renderShell } from "./fixtures/shell";

const record = (devices: DeviceSummary[], complete: boolean): DiscoveryProgress => ({
  run_id: 2, phase: complete ? "Discovery complete." : "Sweeping 10.231.0.0/24…", complete, canceled: false, hosts_scanned: 0, devices, issues: [],
});

const example = device({
  id: "mdns:example", display_name: "Example Printer", host: "10.231.0.11", has_scanner: true,
  routes: [
    route({ id: "ipp://10.231.0.11/ipp/print", uri: "ipp://10.231.0.11/ipp/print", print_caps: printCaps("xerox-b210-gpa.bin") }),
    route({ id: "http://10.231.0.11/eSCL", uri: "http://10.231.0.11/eSCL", kind: "scanner", adapter: "escl", source_label: "mDNS" }),
  ],
});
const sweptRoutes = [
  route({ id: "ipp://10.231.0.12/ipp/print", uri: "ipp://10.231.0.12/ipp/print", source_label: "Subnet sweep", print_caps: printCaps("xerox-b235-gpa.bin") }),
  route({ id: "socket://10.231.0.12:9100", uri: "socket://10.231.0.12:9100", adapter: "app_socket", source_label: "Subnet sweep" }),
];
const swept = device({ id: "route:ipp://10.231.0.12/ipp/print", display_name: "Swept Printer", host: "10.231.0.12", routes: sweptRoutes });
// What the run shows of it before the sweep found it again: carried from the last run, not reached.
const sweptStale = { ...swept, reachability: "stale", routes: sweptRoutes.map((r) => ({ ...r, reachability: "stale", execution_ready: false })) };
const sane = device({
  id: "route:scanimage:test:0", display_name: "Noname frontend-tester virtual device", host: null, reachability: "saved_not_reached",
  has_printer: false, has_scanner: true,
  routes: [route({ id: "scanimage:test:0", uri: "scanimage:test:0", kind: "scanner", adapter: "system_scan", backend_token: "test:0", reachability: "saved_not_reached" })],
});

afterEach(cleanup);

describe("the catalogue", () => {
  const settled: CatalogueState = { devices: [example], settled: [example] };
  test.each<[string, CatalogueState, CatalogueAction, CatalogueState]>([
    ["a record on the way is shown, not settled", settled, { type: "progress", progress: record([swept], false) }, { devices: [swept], settled: [example] }],
    ["a final record settles", { devices: [swept], settled: [example] }, { type: "progress", progress: record([swept], true) }, { devices: [swept], settled: [swept] }],
    ["a failed run drops what it showed", { devices: [swept], settled: [example] }, { type: "abandon" }, settled],
    ["the initial state settles", settled, { type: "replace", devices: [sane] }, { devices: [sane], settled: [sane] }],
  ])("%s", (_name, before, action, after) => {
    const next = catalogueReducer(before, action);
    expect(next).toEqual(after);
    expect(midRun(next)).toBe(next.devices !== next.settled);
  });
});

test("a rescan keeps the chosen printer and scanner, their pinned routes and the credentials", async () => {
  let run = 0;
  let finish: (p: DiscoveryProgress) => void = () => undefined;
  const s = renderShell(
    {
      start_discovery: () => (run++ === 0 ? record([example, swept, sane], true) : new Promise((resolve) => (finish = resolve))),
    },
    {
      get_initial_state: () => ({ platform: "linux", apple_bridge_available: false, default_scan_dir: "/s", devices: [], receipts: [], tofu_pins: [], studio_pages: [] }),
      list_tofu_pins: () => [],
    },
  );
  await screen.findByText("Discovery complete.");
  const nav = (label: string) =>
    fireEvent.click(within(screen.getByRole("navigation", { name: "Primary navigation" })).getByRole("button", { name: new RegExp(`^${label}`) }));
  const pick = (id: string, value: string) => fireEvent.change(document.getElementById(id) as HTMLSelectElement, { target: { value } });
  const value = (id: string) => (document.getElementById(id) as HTMLSelectElement | HTMLInputElement).value;

  fireEvent.click(screen.getByRole("checkbox", { name: "Advanced Mode" }));
  nav("Print");
  pick("print-device", swept.id);
  pick("print-route", "socket://10.231.0.12:9100");
  fireEvent.change(screen.getByLabelText("IPP Username"), { target: { value: "alice" } });
  nav("Scan");
  pick("scan-device", sane.id);
  pick("scan-route", "scanimage:test:0");

  fireEvent.click(screen.getByRole("button", { name: "Scan Network" }));
  // The eSCL scanner is found first, the SANE inventory and the sweep later.
  act(() => s.transport.emit("discovery:progress", record([example, sweptStale], false)));
  await screen.findByText("Sweeping 10.231.0.0/24…");
  expect([value("scan-device"), value("scan-route")]).toEqual([sane.id, "scanimage:test:0"]);
  await act(() => Promise.resolve(finish(record([example, swept, sane], true))));
  await screen.findByText("Discovery complete.");
  await waitFor(() => expect(screen.getByRole("button", { name: "Scan Network" })).toBeEnabled());

  expect([value("scan-device"), value("scan-route")]).toEqual([sane.id, "scanimage:test:0"]);
  nav("Print");
  expect([value("print-device"), value("print-route")]).toEqual([swept.id, "socket://10.231.0.12:9100"]);
  expect(screen.getByLabelText("IPP Username")).toHaveValue("alice");
  expect(screen.queryByRole("status")).toBeNull();
});
