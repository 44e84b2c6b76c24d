// Behind the automatic route choice: lanes, devices and their routes, discovery issues,
// trusted TLS fingerprints, the probe box and the diagnostics export.
import { Download, ShieldCheck } from "lucide-react";
import { MAKER_NAME, TAGLINE } from "../brand";
import { useSlice } from "../shell/ShellContext";
import { ReceiptHistory } from "./JobProgress";
import { ProtocolMatrix } from "./ProtocolMatrix";
import { SupplyLevels } from "./SupplyLevels";
import { Card, ReachabilityChip, inkButton, inputClass, plainButton, primaryButton } from "./ui";

function TrustPinsPanel() {
  const { tofuPins, tofuMismatch: m, acceptPin, dismissMismatch, reverify } = useSlice("trust");
  const { busy, acceptingPin, verifyingAuthority } = useSlice("activity");
  if (tofuPins.length === 0) return null;
  return (
    <Card className="flex flex-col gap-3">
      <h3 className="tolv-display flex items-center gap-2 text-lg font-semibold">
        <ShieldCheck aria-hidden className="h-5 w-5 shrink-0" style={{ color: "#1FA971" }} />
        Trusted TLS Device Fingerprints (TOFU)
      </h3>
      {m && (
        <div className="tolv-badge-warning flex flex-col gap-2 rounded-xl p-3 text-sm">
          <strong className="break-words">Certificate rotation detected on {m.authority}</strong>
          {m.expected_fingerprint && <span className="font-mono text-xs break-all">Expected: {m.expected_fingerprint}</span>}
          <span className="font-mono text-xs break-all">Observed: {m.observed_fingerprint}</span>
          <div className="flex flex-wrap gap-2">
            <button type="button" className={primaryButton} disabled={busy} onClick={() => void acceptPin()}>
              {acceptingPin ? "Trusting…" : "Trust Rotated Certificate"}
            </button>
            <button type="button" className={plainButton} disabled={busy} onClick={dismissMismatch}>Dismiss</button>
          </div>
        </div>
      )}
      <ul className="flex flex-col gap-2">
        {tofuPins.map((p, i) => (
          <li key={`${i}-${p.authority}`} className="flex min-w-0 flex-wrap items-center justify-between gap-2 rounded-xl border qv-border p-3">
            <div className="min-w-0 flex-1 basis-48">
              <div className="truncate font-mono text-sm font-bold">{p.authority}</div>
              <div className="truncate font-mono text-xs qv-secondary">SHA-256: {p.sha256_fingerprint}</div>
            </div>
            <button
              type="button"
              className={plainButton}
              disabled={busy || verifyingAuthority !== null}
              onClick={() => void reverify(p.authority)}
            >
              {verifyingAuthority === p.authority ? "Verifying…" : "Re-verify TLS"}
            </button>
          </li>
        ))}
      </ul>
    </Card>
  );
}

function DeviceCatalogView() {
  const { devices } = useSlice("discovery");
  const { advancedMode } = useSlice("view");
  if (devices.length === 0) {
    return (
      <Card>
        <p className="text-center text-sm qv-secondary">
          No devices in catalog yet. Click <strong>Scan Network</strong> or probe an IP address.
        </p>
      </Card>
    );
  }
  return (
    <>
      {devices.map((d, i) => (
        <Card key={`${i}-${d.id}`} className="flex flex-col gap-2">
          <div className="flex flex-wrap items-start justify-between gap-2">
            <div className="min-w-0 flex-1 basis-48">
              <h3 className="tolv-display text-base font-semibold break-words" dir="auto">{d.display_name}</h3>
              <p className="text-xs break-words qv-secondary" dir="auto">
                {d.make_and_model && d.make_and_model !== d.display_name ? `${d.make_and_model} · ` : ""}
                {d.host ?? "Local OS"}
                {advancedMode && d.device_uuid ? ` · UUID ${d.device_uuid}` : ""}
              </p>
            </div>
            <ReachabilityChip value={d.reachability} />
          </div>
          <SupplyLevels supplies={d.supplies} alerts={d.alerts} />
          {d.routes.map((r, j) => (
            <div key={`${j}-${r.id}`} className="qv-muted min-w-0 rounded-xl p-3 text-sm">
              <div className="flex flex-wrap items-start justify-between gap-x-3 gap-y-1">
                <span className="min-w-0 font-semibold break-words" dir="auto">
                  {r.kind === "printer" ? "Print" : "Scan"} · {r.adapter.toUpperCase()} ({r.source_label})
                </span>
                <span className="min-w-0 text-xs break-words qv-secondary">{r.proof_type}</span>
              </div>
              {advancedMode && (
                <p className="mt-1 font-mono text-xs break-all">
                  {r.uri}
                  {r.backend_token ? ` · token=${r.backend_token}` : ""}
                </p>
              )}
              {r.notes.length > 0 && <p className="mt-1 text-xs break-words qv-secondary" dir="auto">{r.notes.join(" ")}</p>}
            </div>
          ))}
        </Card>
      ))}
    </>
  );
}

