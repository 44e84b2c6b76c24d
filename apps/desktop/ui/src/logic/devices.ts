// How devices are named in lists: by their display name, with the host beside it where two
// entries of one list share a name, and the notice shown when a vanished device's selection
// moves on by itself.
import type { DeviceSummary } from "../types";

const nameKey = (d: DeviceSummary) => d.display_name.trim().toLowerCase();
const hostOf = (d: DeviceSummary) => d.host?.trim() || "Local OS";

/** The label of every device of `list`, by id. */
export function deviceLabels(list: DeviceSummary[]): Map<string, string> {
  const count = new Map<string, number>();
  for (const d of list) count.set(nameKey(d), (count.get(nameKey(d)) ?? 0) + 1);
  const labels = new Map<string, string>();
  for (const d of list) {
    labels.set(d.id, (count.get(nameKey(d)) ?? 0) > 1 ? `${d.display_name} (${hostOf(d)})` : d.display_name);
  }
  return labels;
}

export const deviceLabel = (labels: Map<string, string>, d: DeviceSummary): string => labels.get(d.id) ?? d.display_name;

/**
 * Whether the selected device left its list because it is gone (no longer in the catalogue,
 * or no longer reached in a way that lists it), rather than because advanced mode hid it.
 */
export function selectionGone(previousId: string, devices: DeviceSummary[]): boolean {
  if (previousId === "") return false;
  const still = devices.find((d) => d.id === previousId);
  return !still || (still.reachability !== "online_now" && still.reachability !== "saved_not_reached");
}

/** The notice for a selection that moved on because its device is gone. */
export function goneSelectionNotice(kind: "printer" | "scanner", previousLabel: string, next: string | null): string {
  return next === null
    ? `The selected ${kind} "${previousLabel}" is no longer available, and no other ${kind} is.`
    : `The selected ${kind} "${previousLabel}" is no longer available; "${next}" is selected instead.`;
}

export const isGonePrinterNotice = (text: string): boolean =>
  text.startsWith('The selected printer "') && !text.includes('The selected scanner "');
