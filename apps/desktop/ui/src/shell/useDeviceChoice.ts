// The devices one kind of job can go to, the one chosen and its route: shared by printing and
// scanning, which differ only in what a change of device clears and how its notice is shown.
import { useEffect, useMemo, useRef, useState } from "react";
import type { Dispatch, SetStateAction } from "react";
import { deviceLabel, deviceLabels, goneSelectionNotice, selectionGone } from "../logic/devices";
import type { DeviceSummary, JobReceipt } from "../types";
import { midRun } from "./catalogue";
import type { CatalogueState } from "./catalogue";

/** What printing and scanning read from the rest of the shell. */
export interface JobInputs {
  catalogue: CatalogueState;
  advancedMode: boolean;
  activeTab: string;
  setReceipts: Dispatch<SetStateAction<JobReceipt[]>>;
  setLastJobKind: Dispatch<SetStateAction<"print" | "scan">>;
}

const offered = (devices: DeviceSummary[], kind: "printer" | "scanner", advancedMode: boolean) =>
  devices.filter(
    (d) =>
      (kind === "printer" ? d.has_printer : d.has_scanner) &&
      (d.reachability === "online_now" || (advancedMode && d.reachability === "saved_not_reached")),
  );

/**
 * The list shown while a run is going: the devices as last reported, with the chosen one as it
 * was before the run, in its place, so that the choice and what is fitted to it stay as they are
 * until the run has ended.
 */
function withChoiceKept(live: DeviceSummary[], settled: DeviceSummary[], chosen: DeviceSummary | null): DeviceSummary[] {
  if (chosen === null) return live;
  const at = live.findIndex((d) => d.id === chosen.id);
  if (at >= 0) return live.map((d, i) => (i === at ? chosen : d));
  const before = settled.slice(0, settled.indexOf(chosen)).filter((d) => live.some((x) => x.id === d.id)).length;
  return [...live.slice(0, before), chosen, ...live.slice(before)];
}

/**
 * `tellGone` shows the notice of a selection whose device is gone; `onMoved` runs whenever the
 * selection moves on by itself. Both are kept stable by the caller. The rules that move the
 * selection and reset the route work from the settled catalogue only (see catalogue.ts).
 */
export function useDeviceChoice(
  catalogue: CatalogueState,
  advancedMode: boolean,
  kind: "printer" | "scanner",
  tellGone: (text: string) => void,
  onMoved?: () => void,
) {
  const [selectedId, setSelectedId] = useState("");
  const [routeId, setRouteId] = useState("auto");
  const { devices, settled } = catalogue;
  const running = midRun(catalogue);
  const settledChoices = useMemo(() => offered(settled, kind, advancedMode), [settled, kind, advancedMode]);
  const liveChoices = useMemo(() => offered(devices, kind, advancedMode), [devices, kind, advancedMode]);
  const settledSelected = settledChoices.find((d) => d.id === selectedId) ?? null;
  const choices = useMemo(
    () => (running ? withChoiceKept(liveChoices, settledChoices, settledSelected) : liveChoices),
    [running, liveChoices, settledChoices, settledSelected],
  );
  const selected = choices.find((d) => d.id === selectedId) ?? null;
  const namesakes = useMemo(
    () => [...settled, ...devices].filter((d) => (kind === "printer" ? d.has_printer : d.has_scanner)),
    [settled, devices, kind],
  );
  const labels = useMemo(() => deviceLabels(choices, namesakes), [choices, namesakes]);
  // The selection's label as last shown, for the notice when the selected device vanishes.
  const shownLabel = useRef("");
  const label = selected ? (labels.get(selected.id) ?? selected.display_name) : null;
  // Declared before the effect that tells of a vanished selection, so this runs first.
  useEffect(() => {
    if (label !== null) shownLabel.current = label;
  }, [label]);
  // A selection that moves on because its device is gone says so.
  useEffect(() => {
    const list = settledChoices;
    const gone = selectionGone(selectedId, settled) && !list.some((d) => d.id === selectedId);
    const next = list[0];
    if (list.length === 0) {
      if (selectedId !== "") setSelectedId("");
      setRouteId("auto");
      onMoved?.();
    } else if (!list.some((d) => d.id === selectedId)) {
      setSelectedId(next?.id ?? "");
      setRouteId("auto");
      onMoved?.();
    }
    // Named as the list names it: the rules run on a settled catalogue, which the list shows.
    if (gone) tellGone(goneSelectionNotice(kind, shownLabel.current, next ? deviceLabel(labels, next) : null));
  }, [settled, settledChoices, labels, selectedId, kind, tellGone, onMoved]);
  useEffect(() => {
    if (routeId !== "auto" && !selected?.routes.some((r) => r.id === routeId && r.kind === kind && r.execution_ready))
      setRouteId("auto");
  }, [selected, routeId, kind]);
  return { choices, selectedId, setSelectedId, selected, labels, routeId, setRouteId };
}
