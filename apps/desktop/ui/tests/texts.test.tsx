// What the user reads: same-named devices told apart, a vanished selection announced, texts
// that a later action made false taken away, and one tagline and maker name everywhere (the
// back end's diagnostics bundle included).
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test } from "vitest";
import header from "../../src/lib/app_state.hpp?raw";
import { MAKER_NAME, TAGLINE } from "../src/brand";
import { deviceLabels, goneSelectionNotice, selectionGone } from "../src/logic/devices";
import { isPageCountNotice } from "../src/logic/studio";
import type { DeviceSummary } from "../src/types";
import { device, printCaps, route } from "./fixtures/devices";
import { type Answer, renderShell } from "./fixtures/shell";

const progress = (devices: DeviceSummary[], phase = "Discovery complete.") => ({ run_id: 1, phase, complete: true, canceled: false, hosts_scanned: 0, devices, issues: [] });

function setup(answers: Record<string, Answer> = {}, studioPages: unknown[] = []) {
  const base: Record<string, Answer> = {
    get_initial_state: () => ({ platform: "linux", apple_bridge_available: false, default_scan_dir: "/home/u/Scans", devices: [], receipts: [], tofu_pins: [], studio_pages: studioPages }),
    start_discovery: () => progress([]),
    list_tofu_pins: () => [],
  };
  return renderShell(answers, base);
}

afterEach(cleanup);
const nav = (label: string) =>
  within(screen.getByRole("navigation", { name: "Primary navigation" })).getByRole("button", { name: new RegExp(`^${label}`) });
const optionTexts = (id: string) => [...document.querySelectorAll(`#${id} option`)].map((o) => o.textContent);

const twin = (id: string, host: string, over: Partial<DeviceSummary> = {}) =>
  device({ id, display_name: "Lab MFP 7000", host, has_scanner: true, routes: [route({ id: `ipp://${host}/ipp/print`, uri: `ipp://${host}/ipp/print`, print_caps: printCaps("xerox-b210-gpa.bin") })], ...over });

describe("device labels", () => {
  test.each([
    ["distinct names stay as they are", [["a", "Alpha", "h1"], ["b", "Beta", "h2"]], ["Alpha", "Beta"]],
    ["a collision shows each host", [["a", "Lab MFP", "10.0.0.1"], ["b", "Lab MFP", "10.0.0.2"], ["c", "Other", "h"]], ["Lab MFP (10.0.0.1)", "Lab MFP (10.0.0.2)", "Other"]],
    ["names collide ignoring case and blanks", [["a", "Lab MFP ", "h1"], ["b", "lab mfp", "h2"]], ["Lab MFP  (h1)", "lab mfp (h2)"]],
    ["a local device with nothing else to tell it by", [["a", "Queue", null, null], ["b", "Queue", "h2"]], ["Queue (Local OS)", "Queue (h2)"]],
    ["local scanners of one name show their device names", [["a", "Noname frontend-tester virtual device", null, "test:0"], ["b", "Noname frontend-tester virtual device", null, "test:1"]],
      ["Noname frontend-tester virtual device (test:0)", "Noname frontend-tester virtual device (test:1)"]],
    ["a local queue beside a network printer of its name", [["a", "Office", null, "Office_Queue"], ["b", "Office", "10.0.0.9"]], ["Office (Office_Queue)", "Office (10.0.0.9)"]],
  ] as const)("%s", (_, rows, expected) => {
    const list = rows.map(([id, display_name, host, token]) =>
      device({ id, display_name, host, routes: token === undefined ? [route()] : [route({ backend_token: token, uri: `scanimage:${token ?? ""}` })] }));
    const labels = deviceLabels(list);
    expect(list.map((d) => labels.get(d.id))).toEqual(expected);
  });

  test("a namesake in the catalogue that is not listed still counts", () => {
    const listed = device({ id: "a", display_name: "Lab MFP", host: "10.0.0.1" });
    const unlisted = device({ id: "b", display_name: "Lab MFP", host: "10.0.0.2", reachability: "stale" });
    expect(deviceLabels([listed], [listed, unlisted]).get("a")).toBe("Lab MFP (10.0.0.1)");
    expect(deviceLabels([listed], [listed]).get("a")).toBe("Lab MFP");
  });

  test("a selection is gone when its device left the catalogue or is no longer reached", () => {
    const list = [device({ id: "a" }), device({ id: "s", reachability: "saved_not_reached" }), device({ id: "u", reachability: "unreachable" })];
    expect([selectionGone("a", list), selectionGone("s", list), selectionGone("u", list), selectionGone("x", list), selectionGone("", list)]).toEqual([false, false, true, true, false]);
    expect(goneSelectionNotice("printer", "P (h1)", "P (h2)")).toBe('The selected printer "P (h1)" is no longer available; "P (h2)" is selected instead.');
    expect(goneSelectionNotice("scanner", "S", null)).toBe('The selected scanner "S" is no longer available, and no other scanner is.');
  });
});

