// A stand-in window host for looking at the built page in a plain browser: answers the
// commands from a scenario chosen by the page address (?scenario=lab|empty|stress) and pushes
// events the way the real host does. Never part of the application bundle.
(function () {
  const params = new URLSearchParams(location.search);
  const scenario = params.get("scenario") || "lab";
  const caps = window.__PREVIEW_CAPS__;
  const rtl = "طابعة المكتب الرئيسية";
  const long = "Printer-with-a-very-long-name-".repeat(10).slice(0, 300);
  const route = (o) => Object.assign({
    id: "ipp://printer.lab:631/ipp/print", kind: "printer", adapter: "ipp", families: ["ipp_everywhere", "air_print"],
    uri: "ipp://printer.lab:631/ipp/print", backend_token: null, display_name: "Lab Printer", make_and_model: null,
    device_uuid: null, serial_number: null, mac_address: null, host: "printer.lab", port: 631, source_label: "mDNS / Bonjour",
    source_uri: null, proof_type: "IPP Get-Printer-Attributes", reachability: "online_now", execution_ready: true, priority: 10,
    stale_generations: 0, checked_at: null, print_caps: null, scan_caps: null, notes: [] }, o);
  const printer = {
    id: "dev-printer", display_name: "Xerox B235 Lab", make_and_model: "Xerox(R) B235 MFP", device_uuid: "67bbb526-3a17-474f-a567-2ca5f6156613",
    serial_number: null, mac_address: null, host: "printer.lab", reachability: "online_now", has_printer: true, has_scanner: true,
    supplies: [{ name: "Black Toner", color: "#000000", percent: 62 }, { name: "Drum", color: null, percent: 2 }, { name: "Waste", color: "blue", percent: null }],
    alerts: ["media-jam-open-door"],
    routes: [
      route({ id: "ipps://printer.lab:631/ipp/print", uri: "ipps://printer.lab:631/ipp/print", print_caps: caps.print["xerox-b235-gpa.bin"], priority: 5 }),
      route({ print_caps: caps.print["xerox-b235-gpa.bin"] }),
      route({ id: "socket://printer.lab:9100", uri: "socket://printer.lab:9100", adapter: "app_socket", families: ["app_socket"], source_label: "LAN sweep", proof_type: "TCP 9100 open", priority: 40 }),
      route({ id: "http://printer.lab:80/eSCL", uri: "http://printer.lab:80/eSCL", kind: "scanner", adapter: "escl", families: ["air_scan", "escl"], proof_type: "eSCL ScannerCapabilities", scan_caps: caps.scan["xerox-b235-caps.xml"] }),
    ],
  };
  const cupsQueue = {
    id: "dev-queue", display_name: "Office Queue", make_and_model: "HP LaserJet 100 color MFP M175", host: null, reachability: "saved_not_reached",
    has_printer: true, has_scanner: false, supplies: [], alerts: [],
    routes: [route({ id: "cups:office", uri: "ipp://localhost/printers/office", adapter: "system_print", families: ["system"], backend_token: "office", source_label: "CUPS queue", proof_type: "lpstat", reachability: "saved_not_reached", print_caps: caps.print["cups-hp-laserjet-100-m175-gpa.bin"] })],
  };
  let devices;
  if (scenario === "empty") devices = [];
  else if (scenario === "stress") {
    devices = [];
    for (let i = 0; i < 500; i++) {
      const name = i === 0 ? long : i === 1 ? rtl : i === 2 ? "🖨️ Drucker 🧾 Ünïcödé 打印机" : `Printer ${i}`;
      devices.push(Object.assign({}, printer, { id: `dev-${i}`, display_name: name, make_and_model: i < 3 ? name : "Model " + i, host: i === 0 ? long : `10.0.${i >> 8}.${i & 255}` }));
    }
  } else devices = [printer, cupsQueue];
  const pages = scenario === "empty" ? [] : [1, 2, 3].map((n) => ({ id: "page-" + n, page_number: n, thumbnail_data_url: "", width_px: 2550, height_px: 3300, size_bytes: 180000 * n, likely_blank: n === 3 }));
  const receipts = scenario === "empty" ? [] : [{
    id: "r1", kind: "printer", device_name: scenario === "stress" ? long : "Xerox B235 Lab", device_id: "dev-printer", outcome: "sent_to_printer",
    summary: "Sent over IPPS on the first route.", output_paths: [], page_count: 1,
    attempts: [
      { route_id: "ipps://printer.lab:631/ipp/print", route_label: "IPPS · mDNS / Bonjour", adapter: "ipp", status: "sent_to_printer", detail: "Printer accepted job 42.", job_id: "42", bytes_transferred: 1536 },
      { route_id: "socket://printer.lab:9100", route_label: "AppSocket · LAN sweep", adapter: "app_socket", status: "not_tried", detail: "", job_id: null, bytes_transferred: null },
    ],
    support_ref: "QV-UI-ABC234", created_at: "2026-12-26T10:00:00Z", metadata: { winner_uri: "ipps://printer.lab:631/ipp/print" } },
    { id: "r2", kind: "scanner", device_name: rtl, device_id: "dev-printer", outcome: "saved", summary: "Saved 2 page(s) as PDF. 🧾", output_paths: ["/home/user/Documents/Tolv Ubo QX Halvedorn/scan.pdf"], page_count: 2, attempts: [], support_ref: null, created_at: "2026-12-26T10:01:00Z", metadata: {} }];
  const pins = scenario === "empty" ? [] : [{ authority: "printer.lab:631", sha256_fingerprint: "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89", first_seen_at: "", last_seen_at: "", trusted: true }];
  const issues = scenario === "empty" ? [] : [{ lane: "wsd", kind: "timeout", summary: "WS-Discovery probe timed out after 3 s." }];
  const progress = (over) => Object.assign({ run_id: 1, phase: "Discovery complete: 2 device(s) found.", complete: true, canceled: false, hosts_scanned: scenario === "empty" ? 0 : 37, devices, issues }, over);
  const answers = {
    get_initial_state: () => ({ platform: "linux", version: "0.1.0", apple_bridge_available: false, default_scan_dir: "/home/user/Documents/Tolv Ubo QX Halvedorn", devices: [], receipts, tofu_pins: pins, studio_pages: pages }),
    start_discovery: () => progress({}),
    probe_manual_target_cmd: () => progress({}),
    list_tofu_pins: () => pins,
    inspect_print_file: (a) => ({ file_path: a.filePath, file_name: a.filePath.split("/").pop(), kind_label: "PDF document", mime: "application/pdf", size_bytes: 48213, page_count: 3, width_px: null, height_px: null, printable: true, delivery_strategy: "native", strategy_summary: "The printer takes PDF directly.", preview_data_url: null }),
    "plugin:event|listen": () => null,
    "plugin:event|unlisten": () => null,
  };
  window.webkit = { messageHandlers: { tolv: { postMessage: async (text) => {
    const { cmd, args } = JSON.parse(text);
    const f = answers[cmd];
    if (!f) throw new Error("Command " + cmd + " not found");
    return JSON.stringify(f(args));
  } } } };
  window.__PREVIEW__ = {
    drop: (paths) => window.__TOLV_EVENT__ && window.__TOLV_EVENT__("tolv://drag-drop", { type: "drop", paths }),
    event: (name, payload) => window.__TOLV_EVENT__ && window.__TOLV_EVENT__(name, payload),
  };
})();
