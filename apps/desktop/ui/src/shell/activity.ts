// What the shell is busy with, and the banners that each start clears. One action runs at a time,
// so one value says which; every control that must wait reads `busy` from it.
import type { TofuPinCheck } from "../types";

export type RunningJob = null | "print" | "scan" | "studio" | "studio_save";

export type Activity =
  | { kind: "idle" }
  | { kind: "discovery" }
  | { kind: "job"; job: Exclude<RunningJob, null> }
  | { kind: "studio_edit" }
  | { kind: "canceling"; jobId: string }
  | { kind: "verifying"; authority: string }
  | { kind: "accepting_pin" }
  | { kind: "dialog" };

/** Which banners a start takes down: none, the error, both, or both and the certificate notice. */
export type Clears = "none" | "error" | "banners" | "all";

export interface ActivityState {
  activity: Activity;
  errorBanner: string | null;
  noticeBanner: string | null;
  tofuMismatch: TofuPinCheck | null;
}

type Update<T> = T | ((current: T) => T);

export type ActivityAction =
  | { type: "start"; activity: Activity; clears: Clears }
  | { type: "end"; kind: Activity["kind"] }
  | { type: "error"; text: Update<string | null> }
  | { type: "notice"; text: Update<string | null> }
  | { type: "mismatch"; check: TofuPinCheck | null };

export const IDLE: Activity = { kind: "idle" };

export const INITIAL_ACTIVITY_STATE: ActivityState = {
  activity: IDLE,
  errorBanner: null,
  noticeBanner: null,
  tofuMismatch: null,
};

const apply = <T,>(update: Update<T>, current: T): T =>
  typeof update === "function" ? (update as (c: T) => T)(current) : update;

export function activityReducer(state: ActivityState, action: ActivityAction): ActivityState {
  switch (action.type) {
    case "start": {
      // A start while another action runs is refused by the guard before it gets here.
      if (state.activity.kind !== "idle") return state;
      const c = action.clears;
      return {
        activity: action.activity,
        errorBanner: c === "none" ? state.errorBanner : null,
        noticeBanner: c === "banners" || c === "all" ? null : state.noticeBanner,
        tofuMismatch: c === "all" ? null : state.tofuMismatch,
      };
    }
    case "end":
      // Only the action that runs ends itself.
      return state.activity.kind === action.kind ? { ...state, activity: IDLE } : state;
    case "error": {
      const errorBanner = apply(action.text, state.errorBanner);
      return errorBanner === state.errorBanner ? state : { ...state, errorBanner };
    }
    case "notice": {
      const noticeBanner = apply(action.text, state.noticeBanner);
      return noticeBanner === state.noticeBanner ? state : { ...state, noticeBanner };
    }
    case "mismatch":
      return state.tofuMismatch === action.check ? state : { ...state, tofuMismatch: action.check };
  }
}

/** The views of the one activity value that the screens read. */
export function activityViews(a: Activity) {
  return {
    busy: a.kind !== "idle",
    discoveryBusy: a.kind === "discovery",
    runningJob: (a.kind === "job" ? a.job : null) as RunningJob,
    studioEditBusy: a.kind === "studio_edit",
    cancelingJobId: a.kind === "canceling" ? a.jobId : null,
    verifyingAuthority: a.kind === "verifying" ? a.authority : null,
    acceptingPin: a.kind === "accepting_pin",
    dialogOpen: a.kind === "dialog",
  };
}
