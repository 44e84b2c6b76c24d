// The devices one kind of job can go to, the one chosen and its route: shared by printing and
// scanning, which differ only in what a change of device clears.
import { useEffect, useMemo, useRef, useState } from "react";
import { deviceLabels } from "../logic/devices";
import type { DeviceSummary } from "../types";

export function useDeviceChoice(devices: DeviceSummary[], advancedMode: boolean, kind: "printer" | "scanner") {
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
  // Declared before the caller's effect that tells of a vanished selection, so this runs first.
  useEffect(() => {
    if (label !== null) shownLabel.current = label;
  }, [label]);
  useEffect(() => {
    if (routeId !== "auto" && !selected?.routes.some((r) => r.id === routeId && r.kind === kind && r.execution_ready))
      setRouteId("auto");
  }, [selected, routeId, kind]);
  return { choices, selectedId, setSelectedId, selected, labels, shownLabel, routeId, setRouteId };
}
