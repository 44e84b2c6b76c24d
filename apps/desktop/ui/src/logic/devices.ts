// How devices are named in lists: by their display name, with what tells them apart beside it
// where two devices of one kind share a name, and the notice shown when a vanished device's
// selection moves on by itself.
import type { DeviceSummary } from "../types";

const nameKey = (d: DeviceSummary) => d.display_name.trim().toLowerCase();

/**
 * What tells a device apart from another of its name: its host, or for a local one its queue or
 * scanner device name (the back end's token for it, such as "test:0").
 */
function placeOf(d: DeviceSummary): string {
  const host = d.host?.trim();
  if (host) return host;
  for (const r of d.routes) {
    const token = r.backend_token?.trim();
    if (token) return token;
  }
  return "Local OS";
}

/**
 * The label of every device of `list`, by id. Names collide among the list and `among` (the
 * catalogue's devices of the list's kind, listed or not), so that a device keeps its label while
 * a namesake that is not reached now comes and goes, and the notice of one gone names the other
 * as the list does.
 */
export function deviceLabels(list: DeviceSummary[], among: DeviceSummary[] = []): Map<string, string> {
  const byId = new Map<string, DeviceSummary>();
  for (const d of [...among, ...list]) byId.set(d.id, d);
  const count = new Map<string, number>();
  for (const d of byId.values()) count.set(nameKey(d), (count.get(nameKey(d)) ?? 0) + 1);
  const labels = new Map<string, string>();
  for (const d of list) {
    labels.set(d.id, (count.get(nameKey(d)) ?? 0) > 1 ? `${d.display_name} (${placeOf(d)})` : d.display_name);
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
