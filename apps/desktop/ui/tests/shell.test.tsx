import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";
import { AppShell } from "../src/AppShell";
import { createApi } from "../src/bridge/api";
import { localTransport } from "../src/bridge/transport";
import type { DeviceSummary, JobReceipt } from "../src/types";
import { device, printCaps, route, scanCaps } from "./fixtures/devices";

type Answer = (args: Record<string, unknown>) => unknown;

function progress(devices: DeviceSummary[], over: Record<string, unknown> = {}) {
  return { run_id: 1, phase: "Discovery complete.", complete: true, canceled: false, hosts_scanned: 0, devices, issues: [], ...over };
}

const printer = device({
  id: "p1",
  display_name: "Xerox B235",
  has_printer: true,
  has_scanner: true,
  routes: [
    route({ id: "ipps://p1/ipp", uri: "ipps://p1/ipp", print_caps: printCaps("xerox-b235-gpa.bin") }),
    route({ id: "http://p1/eSCL", uri: "http://p1/eSCL", kind: "scanner", adapter: "escl", scan_caps: scanCaps("xerox-b235-caps.xml") }),
  ],
});

function setup(answers: Record<string, Answer> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const defaults: Record<string, Answer> = {
    get_initial_state: () => ({ platform: "linux", apple_bridge_available: false, default_scan_dir: "/home/u/Scans", devices: [], receipts: [], tofu_pins: [], studio_pages: [] }),
    start_discovery: () => progress([printer]),
    list_tofu_pins: () => [],
    inspect_print_file: (a) => ({ file_path: a.filePath, file_name: "doc.pdf", kind_label: "PDF", mime: "application/pdf", size_bytes: 2048, page_count: 2, printable: true, delivery_strategy: "native", strategy_summary: "Direct." }),
  };
  const transport = localTransport((cmd, args) => {
    calls.push([cmd, args]);
    const f = answers[cmd] ?? defaults[cmd];
    if (!f) throw new Error(`Command ${cmd} not found`);
    return f(args);
  });
  const view = render(<AppShell api={createApi(transport)} />);
  const called = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
  return { ...view, transport, calls, called };
}

afterEach(cleanup);

const navButton = (label: string) =>
  within(screen.getByRole("navigation", { name: "Primary navigation" })).getByRole("button", { name: new RegExp(`^${label}`) });

const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

describe("start-up", () => {
  test("initial state, subscriptions, the first discovery with the sweep", async () => {
    const s = setup();
    await screen.findByText("Discovery complete.");
    expect(s.called("start_discovery")).toEqual([{ includeSubnetSweep: true, seedHosts: [] }]);
    expect(s.called("list_tofu_pins")).toHaveLength(1);
    expect(screen.getByText("1 printer(s) · 1 scanner(s)")).toBeInTheDocument();
    expect(screen.getAllByText("Ctrl+1").length).toBeGreaterThan(0);
  });

  test("a failed first discovery shows the hint, no banner, and focus starts exactly one more run", async () => {
    let n = 0;
    const s = setup({ start_discovery: () => (n++ === 0 ? Promise.reject(new Error("boom")) : progress([])) });
    await screen.findByText("Click Scan Network to discover printers & scanners");
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.focus(window);
    await waitFor(() => expect(s.called("start_discovery")).toHaveLength(2));
    await settle();
    fireEvent.focus(window);
    await settle();
    expect(s.called("start_discovery")).toHaveLength(2);
  });

  test("focus during the first run that finds nothing online re-scans at once, once", async () => {
    let release: (v: unknown) => void = () => undefined;
    const s = setup({ start_discovery: () => (s.called("start_discovery").length === 1 ? new Promise((r) => (release = r)) : progress([])) });
    await waitFor(() => expect(s.called("start_discovery")).toHaveLength(1));
    fireEvent.focus(window);
    await act(() => Promise.resolve(release(progress([]))));
    await waitFor(() => expect(s.called("start_discovery")).toHaveLength(2));
    fireEvent.focus(window);
    await settle();
    expect(s.called("start_discovery")).toHaveLength(2);
  });
});

