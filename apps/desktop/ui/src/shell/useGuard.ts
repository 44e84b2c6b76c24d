// The one in-flight guard, the activity it runs and the banners: every action that talks to the
// back end runs inside `guarded`, which refuses it silently while anything else runs, and hands it
// the shell's signal (see lifetime.ts).
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { errorText } from "../bridge/transport";
import type { TofuPinCheck } from "../types";
import { IDLE, INITIAL_ACTIVITY_STATE, activityReducer, activityViews } from "./activity";
import type { Activity, Clears, NoticeTone } from "./activity";

type TextUpdate = string | null | ((current: string | null) => string | null);

export function useGuard() {
  const [state, dispatch] = useReducer(activityReducer, INITIAL_ACTIVITY_STATE);
  const { errorBanner, noticeBanner, noticeTone, tofuMismatch } = state;
  /** What the shell is busy with, as the screens read it: a new value only when the activity changed. */
  const activity = useMemo(() => activityViews(state.activity), [state.activity]);
  // The activity as of now, for the guard and the window's listeners between renders.
  const activityNow = useRef<Activity>(IDLE);
  // The shell's lifetime on the page: made when it is mounted, aborted when it leaves.
  const life = useRef<AbortController | null>(null);
  useEffect(() => {
    const c = new AbortController();
    life.current = c;
    return () => c.abort();
  }, []);
  /** The shell's signal, for work outside the guard; aborted before the shell is mounted and after it left. */
  const lifetime = useCallback((): AbortSignal => life.current?.signal ?? AbortSignal.abort(), []);

  const setNoticeBanner = useCallback((text: TextUpdate, tone?: NoticeTone) => dispatch({ type: "notice", text, tone }), []);
  const setTofuMismatch = useCallback((check: TofuPinCheck | null) => dispatch({ type: "mismatch", check }), []);
  const showError = useCallback((text: string | null) => dispatch({ type: "error", text }), []);
  // The error banner of the print file's inspection, which a later inspection takes down.
  const inspectionBanner = useMemo(
    () => ({
      failed: (text: string) => dispatch({ type: "inspection_failed", text }),
      passed: () => dispatch({ type: "inspection_passed" }),
      cleared: () => dispatch({ type: "inspection_cleared" }),
    }),
    [],
  );

  /**
   * Takes the guard for `next` unless something runs or the shell is gone, and gives the action
   * the shell's signal; the caller releases it.
   */
  const claim = useCallback((next: Activity, clears: Clears): AbortSignal | null => {
    const signal = life.current?.signal;
    if (!signal || signal.aborted || activityNow.current.kind !== "idle") return null;
    activityNow.current = next;
    dispatch({ type: "start", activity: next, clears });
    return signal;
  }, []);
  const release = useCallback((kind: Activity["kind"]) => {
    activityNow.current = IDLE;
    dispatch({ type: "end", kind });
  }, []);
  const blocked = useCallback(() => activityNow.current.kind !== "idle", []);

  /**
   * The guard frame: one action at a time; a failure becomes the error banner. An action whose
   * shell is gone stops at its next `whileLive` await, so neither the banner nor the release runs.
   */
  const guarded = useCallback(
    async (next: Activity, clears: Clears, start: () => void, body: (signal: AbortSignal) => Promise<void>): Promise<void> => {
      const signal = claim(next, clears);
      if (signal === null) return;
      start();
      try {
        await body(signal);
      } catch (e) {
        showError(errorText(e));
      } finally {
        release(next.kind);
      }
    },
    [claim, release, showError],
  );

  return {
    activity,
    errorBanner,
    noticeBanner,
    noticeTone,
    tofuMismatch,
    lifetime,
    inspectionBanner,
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
