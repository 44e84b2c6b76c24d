// The catalogue as the page knows it, twice: `devices` as last reported, which the header and the
// lists follow while a discovery run is still going, and `settled` as of the last complete
// record, which the choice of device and route works from. A record in the middle of a run shows
// the devices not yet found again as not online; a choice made from it would move to another
// device and stay there after the run found the chosen one again.
import type { DeviceSummary, DiscoveryProgress } from "../types";

export interface CatalogueState {
  devices: DeviceSummary[];
  settled: DeviceSummary[];
}

export type CatalogueAction =
  /** A progress record: an event, or the answer of a run or a probe. */
  | { type: "progress"; progress: DiscoveryProgress }
  /** A catalogue that is whole by itself (the initial state). */
  | { type: "replace"; devices: DeviceSummary[] }
  /** A run that failed: what its records showed on the way is not the catalogue. */
  | { type: "abandon" };

export const INITIAL_CATALOGUE: CatalogueState = { devices: [], settled: [] };

export function catalogueReducer(state: CatalogueState, action: CatalogueAction): CatalogueState {
  switch (action.type) {
    case "progress": {
      const { devices, complete } = action.progress;
      return complete ? { devices, settled: devices } : { ...state, devices };
    }
    case "replace":
      return { devices: action.devices, settled: action.devices };
    case "abandon":
      return state.devices === state.settled ? state : { ...state, devices: state.settled };
  }
}

/** Whether the live list shows a run that has not ended. */
export const midRun = (c: CatalogueState): boolean => c.devices !== c.settled;