describe("same-named printers", () => {
  test.each([
    ["left the catalogue", [] as DeviceSummary[], "Lab MFP 7000"],
    ["is carried as not reached", [twin("m1", "10.231.0.11", { reachability: "stale" })], "Lab MFP 7000 (10.231.0.12)"],
  ])("lists show the host beside the name, and a vanished selection that %s is announced as a warning", async (_, carried, replacement) => {
    let run = 0;
    const first = twin("m1", "10.231.0.11");
    const second = twin("m2", "10.231.0.12");
    setup({ start_discovery: () => (run++ === 0 ? progress([first, second]) : progress([...carried, second])) });
    await screen.findByText("Discovery complete.");
    expect(optionTexts("quick-printer")).toEqual(["Lab MFP 7000 (10.231.0.11)", "Lab MFP 7000 (10.231.0.12)"]);
    expect(optionTexts("quick-scanner")).toEqual(["Lab MFP 7000 (10.231.0.11)", "Lab MFP 7000 (10.231.0.12)"]);
    expect(screen.getByLabelText("Printer")).toHaveValue("m1");
    fireEvent.click(screen.getByRole("button", { name: "Scan Network" }));
    await waitFor(() => expect(screen.getByLabelText("Printer")).toHaveValue("m2"));
    // One left: named as its list names it, and the notice tells which one went and which one took over.
    expect(optionTexts("quick-printer")).toEqual([replacement]);
    const notice = await screen.findByRole("status");
    expect(notice).toHaveTextContent(
      `The selected printer "Lab MFP 7000 (10.231.0.11)" is no longer available; "${replacement}" is selected instead. ` +
        `The selected scanner "Lab MFP 7000 (10.231.0.11)" is no longer available; "${replacement}" is selected instead.`,
    );
    expect(notice).toHaveClass("tolv-badge-warning");
    expect(notice).not.toHaveClass("tolv-badge-success");
  });

  test("leaving advanced mode that hides a saved printer is not announced as gone", async () => {
    const saved = twin("s1", "10.231.0.13", { reachability: "saved_not_reached" });
    setup({ start_discovery: () => progress([saved, twin("m2", "10.231.0.12")]) });
    await screen.findByText("Discovery complete.");
    const advanced = screen.getByRole("checkbox", { name: "Advanced Mode" });
    fireEvent.click(advanced);
    fireEvent.change(screen.getByLabelText("Printer"), { target: { value: "s1" } });
    fireEvent.click(advanced);
    await waitFor(() => expect(screen.getByLabelText("Printer")).toHaveValue("m2"));
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("stale texts", () => {
  test("a failed probe ends 'Checking …' and a failed run ends 'Scanning …'", async () => {
    let run = 0;
    setup({
      start_discovery: () => (run++ === 0 ? progress([], "Found nothing yet.") : Promise.reject(new Error("Discovery failed."))),
      probe_manual_target_cmd: () => Promise.reject(new Error("Not a valid address: 10.66.0.999")),
    });
    await screen.findByText("Found nothing yet.");
    fireEvent.change(screen.getByLabelText("Direct IP address or printer URI"), { target: { value: "10.66.0.999" } });
    fireEvent.click(screen.getByRole("button", { name: "Check Address" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Not a valid address: 10.66.0.999");
    expect(screen.queryByText(/^Checking /)).toBeNull();
    expect(screen.getByText("Found nothing yet.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Scan Network" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Discovery failed.");
    expect(screen.queryByText(/^Scanning /)).toBeNull();
    expect(screen.getByText("Click Scan Network to discover printers & scanners")).toBeInTheDocument();
  });

  test("a page count notice goes when a deletion changes the count, and stays for a rotation", async () => {
    const page = (n: number) => ({ id: `pg${n}`, page_number: n, thumbnail_data_url: "", width_px: 100, height_px: 200, size_bytes: 3000, likely_blank: false });
    const scanner = device({ id: "sc", display_name: "Scanner", has_printer: false, has_scanner: true, routes: [route({ id: "http://sc/eSCL", kind: "scanner", adapter: "escl" })] });
    setup(
      {
        start_discovery: () => progress([scanner]),
        studio_capture_pages: () => ({ pages: [page(1), page(2), page(3)], partial: false, truncated_count: 0 }),
        studio_rotate_page: () => [page(1), page(2), page(3)],
        studio_delete_page: () => [page(1), page(2)],
      },
      [page(1), page(2)],
    );
    await screen.findByText("Discovery complete.");
    fireEvent.click(nav("Scan"));
    fireEvent.click(await screen.findByRole("button", { name: "Append Page to Studio" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Appended page(s) — Dode Voruri now has 3 page(s).");
    fireEvent.click(screen.getByRole("button", { name: "Rotate page 3 90 degrees clockwise" }));
    // The rotation has ended once the page buttons are enabled again; a click before is ignored.
    const deletePage = screen.getByRole("button", { name: "Delete page 3" });
    await waitFor(() => expect(deletePage).toBeEnabled());
    expect(screen.getByRole("status")).toHaveTextContent("now has 3 page(s)");
    fireEvent.click(deletePage);
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    expect(isPageCountNotice("Captured 2 page(s) into Dode Voruri for review.")).toBe(true);
    expect(isPageCountNotice("Sent cancel request for job #2.")).toBe(false);
  });
});

test("one tagline and one maker name: rail, Quick hero, footer and the diagnostics bundle", async () => {
  setup();
  await screen.findByText("Discovery complete.");
  const rail = screen.getByRole("complementary");
  expect(within(rail).getByText(TAGLINE)).toBeInTheDocument();
  expect(within(rail).getByAltText(MAKER_NAME)).toBeInTheDocument();
  expect(screen.getByText(`${TAGLINE}.`)).toBeInTheDocument();
  fireEvent.click(nav("Diagnostics"));
  const footer = screen.getByText("Tolv Ubo QX Halvedorn", { selector: "strong" }).parentElement;
  expect(footer).toHaveTextContent(`Tolv Ubo QX Halvedorn — ${TAGLINE}.`);
  expect(screen.getByText(`${MAKER_NAME} · 100% Local-First · Zero Cloud Telemetry`)).toBeInTheDocument();
  // The back end writes the same two texts into the bundle.
  const constant = (name: string) => header.match(new RegExp(`${name} = "([^"]*)"`))?.[1];
  expect(constant("kTagline")).toBe(TAGLINE);
  expect(constant("kBrandName")).toBe(MAKER_NAME);
});