export function DiagnosticsScreen() {
  const { busy } = useSlice("activity");
  const { platform, appleBridgeAvailable } = useSlice("view");
  const discovery = useSlice("discovery");
  const { receipts, receiptFilter, setReceiptFilter, exportDiagnostics } = useSlice("records");
  return (
    <div className="flex flex-col gap-4">
      <Card className="flex flex-col gap-3">
        <div className="flex flex-wrap items-start justify-between gap-3">
          <div className="min-w-0 flex-1 basis-64">
            <h2 className="tolv-display text-xl font-semibold">Network &amp; Device Diagnostics</h2>
            <p className="mt-1 text-xs qv-secondary">
              Side-effect-free accounting of every Bonjour, WS-Discovery, USB, LAN, ICA, SANE, and CUPS route.
            </p>
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <label className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                checked={discovery.includeSubnetSweep}
                disabled={busy}
                onChange={(e) => discovery.setIncludeSubnetSweep(e.target.checked)}
              />
              Include LAN /24 Sweep
            </label>
            <button type="button" className={inkButton} disabled={busy} onClick={() => void exportDiagnostics()}>
              <Download aria-hidden className="h-4 w-4" />
              Export Diagnostics (.json)
            </button>
          </div>
        </div>
        <div className="flex flex-wrap gap-1.5 text-xs font-semibold">
          <span className="tolv-badge-success rounded-full px-2.5 py-0.5">Platform: {platform}</span>
          <span className="tolv-badge-info rounded-full px-2.5 py-0.5">IPP/IPPS + eSCL + AppSocket + LPD + SNMP + WSD</span>
          <span className={`rounded-full px-2.5 py-0.5 ${appleBridgeAvailable ? "tolv-badge-success" : "qv-muted qv-secondary"}`}>
            Apple PDFKit Raster + Vision OCR + ICA: {appleBridgeAvailable ? "Active" : "Unavailable"}
          </span>
        </div>
        <div className="flex flex-col gap-2 sm:flex-row">
          <input
            type="text"
            className={`${inputClass} font-mono`}
            aria-label="Probe IP address or URI"
            placeholder="Probe IP or URI (e.g. 192.168.0.22)"
            value={discovery.manualTarget}
            disabled={busy}
            onChange={(e) => discovery.setManualTarget(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) void discovery.probe();
            }}
          />
          <button type="button" className={`${primaryButton} shrink-0`} disabled={busy || discovery.manualTarget.trim() === ""} onClick={() => void discovery.probe()}>
            Probe Target
          </button>
        </div>
        {discovery.issues.map((issue, i) => (
          <div key={`${i}-${issue.lane}`} className="tolv-badge-warning rounded-xl px-3 py-2 text-sm break-words" dir="auto">
            <strong className="uppercase">{issue.lane}:</strong> {issue.summary}
          </div>
        ))}
      </Card>
      <ProtocolMatrix scope="diagnostics" />
      <TrustPinsPanel />
      <DeviceCatalogView />
      <ReceiptHistory receipts={receipts} filter={receiptFilter} onFilterChange={setReceiptFilter} />
      <footer className="flex flex-wrap items-center justify-between gap-2 rounded-xl border qv-border px-4 py-3 text-xs qv-secondary">
        <span>
          <strong className="text-[var(--text-primary)]">Tolv Ubo QX Halvedorn</strong> — {TAGLINE}.
        </span>
        <span>{MAKER_NAME} · 100% Local-First · Zero Cloud Telemetry</span>
      </footer>
    </div>
  );
}
