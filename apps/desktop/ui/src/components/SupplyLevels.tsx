// Alerts and marker supply bars of one device.
import { CircleAlert } from "lucide-react";
import { supplyBarWidth, supplyColor, supplyLevel } from "../logic/diagnostics";
import type { SupplyLevel } from "../types";

export function SupplyLevels({ supplies, alerts }: { supplies: SupplyLevel[]; alerts: string[] }) {
  if (supplies.length === 0 && alerts.length === 0) return null;
  return (
    <div className="mt-3 flex flex-col gap-2 border-t qv-border pt-3">
      {alerts.length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {alerts.map((a, i) => (
            <span key={`${i}-${a}`} className="tolv-badge-warning inline-flex max-w-full items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium">
              <CircleAlert aria-hidden className="h-3.5 w-3.5 shrink-0" />
              <span className="truncate" dir="auto">{a.replaceAll("-", " ")}</span>
            </span>
          ))}
        </div>
      )}
      {supplies.length > 0 && (
        <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
          {supplies.map((s, i) => {
            const level = supplyLevel(s.percent);
            return (
              <div key={`${i}-${s.name}`} className="min-w-0">
                <div className="flex items-center justify-between gap-2 text-xs">
                  <span className="truncate" dir="auto">{s.name}</span>
                  <span className="shrink-0 font-semibold">{level === null ? "—" : `${level}%`}</span>
                </div>
                <div
                  role="progressbar"
                  aria-label={`${s.name} supply level`}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  {...(level === null ? {} : { "aria-valuenow": level })}
                  aria-valuetext={level === null ? "Unknown" : `${level}%`}
                  className="qv-muted mt-1 h-1.5 overflow-hidden rounded-full"
                >
                  <div className="h-full rounded-full" style={{ width: `${supplyBarWidth(level)}%`, background: supplyColor(s.color) }} />
                </div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
