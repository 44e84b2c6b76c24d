// The route model at a glance: every transport of the scope as a row with its state.
import { CircleCheck, CircleX, LoaderCircle, Printer, Radar, ScanLine, ShieldCheck, TriangleAlert } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { memo } from "react";
import { composeMatrix, isRowClickable } from "../logic/matrix";
import type { LaneState, MatrixScope, ProtocolRow } from "../logic/matrix";
import type { DeviceSummary, TofuPin } from "../types";
import { useSlice } from "../shell/ShellContext";
import { Card } from "./ui";

export const MATRIX_HEADING = "Halvedorn Route Matrix";
const SUBTITLE_ALL =
  "Live green/red accounting of every protocol Tolv Ubo QX Halvedorn throws at your network, refreshed with every discovery run.";

export function laneStateStyle(state: LaneState): { border: string; background: string; dot: string; badge: string; ink: string } {
  switch (state) {
    case "ready":
      return { border: "#1FA97173", background: "color-mix(in srgb, var(--success-bg) 50%, transparent)", dot: "#1FA971", badge: "tolv-badge-success", ink: "var(--success-ink)" };
    case "standby":
      return { border: "#D99E0073", background: "color-mix(in srgb, var(--warning-bg) 55%, transparent)", dot: "#D99E00", badge: "tolv-badge-warning", ink: "var(--warning-ink)" };
    case "checking":
      return { border: "#1560FF66", background: "color-mix(in srgb, var(--info-bg) 55%, transparent)", dot: "#1560FF", badge: "tolv-badge-info", ink: "var(--info-ink)" };
    default:
      return { border: "#E5484D59", background: "color-mix(in srgb, var(--error-bg) 50%, transparent)", dot: "#E5484D", badge: "tolv-badge-error", ink: "var(--error-ink)" };
  }
}

function StateIcon({ state }: { state: LaneState }) {
  const s = laneStateStyle(state);
  const cls = "mt-0.5 h-4 w-4 shrink-0";
  if (state === "ready") return <CircleCheck aria-hidden className={cls} style={{ color: s.ink }} />;
  if (state === "standby") return <TriangleAlert aria-hidden className={cls} style={{ color: s.ink }} />;
  if (state === "checking") return <LoaderCircle aria-hidden className={`${cls} animate-spin`} style={{ color: s.ink }} />;
  return <CircleX aria-hidden className={cls} style={{ color: s.ink }} />;
}

interface GroupProps {
  title: string;
  Icon: LucideIcon;
  rows: ProtocolRow[];
  pinnableRouteIds?: Set<string>;
  selectedRouteId?: string;
  onSelectRoute?: (id: string) => void;
  busy: boolean;
  advanced: boolean;
}

