// Answers that arrive after the shell left the page: what they would have started never starts,
// and React reports nothing.
import { act, cleanup, fireEvent, renderHook, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { MockInstance } from "vitest";
import { whileLive } from "../src/shell/lifetime";
import { useGuard } from "../src/shell/useGuard";
import type { DeviceSummary } from "../src/types";
import { device, route } from "./fixtures/devices";
import { type Answer, renderShell } from "./fixtures/shell";

const progress = (devices: DeviceSummary[]) => ({ run_id: 1, phase: "Done.", complete: true, canceled: false, hosts_scanned: 0, devices, issues: [] });
const printer = device({ id: "p1", display_name: "Desk", routes: [route({ id: "ipp://p1/ipp", uri: "ipp://p1/ipp" })] });
const pins = [{ authority: "10.0.0.5:443", sha256_fingerprint: "AA:BB" }];

const settle = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
const nav = (label: string) =>
  within(screen.getByRole("navigation", { name: "Primary navigation" })).getByRole("button", { name: new RegExp(`^${label}`) });

/** An answer held until the test gives it. */
function held() {
  let give: (v: unknown) => void = () => undefined;
  let refuse: (e: unknown) => void = () => undefined;
  const answer = new Promise((resolve, reject) => {
    give = resolve;
    refuse = reject;
  });
  return { answer: () => answer, give, refuse };
}

let reports: MockInstance[] = [];
beforeEach(() => {
  reports = [vi.spyOn(console, "error"), vi.spyOn(console, "warn")];
});
afterEach(() => {
  cleanup();
  for (const r of reports) r.mockRestore();
});

interface Case {
  name: string;
  /** The command whose answer is held until the shell is gone. */
  held: string;
  answers?: Record<string, Answer>;
  /** What the user does to start it, once the page is up. */
  start?: () => Promise<void> | void;
  answer: unknown;
  /** The commands that its answer would start; none may be called after the unmount. */
  next: string[];
}

const cases: Case[] = [
  { name: "the initial state", held: "get_initial_state", answer: { platform: "linux", devices: [printer] }, next: ["start_discovery"] },
  { name: "the first discovery", held: "start_discovery", answer: progress([printer]), next: ["list_tofu_pins"] },
  {
    name: "a probe of a typed address",
    held: "probe_manual_target_cmd",
    answers: { start_discovery: () => progress([]) },
    start: async () => {
      await screen.findByText("Done.");
      fireEvent.change(screen.getByLabelText("Direct IP address or printer URI"), { target: { value: "10.0.0.9" } });
      fireEvent.click(screen.getByRole("button", { name: "Check Address" }));
    },
    answer: progress([printer]),
    next: ["list_tofu_pins"],
  },
  {
    name: "a certificate check",
    held: "check_tls_tofu",
    answers: { start_discovery: () => progress([printer]), list_tofu_pins: () => pins },
    start: async () => {
      await screen.findByText("Done.");
      fireEvent.click(nav("Diagnostics"));
      fireEvent.click(await screen.findByRole("button", { name: "Re-verify TLS" }));
    },
    answer: { authority: "10.0.0.5:443", status: "mismatch", observed_fingerprint: "11:22", expected_fingerprint: "AA:BB" },
    next: ["list_tofu_pins"],
  },
  {
    name: "the acceptance of a rotated certificate",
    held: "accept_tofu_fingerprint",
    answers: {
      start_discovery: () => progress([printer]),
      list_tofu_pins: () => pins,
      check_tls_tofu: () => ({ authority: "10.0.0.5:443", status: "mismatch", observed_fingerprint: "11:22", expected_fingerprint: "AA:BB" }),
    },
    start: async () => {
      await screen.findByText("Done.");
      fireEvent.click(nav("Diagnostics"));
      fireEvent.click(await screen.findByRole("button", { name: "Re-verify TLS" }));
      fireEvent.click(await screen.findByRole("button", { name: "Trust Rotated Certificate" }));
    },
    answer: null,
    next: ["list_tofu_pins"],
  },
];

describe("an action of the guard whose shell is gone", () => {
  test.each([
    { name: "an answer", settle: (a: ReturnType<typeof held>) => a.give("pages") },
    { name: "a failure", settle: (a: ReturnType<typeof held>) => a.refuse("offline") },
  ])("runs nothing after $name arrives: no write, no catch, no finally", async ({ settle: arrive }) => {
    const { result, unmount } = renderHook(() => useGuard());
    const answer = held();
    const ran: string[] = [];
    let outcome: Promise<void> = Promise.resolve();
    act(() => {
      outcome = result.current.guarded({ kind: "studio_edit" }, "none", () => ran.push("start"), async (signal) => {
        try {
          ran.push(`wrote ${String(await whileLive(signal, answer.answer()))}`);
        } catch {
          ran.push("caught");
        } finally {
          ran.push("finally");
        }
      });
    });
    unmount();
    arrive(answer);
    await settle();
    expect(ran).toEqual(["start"]);
    // The guard stays with the gone shell: the action neither ends nor reports.
    let ended = false;
    void outcome.then(() => (ended = true));
    await settle();
    expect(ended).toBe(false);
    for (const r of reports) expect(r).not.toHaveBeenCalled();
  });

  test("is not started once the shell is gone", async () => {
    const { result, unmount } = renderHook(() => useGuard());
    const guard = result.current;
    const started: string[] = [];
    await act(() => guard.guarded({ kind: "dialog" }, "none", () => started.push("while mounted"), () => Promise.resolve()));
    unmount();
    await guard.guarded({ kind: "dialog" }, "none", () => started.push("after unmount"), () => Promise.resolve());
    expect(started).toEqual(["while mounted"]);
  });
});

describe("an answer after the shell is gone", () => {
  test.each(cases)("$name starts nothing and React reports nothing", async (c) => {
    const answer = held();
    const defaults: Record<string, Answer> = {
      get_initial_state: () => ({ platform: "linux", devices: [] }),
      start_discovery: () => progress([]),
      list_tofu_pins: () => [],
      ...c.answers,
    };
    const s = renderShell({ [c.held]: answer.answer }, defaults);
    await c.start?.();
    await waitFor(() => expect(s.called(c.held)).toHaveLength(1));
    const before = c.next.map((cmd) => s.called(cmd).length);
    cleanup();
    await act(() => Promise.resolve(answer.give(c.answer)));
    await settle();
    // A focus after the page is gone starts no re-scan either.
    fireEvent.focus(window);
    await settle();
    expect(c.next.map((cmd) => s.called(cmd).length)).toEqual(before);
    for (const r of reports) expect(r).not.toHaveBeenCalled();
  });
});