describe("bad input from the back end", () => {
  test("rejected start-up, malformed events and odd records keep the page working", async () => {
    const s = setup({ get_initial_state: () => Promise.reject(new Error("nope")), start_discovery: () => ({ devices: "many", phase: 7 }) });
    await settle();
    await settle();
    act(() => {
      s.transport.emit("discovery:progress", { devices: [null, 5, { id: 3, routes: "x", reachability: "online_now", has_printer: true }], phase: "Phase ✓" });
      s.transport.emit("discovery:progress", "not json {");
      s.transport.emit("job:progress", { kind: "printer", attempts: [{ status: 9 }, "x"] });
      s.transport.emit("tolv://drag-drop", { type: "explode" });
    });
    expect(screen.getByText("Phase ✓")).toBeInTheDocument();
    fireEvent.click(navButton("Diagnostics"));
    expect(screen.getByText("Network & Device Diagnostics")).toBeInTheDocument();
    // platform stays macOS after a failed initial state
    expect(screen.getByText("Platform: macos")).toBeInTheDocument();
  });

  test("500 devices with 300-character, right-to-left and emoji names", async () => {
    const long = "N".repeat(300);
    const names = [long, "طابعة المكتب", "🖨️ Drucker 打印机"];
    const many = Array.from({ length: 500 }, (_, i) => device({ id: `d${i}`, display_name: names[i] ?? `Printer ${i}`, routes: [route({ id: `ipp://h${i}/ipp`, uri: `ipp://h${i}/ipp` })] }));
    setup({ start_discovery: () => progress(many) });
    await screen.findByText("500 printer(s) · 0 scanner(s)");
    const list = screen.getByLabelText<HTMLSelectElement>("Printer");
    expect(list.options).toHaveLength(500);
    expect(list.value).toBe("d0");
    fireEvent.click(navButton("Diagnostics"));
    expect(screen.getByRole("heading", { name: long })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "طابعة المكتب" })).toBeInTheDocument();
  }, 30000);
});

