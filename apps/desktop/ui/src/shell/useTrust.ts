// Trust on first use: the pinned certificates, checking one again, and accepting a rotated one.
import { useCallback, useState } from "react";
import type { RefObject } from "react";
import type { Api } from "../bridge/api";
import { mismatchMessage, splitAuthority, verifiedMessage } from "../logic/diagnostics";
import type { TofuPin } from "../types";
import type { Guard } from "./useGuard";

/** The pinned certificates; discovery reads them again after every run. */
export function usePins(api: Api, mounted: RefObject<boolean>) {
  const [tofuPins, setTofuPins] = useState<TofuPin[]>([]);
  const refreshPins = useCallback(async () => {
    try {
      const pins = await api.listTofuPins();
      if (mounted.current) setTofuPins(pins);
    } catch {
      // the old list stays
    }
  }, [api, mounted]);
  return { tofuPins, setTofuPins, refreshPins };
}

/** `onAccepted` hears of an accepted certificate, so that what reported it can go. */
export function useTrust(api: Api, guard: Guard, refreshPins: () => Promise<void>, onAccepted: (authority: string) => void) {
  const { acceptingPin, guarded, mounted, setNoticeBanner, setTofuMismatch, showError, tofuMismatch, verifyingAuthority } = guard;

  const reverify = useCallback(
    (authority: string) => {
      if (verifyingAuthority !== null) return Promise.resolve();
      const { host, port } = splitAuthority(authority);
      return guarded(
        { kind: "verifying", authority },
        "all",
        () => undefined,
        async () => {
          const check = await api.checkTlsTofu({ host, port });
          if (!mounted.current) return;
          await refreshPins();
          if (!mounted.current) return;
          if (check.status === "mismatch") {
            setTofuMismatch(check);
            showError(mismatchMessage(check));
          } else setNoticeBanner(verifiedMessage(check));
        },
      );
    },
    [api, guarded, mounted, refreshPins, setNoticeBanner, setTofuMismatch, showError, verifyingAuthority],
  );

  const acceptPin = useCallback(() => {
    if (!tofuMismatch || acceptingPin) return Promise.resolve();
    const authority = tofuMismatch.authority;
    const fingerprint = tofuMismatch.observed_fingerprint;
    return guarded(
      { kind: "accepting_pin" },
      "none",
      () => undefined,
      async () => {
        await api.acceptTofuFingerprint({ authority, fingerprint });
        if (!mounted.current) return;
        setNoticeBanner(`Accepted rotated TLS certificate for ${authority}.`);
        setTofuMismatch(null);
        showError(null);
        onAccepted(authority);
        await refreshPins();
      },
    );
  }, [acceptingPin, api, guarded, mounted, onAccepted, refreshPins, setNoticeBanner, setTofuMismatch, showError, tofuMismatch]);

  const dismissMismatch = useCallback(() => setTofuMismatch(null), [setTofuMismatch]);

  return { reverify, acceptPin, dismissMismatch };
}