export function ProtocolLaneGroup({ title, Icon, rows, pinnableRouteIds, selectedRouteId, onSelectRoute, busy, advanced }: GroupProps) {
  const count = (s: LaneState) => rows.filter((r) => r.state === s).length;
  let counts = `${count("ready")} working`;
  if (count("standby") > 0) counts += ` · ${count("standby")} standby`;
  if (count("checking") > 0) counts += ` · ${count("checking")} checking`;
  counts += ` · ${count("unavailable")} unavailable`;
  return (
    <div className="min-w-0">
      <div className="mb-2 flex flex-wrap items-center justify-between gap-x-3 gap-y-1">
        <h4 className="flex min-w-0 items-center gap-2 text-xs font-bold tracking-wide uppercase qv-secondary">
          <Icon aria-hidden className="h-4 w-4 shrink-0" />
          <span className="min-w-0 break-words" dir="auto">{title}</span>
        </h4>
        <span className="text-xs qv-secondary">{counts}</span>
      </div>
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
        {rows.map((row) => {
          const style = laneStateStyle(row.state);
          const clickable = isRowClickable(row, pinnableRouteIds, !!onSelectRoute);
          const pinned = clickable && row.matchedRoute?.id === selectedRouteId;
          const body = (
            <>
              <div className="flex min-w-0 items-start gap-2">
                <StateIcon state={row.state} />
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm font-semibold">{row.name}</div>
                  <div className="truncate font-mono text-[11px] qv-secondary">{row.transport}</div>
                </div>
                {pinned ? (
                  <span className="shrink-0 rounded-full px-2 py-0.5 text-[11px] font-bold" style={{ background: "#F5B700", color: "#0C1524" }}>
                    Pinned
                  </span>
                ) : (
                  <span className={`inline-flex max-w-[45%] shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-[11px] font-semibold ${style.badge}`}>
                    <span aria-hidden className="h-1.5 w-1.5 shrink-0 rounded-full" style={{ background: style.dot }} />
                    <span className="truncate">{row.badgeText}</span>
                  </span>
                )}
              </div>
              <p className="mt-1 line-clamp-2 text-xs break-words qv-secondary" dir="auto">{row.detail}</p>
              {advanced && row.matchedRoute && (
                <p className="mt-1 truncate font-mono text-[11px] qv-secondary">{row.matchedRoute.uri}</p>
              )}
            </>
          );
          const boxStyle = pinned
            ? { borderColor: "#F5B700", boxShadow: "0 0 0 3px #F5B70066", background: "#F5B70014" }
            : { borderColor: style.border, background: style.background };
          const cls = "block w-full min-w-0 rounded-xl border p-3 text-left";
          return clickable ? (
            <button
              key={row.id}
              type="button"
              className={`${cls} cursor-pointer disabled:cursor-not-allowed disabled:opacity-60`}
              style={boxStyle}
              disabled={busy}
              aria-pressed={pinned}
              title={pinned ? "Click to return to Auto failover" : `Click to pin ${row.name}`}
              data-row={row.id}
              onClick={() => row.matchedRoute && onSelectRoute?.(pinned ? "auto" : row.matchedRoute.id)}
            >
              {body}
            </button>
          ) : (
            <div key={row.id} className={cls} style={boxStyle} data-row={row.id}>
              {body}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export interface ProtocolMatrixProps {
  scope: MatrixScope;
  devices: DeviceSummary[];
  selectedPrinter?: DeviceSummary | null;
  selectedScanner?: DeviceSummary | null;
  selectedRouteId?: string;
  onSelectRoute?: (id: string) => void;
  discoveryBusy: boolean;
  busy: boolean;
  appleBridgeAvailable: boolean;
  platform?: string;
  tofuPins: TofuPin[];
  hostsScanned: number;
  advanced: boolean;
}

/** The scope's own selection and route, from the screen that shows them. */
export type MatrixSelection = Pick<ProtocolMatrixProps, "selectedPrinter" | "selectedScanner" | "selectedRouteId" | "onSelectRoute">;

/** The matrix of a scope: what every scope shows comes from the shell, the selection from the screen. */
export function ProtocolMatrix({ scope, ...selection }: { scope: MatrixScope } & MatrixSelection) {
  const { devices, hostsScanned } = useSlice("discovery");
  const { discoveryBusy, busy } = useSlice("activity");
  const { platform, appleBridgeAvailable, advancedMode } = useSlice("view");
  const { tofuPins } = useSlice("trust");
  return (
    <MatrixView
      scope={scope}
      devices={devices}
      platform={platform}
      discoveryBusy={discoveryBusy}
      busy={busy}
      appleBridgeAvailable={appleBridgeAvailable}
      tofuPins={tofuPins}
      hostsScanned={hostsScanned}
      advanced={advancedMode}
      {...selection}
    />
  );
}

// Composed again only when one of its inputs changed, not with every change of the slices above.
const MatrixView = memo(function MatrixView(props: ProtocolMatrixProps) {
  const { scope, selectedPrinter, selectedScanner, discoveryBusy } = props;
  const m = composeMatrix({ ...props, platform: props.platform ?? "macos" });
  const title =
    scope === "print"
      ? selectedPrinter ? `Print Protocols — ${selectedPrinter.display_name}` : "Print Protocols Enabled"
      : scope === "scan"
        ? selectedScanner ? `Scan Protocols — ${selectedScanner.display_name}` : "Scan Protocols Enabled"
        : scope === "diagnostics" ? `${MATRIX_HEADING} — All Network Devices` : MATRIX_HEADING;
  const subtitle =
    scope === "print"
      ? "Every print method we try automatically. Green answered and works; red did not answer on this printer. Click any green or standby transport path to pin it."
      : scope === "scan"
        ? "Every scan method we try automatically. Green answered and works; red did not answer on this scanner. Click any green or standby transport path to pin it."
        : SUBTITLE_ALL;
  const named = scope !== "diagnostics";
  const printTitle = named && selectedPrinter ? `Print Methods (${selectedPrinter.display_name})` : `Print Methods (${m.printRows.length} Protocols)`;
  const scanTitle = named && selectedScanner ? `Scan Methods (${selectedScanner.display_name})` : `Scan Methods & OCR (${m.scanRows.length} Protocols)`;
  const printPinning = scope === "print" && !!selectedPrinter;
  const scanPinning = scope === "scan" && !!selectedScanner;
  return (
    <Card className="flex flex-col gap-4" >
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0 flex-1 basis-64">
          <h3 className="tolv-display flex min-w-0 items-center gap-2 text-lg font-semibold">
            <ShieldCheck aria-hidden className="h-5 w-5 shrink-0" style={{ color: "#1FA971" }} />
            <span className="min-w-0 break-words" dir="auto">{title}</span>
          </h3>
          <p className="mt-1 text-xs qv-secondary">{subtitle}</p>
        </div>
        <div className="flex flex-wrap items-center gap-1.5" data-testid="matrix-badges">
          {discoveryBusy ? (
            <span className="tolv-badge-info inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-semibold">
              <LoaderCircle aria-hidden className="h-3 w-3 animate-spin" />
              Checking {m.counts.total} protocols…
            </span>
          ) : (
            <>
              <span className="tolv-badge-success inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-semibold">
                <span aria-hidden className="h-1.5 w-1.5 rounded-full" style={{ background: "#1FA971" }} />
                {m.counts.ready} / {m.counts.total} Ready
              </span>
              {m.counts.standby > 0 && (
                <span className="tolv-badge-warning inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-semibold">
                  <span aria-hidden className="h-1.5 w-1.5 rounded-full" style={{ background: "#D99E00" }} />
                  {m.counts.standby} Standby
                </span>
              )}
              <span className="tolv-badge-error inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-semibold">
                <span aria-hidden className="h-1.5 w-1.5 rounded-full" style={{ background: "#E5484D" }} />
                {m.counts.unavailable} Red
              </span>
            </>
          )}
        </div>
      </div>
      {m.printRows.length > 0 && (
        <ProtocolLaneGroup
          title={printTitle}
          Icon={Printer}
          rows={m.printRows}
          busy={props.busy}
          advanced={props.advanced}
          {...(printPinning ? { pinnableRouteIds: m.printPinnable, selectedRouteId: props.selectedRouteId, onSelectRoute: props.onSelectRoute } : {})}
        />
      )}
      {m.scanRows.length > 0 && (
        <ProtocolLaneGroup
          title={scanTitle}
          Icon={ScanLine}
          rows={m.scanRows}
          busy={props.busy}
          advanced={props.advanced}
          {...(scanPinning ? { pinnableRouteIds: m.scanPinnable, selectedRouteId: props.selectedRouteId, onSelectRoute: props.onSelectRoute } : {})}
        />
      )}
      {m.laneRows.length > 0 && (
        <ProtocolLaneGroup
          title={`Discovery, Telemetry & Security (${m.laneRows.length} Lanes)`}
          Icon={Radar}
          rows={m.laneRows}
          busy={props.busy}
          advanced={props.advanced}
        />
      )}
    </Card>
  );
});
