// What the shell is busy with, and the banners that each start clears. One action runs at a time,
// so one value says which; every control that must wait reads `busy` from it. The error banner
// also remembers whether the print file's inspection set it, so that a later inspection that
// succeeds takes down its own text and no other.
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

/** How the notice is drawn: news of something done, or a warning (a choice that moved on by itself). */
export type NoticeTone = "success" | "warning";

export interface ActivityState {
  activity: Activity;
  errorBanner: string | null;
  /** The error text that the last failed inspection put into the banner, until forgotten. */
  inspectionError: string | null;
  noticeBanner: string | null;
  noticeTone: NoticeTone;
  tofuMismatch: TofuPinCheck | null;
}

type Update<T> = T | ((current: T) => T);

export type ActivityAction =
  | { type: "start"; activity: Activity; clears: Clears }
  | { type: "end"; kind: Activity["kind"] }
  /** The error banner set by anything but the inspection (`showError`). */
  | { type: "error"; text: string | null }
  | { type: "inspection_failed"; text: string }
  | { type: "inspection_passed" }
  /** No file to inspect: nothing the inspection showed is its own any more. */
  | { type: "inspection_cleared" }
  /** A new text takes the tone given (success when none is). */
  | { type: "notice"; text: Update<string | null>; tone?: NoticeTone }
  | { type: "mismatch"; check: TofuPinCheck | null };

export const IDLE: Activity = { kind: "idle" };

export const INITIAL_ACTIVITY_STATE: ActivityState = {
  activity: IDLE,
  errorBanner: null,
  inspectionError: null,
  noticeBanner: null,
  noticeTone: "success",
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
        ...state,
        activity: action.activity,
        errorBanner: c === "none" ? state.errorBanner : null,
        noticeBanner: c === "banners" || c === "all" ? null : state.noticeBanner,
        tofuMismatch: c === "all" ? null : state.tofuMismatch,
      };
    }
    case "end":
      // Only the action that runs ends itself.
      return state.activity.kind === action.kind ? { ...state, activity: IDLE } : state;
    case "error":
      return action.text === state.errorBanner && state.inspectionError === null
        ? state
        : { ...state, errorBanner: action.text, inspectionError: null };
    case "inspection_failed":
      return { ...state, errorBanner: action.text, inspectionError: action.text };
    case "inspection_passed":
      if (state.inspectionError === null) return state;
      // Any other error shown meanwhile stays.
      return { ...state, errorBanner: state.errorBanner === state.inspectionError ? null : state.errorBanner, inspectionError: null };
    case "inspection_cleared":
      return state.inspectionError === null ? state : { ...state, inspectionError: null };
    case "notice": {
      const noticeBanner = apply(action.text, state.noticeBanner);
      return noticeBanner === state.noticeBanner ? state : { ...state, noticeBanner, noticeTone: action.tone ?? "success" };
    }
    case "mismatch":
      return state.tofuMismatch === action.check ? state : { ...state, tofuMismatch: action.check };
  }
}

/** The views of the one activity value that the screens read. */
export type ActivityViews = ReturnType<typeof activityViews>;
export function activityViews(a: Activity) {
  return {
    busy: a.kind !== "idle",
    discoveryBusy: a.kind === "discovery",
    runningJob: a.kind === "job" ? a.job : null,
    studioEditBusy: a.kind === "studio_edit",
    cancelingJobId: a.kind === "canceling" ? a.jobId : null,
    verifyingAuthority: a.kind === "verifying" ? a.authority : null,
    acceptingPin: a.kind === "accepting_pin",
    dialogOpen: a.kind === "dialog",
  };
}
