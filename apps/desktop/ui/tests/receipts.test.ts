import { expect, test } from "vitest";
import { splitAuthority, mismatchMessage, summaryMentionsAuthority, supplyBarWidth, supplyColor, supplyLevel, verifiedMessage } from "../src/logic/diagnostics";
import { cancelRouteUri, cancelTarget, filterReceipts, markCanceled, prependReceipt, transferredKb } from "../src/logic/receipts";
import type { AttemptRecord, JobReceipt } from "../src/types";

const attempt = (over: Partial<AttemptRecord> = {}): AttemptRecord => ({ route_id: "ipp://p/ipp", route_label: "IPP", adapter: "ipp", status: "sent_to_printer", detail: "", job_id: "42", ...over });
const receipt = (over: Partial<JobReceipt> = {}): JobReceipt => ({
  id: "r", kind: "printer", device_name: "Lab Printer", device_id: "d", outcome: "sent_to_printer", summary: "Sent.",
  output_paths: [], attempts: [attempt()], metadata: { winner_uri: "ipps://p/ipp" }, ...over,
});

test.each([
  ["IPP job", receipt(), "42"],
  ["AppSocket", receipt({ attempts: [attempt({ adapter: "app_socket" })] }), null],
  ["needs review", receipt({ outcome: "needs_review" }), null],
  ["scan", receipt({ kind: "scanner" }), null],
  ["empty job id", receipt({ attempts: [attempt({ job_id: "" }), attempt({ adapter: "system_print", job_id: "7" })] }), "7"],
])("cancel target: %s", (_n, r, job) => expect(cancelTarget(r)?.job_id ?? null).toBe(job));

test("cancel URI and the cancelled receipt", () => {
  const r = receipt();
  expect(cancelRouteUri(r, cancelTarget(r))).toBe("ipps://p/ipp");
  expect(cancelRouteUri(receipt({ metadata: {} }), attempt())).toBe("ipp://p/ipp");
  expect(cancelRouteUri(receipt({ metadata: { winner_uri: "" } }), attempt())).toBe("");
  expect(markCanceled(r, "42")).toMatchObject({ outcome: "canceled", summary: "Canceled job #42.", attempts: [{ status: "canceled" }] });
});

test("the receipt list keeps 40, newest first; the filter trims and folds case", () => {
  const many = Array.from({ length: 40 }, (_, i) => receipt({ id: `r${i}`, device_name: i === 3 ? "Front DESK" : "x", outcome: i === 5 ? "needs_review" : "saved" }));
  const next = prependReceipt(many, receipt({ id: "new" }));
  expect(next).toHaveLength(40);
  expect(next[0]?.id).toBe("new");
  expect(next[39]?.id).toBe("r38");
  expect(filterReceipts(many, "  front desk ").map((r) => r.id)).toEqual(["r3"]);
  expect(filterReceipts(many, "needs_review").map((r) => r.id)).toEqual(["r5"]);
  expect(filterReceipts(many, "needs review")).toEqual([]);
});

test.each([[1536, 2], [100, 1], [0, null], [null, null], [512, 1], [2560, 3]])("%s bytes as KB", (b, kb) => expect(transferredKb(b)).toBe(kb));

test.each([
  ["[fe80::1]:8443", "fe80::1", 8443],
  ["printer.local:631", "printer.local", 631],
  ["printer.local", "printer.local", 443],
  [" printer.local:0 ", "printer.local", 443],
  ["printer.local:", "printer.local", 443],
  ["printer.local:abc", "printer.local", 443],
  [":631", ":631", 443],
  ["[fe80::1]:0", "fe80::1", 443],
])("authority %j", (a, host, port) => expect(splitAuthority(a)).toEqual({ host, port }));

test("pin messages", () => {
  const fp = "AA:BB:CC:DD:EE:FF:00:11:22:33";
  expect(mismatchMessage({ authority: "10.0.0.5:443", status: "mismatch", observed_fingerprint: fp })).toBe(
    "TLS certificate CHANGED on 10.0.0.5:443! Expected previously pinned fingerprint, observed AA:BB:CC:DD:EE:FF:00:11…",
  );
  expect(verifiedMessage({ authority: "10.0.0.5:443", status: "trusted_new", observed_fingerprint: fp })).toBe(
    "TLS certificate verified cleanly for 10.0.0.5:443 (trusted new).",
  );
});

test.each([
  ["TLS certificate changed on 10.0.0.5:443.", true],
  ["TLS certificate changed on 10.0.0.5:443", true],
  ["TLS certificate changed on 10.0.0.5:4433.", false],
  ["on 10.0.0.5:4433 and on 10.0.0.5:443; again", true],
  ["changed on10.0.0.5:443", false],
])("issue %j mentions the authority: %s", (summary, yes) => expect(summaryMentionsAuthority(summary, "10.0.0.5:443")).toBe(yes));

test("supply bars", () => {
  expect([supplyLevel(2), supplyBarWidth(supplyLevel(2))]).toEqual([2, 4]);
  expect([supplyLevel(0), supplyBarWidth(0)]).toEqual([0, 0]);
  expect([supplyLevel(130), supplyLevel(null), supplyBarWidth(null)]).toEqual([100, null, 0]);
  expect(supplyLevel(33.5)).toBe(33.5);
  expect([supplyColor("#12345"), supplyColor("blue"), supplyColor(" #abc "), supplyColor("#A0B0C0")]).toEqual(["#3b82f6", "#3b82f6", "#abc", "#A0B0C0"]);
});
