// Trust on first use: the pinned certificates, checking one again, and accepting a rotated one.
import { useCallback, useMemo, useState } from "react";
import type { Api } from "../bridge/api";
import { mismatchMessage, splitAuthority, verifiedMessage } from "../logic/diagnostics";
import type { TofuPin } from "../types";
import type { Guard } from "./useGuard";
import { whileLive } from "./lifetime";

/** Reads the pinned certificates again, for the action whose signal it is given. */
export type RefreshPins = (signal: AbortSignal) => Promise<void>;

/** The pinned certificates; discovery reads them again after every run. */
export function usePins(api: Api) {
  const [tofuPins, setTofuPins] = useState<TofuPin[]>([]);
  const refreshPins = useCallback<RefreshPins>(
    async (signal) => {
      try {
        setTofuPins(await whileLive(signal, api.listTofuPins()));
      } catch {
        // the old list stays
      }
    },
    [api],
  );
  return { tofuPins, setTofuPins, refreshPins };
}

/**
 * The trust slice: the pins, a changed certificate and what to do about it. `onAccepted` hears of
 * an accepted certificate, so that what reported it can go.
 */
export function useTrust(api: Api, guard: Guard, pins: ReturnType<typeof usePins>, onAccepted: (authority: string) => void) {
  const { guarded, setNoticeBanner, setTofuMismatch, showError, tofuMismatch } = guard;
  const { acceptingPin, verifyingAuthority } = guard.activity;
  const { tofuPins, refreshPins } = pins;

  const reverify = useCallback(
    (authority: string) => {
      if (verifyingAuthority !== null) return Promise.resolve();
      const { host, port } = splitAuthority(authority);
      return guarded(
        { kind: "verifying", authority },
        "all",
        () => undefined,
        async (signal) => {
          const check = await whileLive(signal, api.checkTlsTofu({ host, port }));
          await refreshPins(signal);
          if (check.status === "mismatch") {
            setTofuMismatch(check);
            showError(mismatchMessage(check));
          } else setNoticeBanner(verifiedMessage(check));
        },
      );
    },
    [api, guarded, refreshPins, setNoticeBanner, setTofuMismatch, showError, verifyingAuthority],
  );

  const acceptPin = useCallback(() => {
    if (!tofuMismatch || acceptingPin) return Promise.resolve();
    const authority = tofuMismatch.authority;
    const fingerprint = tofuMismatch.observed_fingerprint;
    return guarded(
      { kind: "accepting_pin" },
      "none",
      () => undefined,
      async (signal) => {
        await whileLive(signal, api.acceptTofuFingerprint({ authority, fingerprint }));
        setNoticeBanner(`Accepted rotated TLS certificate for ${authority}.`);
        setTofuMismatch(null);
        showError(null);
        onAccepted(authority);
        await refreshPins(signal);
      },
    );
  }, [acceptingPin, api, guarded, onAccepted, refreshPins, setNoticeBanner, setTofuMismatch, showError, tofuMismatch]);

  const dismissMismatch = useCallback(() => setTofuMismatch(null), [setTofuMismatch]);

  return useMemo(
    () => ({ tofuPins, tofuMismatch, reverify, acceptPin, dismissMismatch }),
    [tofuPins, tofuMismatch, reverify, acceptPin, dismissMismatch],
  );
}
