// Discovery: the devices found, the header's phase, the issues, the manual target and the sweep
// switch; the first run at start-up and the one automatic re-scan when it found nothing.
import { useCallback, useEffect, useEffectEvent, useMemo, useReducer, useRef, useState } from "react";
import type { Api } from "../bridge/api";
import { dropAcceptedIssues } from "../logic/diagnostics";
import type { DeviceSummary, DiscoveryIssue, DiscoveryProgress } from "../types";
import type { Guard } from "./useGuard";
import { whileLive } from "./lifetime";
import { INITIAL_CATALOGUE, catalogueReducer } from "./catalogue";
import type { RefreshPins } from "./useTrust";

export const PHASE_INITIAL = "Initializing network discovery…";
export const PHASE_STARTUP = "Scanning known printers, Bonjour, WS-Discovery, USB, LAN, and OS devices…";
export const PHASE_RUN = "Scanning Bonjour, WS-Discovery, USB, LAN, and OS devices…";
export const PHASE_FAILED = "Click Scan Network to discover printers & scanners";

export function useDiscovery(api: Api, guard: Guard, refreshPins: RefreshPins) {
  const { blocked, claim, guarded, release } = guard;
  const { busy } = guard.activity;
  const [catalogue, dispatchCatalogue] = useReducer(catalogueReducer, INITIAL_CATALOGUE);
  const { devices } = catalogue;
  const [phaseText, setPhaseText] = useState(PHASE_INITIAL);
  const [issues, setIssues] = useState<DiscoveryIssue[]>([]);
  const [hostsScanned, setHostsScanned] = useState(0);
  const [manualTarget, setManualTarget] = useState("");
  const [includeSubnetSweep, setIncludeSubnetSweep] = useState(true);
  const [rescanNow, setRescanNow] = useState(false);

  const initialDiscoveryDone = useRef(false);
  const rescanPending = useRef(false);
  const autoRescanUsed = useRef(false);
  const focusBeforeInitialDone = useRef(false);

  /** The initial state's catalogue. */
  const takeDevices = useCallback((list: DeviceSummary[]) => dispatchCatalogue({ type: "replace", devices: list }), []);
  const takeProgress = useCallback((p: DiscoveryProgress) => {
    dispatchCatalogue({ type: "progress", progress: p });
    setPhaseText(p.phase);
    setIssues(p.issues);
    setHostsScanned(p.hosts_scanned);
  }, []);

  const startDiscovery = useCallback(
    (sweep: boolean) =>
      guarded(
        { kind: "discovery" },
        "all",
        () => setPhaseText(PHASE_RUN),
        async (signal) => {
          const target = manualTarget.trim();
          let result: DiscoveryProgress;
          try {
            result = await whileLive(signal, api.startDiscovery({ includeSubnetSweep: sweep, seedHosts: target ? [target] : [] }));
          } catch (e) {
            // The header no longer says a scan is running.
            setPhaseText(PHASE_FAILED);
            dispatchCatalogue({ type: "abandon" });
            throw e;
          }
          takeProgress(result);
          if (result.devices.some((d) => d.reachability === "online_now")) rescanPending.current = false;
          await refreshPins(signal);
        },
      ),
    [api, guarded, manualTarget, refreshPins, takeProgress],
  );

  const probe = useCallback(() => {
    const target = manualTarget.trim();
    if (target === "") return Promise.resolve();
    // A probe that fails leaves the header as it was before it, not "Checking …".
    let phaseBefore = PHASE_FAILED;
    return guarded(
      { kind: "discovery" },
      "banners",
      () => {
        setPhaseText((p) => {
          phaseBefore = p;
          return `Checking ${target}…`;
        });
      },
      async (signal) => {
        try {
          takeProgress(await whileLive(signal, api.probeManualTarget({ target })));
        } catch (e) {
          setPhaseText(phaseBefore);
          throw e;
        }
        await refreshPins(signal);
      },
    );
  }, [api, guarded, manualTarget, refreshPins, takeProgress]);

  /** The first run, once the page is set up: without the manual target, with the sweep. */
  const runInitialDiscovery = useCallback(async () => {
    if (initialDiscoveryDone.current) return;
    const signal = claim({ kind: "discovery" }, "none");
    if (signal === null) return;
    setPhaseText(PHASE_STARTUP);
    let rescanAtOnce = false;
    try {
      const result = await whileLive(signal, api.startDiscovery({ includeSubnetSweep: true, seedHosts: [] }));
      initialDiscoveryDone.current = true;
      takeProgress(result);
      if (!result.devices.some((d) => d.reachability === "online_now")) {
        if (focusBeforeInitialDone.current && !autoRescanUsed.current) {
          autoRescanUsed.current = true;
          rescanAtOnce = true;
        } else rescanPending.current = true;
      }
      await refreshPins(signal);
    } catch {
      initialDiscoveryDone.current = true;
      rescanPending.current = true;
      setPhaseText(PHASE_FAILED);
      dispatchCatalogue({ type: "abandon" });
    } finally {
      release("discovery");
      if (rescanAtOnce) setRescanNow(true);
    }
  }, [api, claim, refreshPins, release, takeProgress]);

  const scanNetwork = useCallback(() => startDiscovery(includeSubnetSweep), [includeSubnetSweep, startDiscovery]);
  /** An accepted certificate: the issues that reported its change go. */
  const forgetIssuesOf = useCallback((authority: string) => setIssues((list) => dropAcceptedIssues(list, authority)), []);

  // A scan started from an effect or a window listener, with the form's values as of now.
  const rescan = useEffectEvent(() => void startDiscovery(includeSubnetSweep));
  useEffect(() => {
    if (rescanNow && !busy) {
      setRescanNow(false);
      rescan();
    }
  }, [rescanNow, busy]);

  // The one automatic re-scan, on focus or when the page is shown again.
  useEffect(() => {
    const onShow = () => {
      if (!initialDiscoveryDone.current) {
        focusBeforeInitialDone.current = true;
        return;
      }
      if (rescanPending.current && !autoRescanUsed.current && !blocked()) {
        autoRescanUsed.current = true;
        rescanPending.current = false;
        rescan();
      }
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") onShow();
    };
    window.addEventListener("focus", onShow);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("focus", onShow);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [blocked]);

  // The discovery slice; the setters and the start-up run are stable.
  return useMemo(
    () => ({
      devices, catalogue, takeDevices, phaseText, issues, hostsScanned, manualTarget, setManualTarget, includeSubnetSweep,
      setIncludeSubnetSweep, takeProgress, scanNetwork, probe, runInitialDiscovery, forgetIssuesOf,
    }),
    [devices, catalogue, takeDevices, phaseText, issues, hostsScanned, manualTarget, includeSubnetSweep, takeProgress, scanNetwork, probe, runInitialDiscovery, forgetIssuesOf],
  );
}
