// Each screen re-renders with the slices it reads only: the Print and Scan screens side by side
// under the shell, each called by a component that counts its renders (the screen's hooks are
// the counter's, so it renders exactly when the screen would).
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { createApi } from "../src/bridge/api";
import { localTransport } from "../src/bridge/transport";
import { PrintScreen } from "../src/components/PrintScreen";
import { ScanScreen } from "../src/components/ScanScreen";
import { ShellProvider } from "../src/shell/ShellContext";
import { device, printCaps, route, scanCaps } from "./fixtures/devices";

const both = device({
  id: "p1",
  display_name: "Desk",
  has_printer: true,
  has_scanner: true,
  routes: [
    route({ id: "ipps://p1/ipp", uri: "ipps://p1/ipp", print_caps: printCaps("xerox-b235-gpa.bin") }),
    route({ id: "http://p1/eSCL", uri: "http://p1/eSCL", kind: "scanner", adapter: "escl", scan_caps: scanCaps("xerox-b235-caps.xml") }),
  ],
});
const attempt = { route_id: "r", route_label: "R", adapter: "ipp", status: "trying", detail: "", job_id: null, bytes_transferred: 0 };

afterEach(cleanup);

function setup() {
  const transport = localTransport((cmd) => {
    switch (cmd) {
      case "get_initial_state":
        return { platform: "linux", devices: [] };
      case "start_discovery":
        return { run_id: 1, phase: "Done.", complete: true, hosts_scanned: 0, devices: [both], issues: [] };
      case "list_tofu_pins":
        return [];
      default:
        throw new Error(`Command ${cmd} not found`);
    }
  });
  const renders = { print: 0, scan: 0 };
  function CountedPrint() {
    renders.print++;
    return PrintScreen();
  }
  function CountedScan() {
    renders.scan++;
    return ScanScreen();
  }
  render(
    <ShellProvider api={createApi(transport)}>
      <CountedPrint />
      <CountedScan />
    </ShellProvider>,
  );
  return { transport, renders };
}

test.each([
  {
    change: "a scan job's progress",
    act: (s: ReturnType<typeof setup>) => s.transport.emit("job:progress", { kind: "scanner", attempts: [attempt] }),
    print: false,
    scan: true,
  },
  {
    change: "a print job's progress",
    act: (s: ReturnType<typeof setup>) => s.transport.emit("job:progress", { kind: "printer", attempts: [attempt] }),
    print: true,
    scan: false,
  },
  { change: "a typed scan file name", act: () => fireEvent.change(screen.getByLabelText("Output File Name"), { target: { value: "x" } }), print: false, scan: true },
  { change: "typed copies", act: () => fireEvent.change(screen.getByLabelText("Copies"), { target: { value: "3" } }), print: true, scan: false },
  { change: "a file dragged over the window", act: (s: ReturnType<typeof setup>) => s.transport.emit("tolv://drag-drop", { type: "enter", paths: ["/a.pdf"] }), print: false, scan: false },
  { change: "Advanced Mode", act: () => fireEvent.keyDown(window, { key: "A", ctrlKey: true, shiftKey: true }), print: true, scan: true },
])("$change re-renders Print: $print, Scan: $scan", async (c) => {
  const s = setup();
  await waitFor(() => expect(screen.getByLabelText("Printer")).toHaveDisplayValue("Desk"));
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
  const before = { ...s.renders };
  act(() => void c.act(s));
  expect({ print: s.renders.print > before.print, scan: s.renders.scan > before.scan }).toEqual({ print: c.print, scan: c.scan });
});
