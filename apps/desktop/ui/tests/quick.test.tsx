import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import type { DeviceSummary } from "../src/types";
import { device, printCaps, route } from "./fixtures/devices";
import { type Answer, renderShell } from "./fixtures/shell";

const progress = (devices: DeviceSummary[]) => ({ run_id: 1, phase: "Done.", complete: true, canceled: false, hosts_scanned: 0, devices, issues: [] });

const ipps = route({ id: "ipps://p/ipp", uri: "ipps://p/ipp", print_caps: printCaps("kyocera-ecosys-m2040dn-gpa.bin"), priority: 5 });
const ipp = route({ id: "ipp://p/ipp", uri: "ipp://p/ipp", print_caps: printCaps("kyocera-ecosys-m2040dn-gpa.bin"), priority: 9 });
const online = device({ id: "on", display_name: "Online One", routes: [ipps, ipp] });
const saved = device({ id: "saved", display_name: "Saved Queue", reachability: "saved_not_reached", routes: [route({ id: "cups:q", adapter: "system_print", reachability: "saved_not_reached", backend_token: "q" })] });

function setup(devices: DeviceSummary[], answers: Record<string, Answer> = {}) {
  const base: Record<string, Answer> = {
    get_initial_state: () => ({ platform: "linux", apple_bridge_available: false, default_scan_dir: "", devices: [], receipts: [], tofu_pins: [], studio_pages: [] }),
    start_discovery: () => progress(devices),
    list_tofu_pins: () => [],
    inspect_print_file: (a) => ({ file_path: a.filePath, file_name: "f.pdf", kind_label: "PDF", size_bytes: 10, printable: true, delivery_strategy: "native", strategy_summary: "" }),
    run_print_job: () => ({ id: "r", kind: "printer", device_name: "Online One", device_id: "on", outcome: "needs_review", summary: "Printed maybe.", output_paths: [], attempts: [], metadata: {} }),
    run_scan_job: () => ({ id: "s", kind: "scanner", device_name: "Online One", device_id: "on", outcome: "saved", summary: "Scanned it.", output_paths: [], attempts: [], metadata: {} }),
  };
  return renderShell(answers, base);
}

afterEach(cleanup);
const nav = (label: string) =>
  within(screen.getByRole("navigation", { name: "Primary navigation" })).getByRole("button", { name: new RegExp(`^${label}`) });
const drop = (s: ReturnType<typeof setup>, path: string) =>
  act(() => s.transport.emit("tolv://drag-drop", { type: "drop", paths: [path] }));

test("the direct check shows for an empty catalogue or in advanced mode", async () => {
  setup([]);
  await screen.findByText("Done.");
  expect(screen.getByText("Direct IP or URI Check")).toBeInTheDocument();
  cleanup();
  setup([saved]);
  await screen.findByText("Done.");
  expect(screen.queryByText("Direct IP or URI Check")).toBeNull();
  expect(screen.getByLabelText("Printer")).toHaveDisplayValue("No online printer found yet");
  expect(screen.getByRole("button", { name: "Print Now (Auto)" })).toBeDisabled();
  fireEvent.click(screen.getByRole("checkbox", { name: "Advanced Mode" }));
  expect(screen.getByText("Direct IP or URI Check")).toBeInTheDocument();
  expect(screen.getByLabelText("Printer")).toHaveDisplayValue("Saved Queue");
});

test("a pinned route: the matrix pins and unpins, Quick prints on auto and inspects without the route", async () => {
  const s = setup([online]);
  await screen.findByText("Done.");
  fireEvent.click(nav("Print"));
  const row = screen.getByRole("button", { name: /IPP Everywhere \(HTTP\)/ });
  expect(row).toHaveAttribute("title", "Click to pin IPP Everywhere (HTTP)");
  fireEvent.click(row);
  expect(screen.getByLabelText("Connection Path")).toHaveValue("ipp://p/ipp");
  expect(row).toHaveAttribute("aria-pressed", "true");
  expect(within(row).getByText("Pinned")).toBeInTheDocument();
  drop(s, "/f.pdf");
  await waitFor(() => expect(s.called("inspect_print_file").at(-1)).toEqual({ filePath: "/f.pdf", deviceId: "on", routeId: "ipp://p/ipp" }));
  fireEvent.click(nav("Quick"));
  await waitFor(() => expect(s.called("inspect_print_file").at(-1)).toEqual({ filePath: "/f.pdf", deviceId: "on", routeId: null }));
  await waitFor(() => expect(screen.getByRole("button", { name: "Print Now (Auto)" })).toBeEnabled());
  fireEvent.click(screen.getByRole("button", { name: "Print Now (Auto)" }));
  await screen.findByText("Printed maybe.");
  expect(s.called("run_print_job")[0]).toMatchObject({ routeId: null });
  // the same file dropped again is inspected again
  const before = s.called("inspect_print_file").length;
  drop(s, "/f.pdf");
  await waitFor(() => expect(s.called("inspect_print_file").length).toBe(before + 1));
  // after a scan the panel shows the scan, after a print the print again
  fireEvent.click(nav("Print"));
  fireEvent.click(screen.getByRole("button", { name: /IPP Everywhere \(HTTP\)/ }));
  expect(screen.getByLabelText("Connection Path")).toHaveValue("auto");
});

test("leaving advanced mode on a saved-only printer selects the online one and forgets credentials", async () => {
  const s = setup([saved, online]);
  await screen.findByText("Done.");
  fireEvent.click(screen.getByRole("checkbox", { name: "Advanced Mode" }));
  fireEvent.click(nav("Print"));
  fireEvent.change(screen.getByLabelText("Printer"), { target: { value: "saved" } });
  fireEvent.change(screen.getByLabelText("IPP Username"), { target: { value: "ann" } });
  fireEvent.keyDown(window, { key: "A", ctrlKey: true, shiftKey: true });
  expect(screen.getByLabelText("Printer")).toHaveValue("on");
  fireEvent.keyDown(window, { key: "a", ctrlKey: true, shiftKey: true });
  expect(screen.getByLabelText("IPP Username")).toHaveValue("");
  drop(s, "/g.pdf");
  await waitFor(() => expect(screen.getByRole("button", { name: "Print Document" })).toBeEnabled());
  fireEvent.click(screen.getByRole("button", { name: "Print Document" }));
  await screen.findByText("Printed maybe.");
  expect(s.called("run_print_job")[0]).toMatchObject({ deviceId: "on", ticket: { username: null, media: "na_letter_8.5x11in" } });
});

test("the Quick panel follows the last job kind", async () => {
  const scanner = { ...online, has_scanner: true, routes: [...online.routes, route({ id: "http://p/eSCL", kind: "scanner", adapter: "escl" })] };
  const s = setup([scanner]);
  await screen.findByText("Done.");
  await waitFor(() => expect(screen.getByRole("button", { name: "Scan Now (Auto)" })).toBeEnabled());
  fireEvent.click(screen.getByRole("button", { name: "Scan Now (Auto)" }));
  await screen.findByText("Scanned it.");
  expect(s.called("run_scan_job")[0]).toMatchObject({ deviceId: "on", routeId: null, ticket: { source: "platen", resolution: 300 } });
  drop(s, "/h.pdf");
  await waitFor(() => expect(screen.getByRole("button", { name: "Print Now (Auto)" })).toBeEnabled());
  fireEvent.click(screen.getByRole("button", { name: "Print Now (Auto)" }));
  await screen.findByText("Printed maybe.");
  expect(screen.queryByText("Scanned it.")).toBeNull();
});
