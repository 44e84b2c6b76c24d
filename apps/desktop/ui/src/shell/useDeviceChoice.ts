// The devices one kind of job can go to, the one chosen and its route: shared by printing and
// scanning, which differ only in what a change of device clears and how its notice is shown.
import { useEffect, useMemo, useRef, useState } from "react";
import type { Dispatch, SetStateAction } from "react";
import { deviceLabels, goneSelectionNotice, selectionGone } from "../logic/devices";
import type { DeviceSummary, JobReceipt } from "../types";

/** What printing and scanning read from the rest of the shell. */
export interface JobInputs {
  devices: DeviceSummary[];
  advancedMode: boolean;
  activeTab: string;
  setReceipts: Dispatch<SetStateAction<JobReceipt[]>>;
  setLastJobKind: Dispatch<SetStateAction<"print" | "scan">>;
}

/**
 * `tellGone` shows the notice of a selection whose device is gone; `onMoved` runs whenever the
 * selection moves on by itself. Both are kept stable by the caller.
 */
export function useDeviceChoice(
  devices: DeviceSummary[],
  advancedMode: boolean,
  kind: "printer" | "scanner",
  tellGone: (text: string) => void,
  onMoved?: () => void,
) {
  const [selectedId, setSelectedId] = useState("");
  const [routeId, setRouteId] = useState("auto");
  const choices = useMemo(
    () =>
      devices.filter(
        (d) =>
          (kind === "printer" ? d.has_printer : d.has_scanner) &&
          (d.reachability === "online_now" || (advancedMode && d.reachability === "saved_not_reached")),
      ),
    [devices, advancedMode, kind],
  );
  const selected = choices.find((d) => d.id === selectedId) ?? null;
  const labels = useMemo(() => deviceLabels(choices), [choices]);
  // The selection's label as last shown, for the notice when the selected device vanishes.
  const shownLabel = useRef("");
  const label = selected ? (labels.get(selected.id) ?? selected.display_name) : null;
  // Declared before the effect that tells of a vanished selection, so this runs first.
  useEffect(() => {
    if (label !== null) shownLabel.current = label;
  }, [label]);
  // A selection that moves on because its device is gone says so.
  useEffect(() => {
    const gone = selectionGone(selectedId, devices) && !choices.some((d) => d.id === selectedId);
    const next = choices[0];
    if (choices.length === 0) {
      if (selectedId !== "") setSelectedId("");
      setRouteId("auto");
      onMoved?.();
    } else if (!choices.some((d) => d.id === selectedId)) {
      setSelectedId(next?.id ?? "");
      setRouteId("auto");
      onMoved?.();
    }
    if (gone) tellGone(goneSelectionNotice(kind, shownLabel.current, next ? (labels.get(next.id) ?? next.display_name) : null));
  }, [devices, choices, labels, selectedId, kind, tellGone, onMoved]);
  useEffect(() => {
    if (routeId !== "auto" && !selected?.routes.some((r) => r.id === routeId && r.kind === kind && r.execution_ready))
      setRouteId("auto");
  }, [selected, routeId, kind]);
  return { choices, selectedId, setSelectedId, selected, labels, routeId, setRouteId };
}