describe("printing", () => {
  const sentReceipt: JobReceipt = {
    id: "r1", kind: "printer", device_name: "Xerox B235", device_id: "p1", outcome: "sent_to_printer", summary: "Sent.", output_paths: [],
    page_count: 1, support_ref: "QV-UI-ABC234", metadata: { winner_uri: "ipps://p1/ipp" },
    attempts: [{ route_id: "ipps://p1/ipp", route_label: "IPPS", adapter: "ipp", status: "sent_to_printer", detail: "Accepted.", job_id: "42", bytes_transferred: 1536 }],
  };

  test("a drop on the Scan view switches to Print; the receipt shows; the job can be cancelled", async () => {
    const s = setup({ run_print_job: () => sentReceipt, cancel_job: () => null });
    await screen.findByText("Discovery complete.");
    fireEvent.click(navButton("Scan"));
    act(() => s.transport.emit("tolv://drag-drop", { type: "drop", paths: ["/home/u/a.pdf", "/home/u/b.pdf", "/x/y.pdf"] }));
    expect(screen.getByText("Print Document", { selector: "h2" })).toBeInTheDocument();
    await waitFor(() => expect(s.called("inspect_print_file")).toEqual([{ filePath: "/home/u/a.pdf", deviceId: "p1", routeId: null }]));
    await waitFor(() => expect(screen.getByRole("button", { name: "Print Document" })).toBeEnabled());
    expect(screen.queryByRole("status")).toBeNull(); // the inspecting notice went with the result
    fireEvent.click(screen.getByRole("button", { name: "Print Document" }));
    await screen.findByText("Latest Result");
    const args = s.called("run_print_job")[0];
    expect(args).toMatchObject({ deviceId: "p1", routeId: null, ticket: { file_path: "/home/u/a.pdf", copies: 1, media: "na_letter_8.5x11in" } });
    expect(screen.getByText("Ref: QV-UI-ABC234")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Cancel Job #42" }));
    await screen.findByText("Sent cancel request for job #42.");
    expect(s.called("cancel_job")).toEqual([{ adapter: "ipp", routeUri: "ipps://p1/ipp", jobId: "42" }]);
    expect(screen.getByText("Canceled job #42.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Cancel Job/ })).toBeNull();
  });

  test("a failed print shows the back end's text and forgets password and PIN, not the user", async () => {
    const s = setup({ run_print_job: () => Promise.reject(new Error("Printer refused the job. (Ref: QV-UI-ZZZZ22)")) });
    await screen.findByText("Discovery complete.");
    fireEvent.click(navButton("Print"));
    fireEvent.click(screen.getByRole("checkbox", { name: "Advanced Mode" }));
    act(() => s.transport.emit("tolv://drag-drop", { type: "drop", paths: ["/d.pdf"] }));
    fireEvent.change(screen.getByLabelText("IPP Username"), { target: { value: "ann" } });
    fireEvent.change(screen.getByLabelText("IPP Password"), { target: { value: "pw" } });
    fireEvent.change(screen.getByLabelText("Secure Print PIN"), { target: { value: "1234" } });
    await waitFor(() => expect(screen.getByRole("button", { name: "Print Document" })).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "Print Document" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Printer refused the job. (Ref: QV-UI-ZZZZ22)");
    expect(s.called("run_print_job")[0]).toMatchObject({ ticket: { username: "ann", password: "pw", job_password: "1234" } });
    expect(screen.getByLabelText("IPP Password")).toHaveValue("");
    expect(screen.getByLabelText("Secure Print PIN")).toHaveValue("");
    expect(screen.getByLabelText("IPP Username")).toHaveValue("ann");
  });

  test("copies typed beyond the printer's maximum", async () => {
    setup({ start_discovery: () => progress([device({ routes: [route({ print_caps: printCaps("xerox-b210-gpa.bin") })] })]) });
    await screen.findByText("Discovery complete.");
    fireEvent.click(navButton("Print"));
    const copies = screen.getByLabelText("Copies");
    fireEvent.change(copies, { target: { value: "1000" } });
    expect(copies).toHaveValue(255);
    fireEvent.change(copies, { target: { value: "" } });
    fireEvent.blur(copies);
    expect(copies).toHaveValue(1);
  });
});

describe("keyboard, theme and guard", () => {
  test("shortcuts switch views and refresh; typing in a field does not; F5 never reloads", async () => {
    const s = setup();
    await screen.findByText("Discovery complete.");
    fireEvent.keyDown(window, { key: "2", ctrlKey: true });
    expect(screen.getByText("Print Document", { selector: "h2" })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "1", ctrlKey: true, shiftKey: true });
    expect(screen.getByText("Print Document", { selector: "h2" })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "4", metaKey: true });
    expect(screen.getByText("Network & Device Diagnostics")).toBeInTheDocument();
    const probe = screen.getByLabelText("Probe IP address or URI");
    const inField = fireEvent.keyDown(probe, { key: "r", ctrlKey: true });
    expect(inField).toBe(false); // default prevented
    await settle();
    expect(s.called("start_discovery")).toHaveLength(1);
    expect(fireEvent.keyDown(window, { key: "F5" })).toBe(false);
    fireEvent.keyDown(window, { key: "r", ctrlKey: true });
    await waitFor(() => expect(s.called("start_discovery")).toHaveLength(2));
    expect(s.called("start_discovery")[1]).toEqual({ includeSubnetSweep: true, seedHosts: [] });
  });

  test("the theme cycles light, dark, system on the root element", () => {
    setup();
    const root = document.documentElement;
    const button = screen.getByRole("button", { name: /^Theme/ });
    expect(root.dataset.theme).toBe("light");
    fireEvent.click(button);
    expect([root.dataset.theme, root.dataset.resolvedTheme]).toEqual(["dark", "dark"]);
    fireEvent.click(button);
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(root.dataset.resolvedTheme).toBe("light");
    fireEvent.click(button);
    expect(root.dataset.theme).toBe("light");
  });

  test("while a run is going every action is refused and the controls are disabled", async () => {
    let release: (v: unknown) => void = () => undefined;
    const s = setup({ start_discovery: () => new Promise((r) => (release = r)) });
    await waitFor(() => expect(s.called("start_discovery")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Scan Network" })).toBeDisabled();
    fireEvent.keyDown(window, { key: "r", ctrlKey: true });
    fireEvent.keyDown(window, { key: "3", ctrlKey: true });
    expect(s.called("start_discovery")).toHaveLength(1);
    expect(screen.getByText("Quick Print")).toBeInTheDocument();
    await act(() => Promise.resolve(release(progress([printer]))));
    expect(screen.getByRole("button", { name: "Scan Network" })).toBeEnabled();
  });
});

describe("scan and Dode Voruri", () => {
  const page = (n: number, blank = false) => ({ id: `pg${n}`, page_number: n, thumbnail_data_url: "", width_px: 100, height_px: 200, size_bytes: 3000, likely_blank: blank });

  test("a capture over the page limit reports it and keeps the pages; discard asks twice", async () => {
    const s = setup({ studio_capture_pages: () => ({ pages: [page(1), page(2), page(3, true)], partial: false, truncated_count: 2 }), studio_clear: () => null });
    await screen.findByText("Discovery complete.");
    fireEvent.click(navButton("Scan"));
    fireEvent.click(screen.getByRole("button", { name: "Scan to Studio (Review & Edit)" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Dode Voruri reached its safety limit; 2 excess page(s) could not be added. Save or clear pages before scanning more.",
    );
    expect(s.called("studio_capture_pages")[0]).toMatchObject({ deviceId: "p1", routeId: null, append: false, ticket: { output_dir: "/home/u/Scans", timeout_secs: 180 } });
    expect(screen.getByText("Dode Voruri — 3 Pages Ready")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Remove 1 Blank" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Move page 1 left" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    const cancel = screen.getByRole("button", { name: "Cancel" });
    expect(cancel).toHaveFocus();
    fireEvent.keyDown(cancel, { key: "Escape" });
    expect(screen.getByRole("button", { name: "Discard" })).toHaveFocus();
    expect(s.called("studio_clear")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    fireEvent.click(screen.getByRole("button", { name: "Confirm Discard" }));
    await waitFor(() => expect(screen.queryByText(/Pages Ready/)).toBeNull());
  });

  test("saving with no scanner online sends the studio id; a saved batch empties the list", async () => {
    const s = setup({
      get_initial_state: () => ({ platform: "linux", apple_bridge_available: false, default_scan_dir: "", devices: [], receipts: [], tofu_pins: [], studio_pages: [page(1)] }),
      start_discovery: () => progress([]),
      studio_save_batch: () => ({ id: "s1", kind: "scanner", device_name: "Studio", device_id: "studio", outcome: "saved", summary: "Saved 1 page.", output_paths: ["/home/u/scan.pdf"], attempts: [], metadata: {} }),
    });
    await screen.findByText(/Discovery complete/);
    fireEvent.click(navButton("Scan"));
    expect(screen.getByText("Dode Voruri — 1 Page Ready")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add Another Page" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Save 1 Page" }));
    await screen.findByText("Saved 1 page.");
    expect(s.called("studio_save_batch")[0]).toMatchObject({ deviceId: "studio" });
    expect(screen.queryByText(/Page Ready/)).toBeNull();
    expect(screen.getByRole("button", { name: "Open scan.pdf" })).toBeInTheDocument();
  });
});

describe("diagnostics", () => {
  test("a changed certificate is shown, accepted, and its issue goes", async () => {
    const pins = [{ authority: "10.0.0.5:443", sha256_fingerprint: "AA:BB" }];
    const issues = [
      { lane: "tls", kind: "tofu_mismatch", summary: "TLS certificate changed on 10.0.0.5:443." },
      { lane: "tls", kind: "tofu_mismatch", summary: "TLS certificate changed on 10.0.0.5:4433." },
    ];
    const s = setup({
      start_discovery: () => progress([printer], { issues }),
      list_tofu_pins: () => pins,
      check_tls_tofu: () => ({ authority: "10.0.0.5:443", status: "mismatch", observed_fingerprint: "11:22:33:44:55:66:77:88:99:00", expected_fingerprint: null }),
      accept_tofu_fingerprint: () => ({ authority: "10.0.0.5:443", sha256_fingerprint: "11:22" }),
    });
    await screen.findByText("Discovery complete.");
    fireEvent.click(navButton("Diagnostics"));
    fireEvent.click(screen.getByRole("button", { name: "Re-verify TLS" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "TLS certificate CHANGED on 10.0.0.5:443! Expected previously pinned fingerprint, observed 11:22:33:44:55:66:77:88…",
    );
    expect(s.called("check_tls_tofu")).toEqual([{ host: "10.0.0.5", port: 443 }]);
    expect(screen.queryByText(/^Expected:/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Trust Rotated Certificate" }));
    await screen.findByText("Accepted rotated TLS certificate for 10.0.0.5:443.");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("TLS certificate changed on 10.0.0.5:443.")).toBeNull();
    expect(screen.getByText("TLS certificate changed on 10.0.0.5:4433.")).toBeInTheDocument();
  });

  test("a cancelled export shows nothing; a refusal shows the back end's text", async () => {
    let path: string | null = null;
    setup({
      "plugin:dialog|save": () => path,
      export_diagnostics_bundle: () => Promise.reject(new Error("Export destination folder could not be verified. (Ref: QV-UI-AAAAAA)")),
    });
    await screen.findByText("Discovery complete.");
    fireEvent.click(navButton("Diagnostics"));
    fireEvent.click(screen.getByRole("button", { name: "Export Diagnostics (.json)" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    path = "/x/d.json";
    fireEvent.click(screen.getByRole("button", { name: "Export Diagnostics (.json)" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Export destination folder could not be verified.");
  });

  test("supply bars and receipt history filter", async () => {
    const receipts = Array.from({ length: 20 }, (_, i) => ({ id: `r${i}`, kind: "printer", device_name: `Desk ${i}`, device_id: "p", outcome: "sent_to_printer", summary: "ok", output_paths: [], attempts: [], metadata: {} }));
    setup({
      get_initial_state: () => ({ platform: "linux", apple_bridge_available: false, default_scan_dir: "", devices: [], receipts, tofu_pins: [], studio_pages: [] }),
      start_discovery: () => progress([device({ supplies: [{ name: "Toner", color: "#12345", percent: 2 }, { name: "Drum", percent: null }] })]),
    });
    await screen.findByText("Discovery complete.");
    fireEvent.click(navButton("Diagnostics"));
    const toner = screen.getByRole("progressbar", { name: "Toner supply level" });
    expect(toner).toHaveAttribute("aria-valuetext", "2%");
    expect((toner.firstChild as HTMLElement).style.width).toBe("4%");
    expect(screen.getByRole("progressbar", { name: "Drum supply level" })).toHaveAttribute("aria-valuetext", "Unknown");
    expect(screen.getByText("Showing 15 of 20 matching receipts")).toBeInTheDocument();
    const filter = screen.getByLabelText("Filter recent job receipts");
    fireEvent.change(filter, { target: { value: "  NOTHING  " } });
    expect(screen.getByText("No receipts match “NOTHING”.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Clear filter" }));
    expect(within(screen.getByText("Recent Job Receipts").closest("section") as HTMLElement).getAllByRole("listitem")).toHaveLength(15);
  });
});
