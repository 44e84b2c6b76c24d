// The one in-flight guard, the activity it runs and the banners: every action that talks to the
// back end runs inside `guarded`, which refuses it silently while anything else runs.
import { useCallback, useEffect, useReducer, useRef } from "react";
import { errorText } from "../bridge/transport";
import type { TofuPinCheck } from "../types";
import { IDLE, INITIAL_ACTIVITY_STATE, activityReducer, activityViews } from "./activity";
import type { Activity, Clears } from "./activity";

type TextUpdate = string | null | ((current: string | null) => string | null);

export function useGuard() {
  const [{ activity, errorBanner, noticeBanner, tofuMismatch }, dispatch] = useReducer(activityReducer, INITIAL_ACTIVITY_STATE);
  // The activity as of now, for the guard and the window's listeners between renders.
  const activityNow = useRef<Activity>(IDLE);
  const mounted = useRef(true);
  // The error banner that the print file's inspection set, which a later inspection takes down.
  const inspectionErrorText = useRef<string | null>(null);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setErrorBanner = useCallback((text: TextUpdate) => dispatch({ type: "error", text }), []);
  const setNoticeBanner = useCallback((text: TextUpdate) => dispatch({ type: "notice", text }), []);
  const setTofuMismatch = useCallback((check: TofuPinCheck | null) => dispatch({ type: "mismatch", check }), []);
  const showError = useCallback((text: string | null) => {
    inspectionErrorText.current = null;
    dispatch({ type: "error", text });
  }, []);

  /** Takes the guard for `next` unless something runs; the caller releases it. */
  const claim = useCallback((next: Activity, clears: Clears): boolean => {
    if (activityNow.current.kind !== "idle") return false;
    activityNow.current = next;
    dispatch({ type: "start", activity: next, clears });
    return true;
  }, []);
  const release = useCallback((kind: Activity["kind"]) => {
    activityNow.current = IDLE;
    if (mounted.current) dispatch({ type: "end", kind });
  }, []);
  const blocked = useCallback(() => activityNow.current.kind !== "idle", []);

  /** The guard frame: one action at a time; a failure becomes the error banner. */
  const guarded = useCallback(
    async (next: Activity, clears: Clears, start: () => void, body: () => Promise<void>): Promise<void> => {
      if (!claim(next, clears)) return;
      start();
      try {
        await body();
      } catch (e) {
        if (mounted.current) showError(errorText(e));
      } finally {
        release(next.kind);
      }
    },
    [claim, release, showError],
  );

  return {
    ...activityViews(activity),
    errorBanner,
    noticeBanner,
    tofuMismatch,
    mounted,
    inspectionErrorText,
    setErrorBanner,
    setNoticeBanner,
    setTofuMismatch,
    showError,
    claim,
    release,
    blocked,
    guarded,
  };
}

export type Guard = ReturnType<typeof useGuard>;
