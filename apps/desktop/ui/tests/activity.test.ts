import { INITIAL_ACTIVITY_STATE, activityReducer, activityViews } from "../src/shell/activity";
import type { Activity, ActivityAction, ActivityState, Clears } from "../src/shell/activity";
import type { TofuPinCheck } from "../src/types";

const mismatch = { authority: "printer.local:631", status: "mismatch" } as unknown as TofuPinCheck;
const shown: ActivityState = { ...INITIAL_ACTIVITY_STATE, errorBanner: "E", noticeBanner: "N", tofuMismatch: mismatch };
const running = (activity: Activity): ActivityState => ({ ...shown, activity });

describe("the activity reducer", () => {
  it.each<[Clears, string | null, string | null, TofuPinCheck | null]>([
    ["none", "E", "N", mismatch],
    ["error", null, "N", mismatch],
    ["banners", null, null, mismatch],
    ["all", null, null, null],
  ])("a start that clears %s leaves error %s, notice %s", (clears, error, notice, check) => {
    const next = activityReducer(shown, { type: "start", activity: { kind: "discovery" }, clears });
    expect(next).toEqual({ ...shown, activity: { kind: "discovery" }, errorBanner: error, noticeBanner: notice, tofuMismatch: check });
  });

  it.each<[string, ActivityState, ActivityAction, ActivityState]>([
    ["a start while another runs is refused and clears nothing", running({ kind: "dialog" }),
      { type: "start", activity: { kind: "job", job: "print" }, clears: "all" }, running({ kind: "dialog" })],
    ["the running action ends itself", running({ kind: "canceling", jobId: "7" }),
      { type: "end", kind: "canceling" }, running({ kind: "idle" })],
    ["an end of another action leaves the running one", running({ kind: "job", job: "scan" }),
      { type: "end", kind: "discovery" }, running({ kind: "job", job: "scan" })],
    ["an end while idle stays idle", shown, { type: "end", kind: "dialog" }, shown],
    ["an error is set while busy", running({ kind: "studio_edit" }),
      { type: "error", text: "F" }, { ...running({ kind: "studio_edit" }), errorBanner: "F" }],
    ["a notice updater sees the notice shown", shown,
      { type: "notice", text: (n) => `${n ?? ""}+` }, { ...shown, noticeBanner: "N+" }],
    ["the certificate notice is replaced", shown, { type: "mismatch", check: null }, { ...shown, tofuMismatch: null }],
    ["a new notice takes the tone given", shown,
      { type: "notice", text: "Gone.", tone: "warning" }, { ...shown, noticeBanner: "Gone.", noticeTone: "warning" }],
    ["a new notice without a tone is news of success", { ...shown, noticeTone: "warning" },
      { type: "notice", text: "Sent." }, { ...shown, noticeBanner: "Sent.", noticeTone: "success" }],
    ["a failed inspection's text is its own", shown,
      { type: "inspection_failed", text: "Unreadable." }, { ...shown, errorBanner: "Unreadable.", inspectionError: "Unreadable." }],
    ["a passed inspection takes down its own text", { ...shown, errorBanner: "I", inspectionError: "I" },
      { type: "inspection_passed" }, { ...shown, errorBanner: null, inspectionError: null }],
    ["a passed inspection leaves another error shown since", { ...shown, inspectionError: "I" },
      { type: "inspection_passed" }, shown],
    ["an error shown by anything else makes the inspection's text forgotten", { ...shown, errorBanner: "I", inspectionError: "I" },
      { type: "error", text: "I" }, { ...shown, errorBanner: "I" }],
    ["no file to inspect forgets the inspection's text and leaves the banner", { ...shown, inspectionError: "E" },
      { type: "inspection_cleared" }, shown],
  ])("%s", (_name, before, action, after) => {
    expect(activityReducer(before, action)).toEqual(after);
  });

  it("keeps the state object when nothing changes, so nothing renders again", () => {
    expect(activityReducer(shown, { type: "notice", text: (n) => n })).toBe(shown);
    expect(activityReducer(shown, { type: "error", text: "E" })).toBe(shown);
    expect(activityReducer(shown, { type: "end", kind: "discovery" })).toBe(shown);
  });

  it.each<[Activity, Partial<ReturnType<typeof activityViews>>]>([
    [{ kind: "idle" }, { busy: false, runningJob: null, cancelingJobId: null, verifyingAuthority: null }],
    [{ kind: "discovery" }, { busy: true, discoveryBusy: true }],
    [{ kind: "job", job: "studio_save" }, { busy: true, runningJob: "studio_save", discoveryBusy: false }],
    [{ kind: "studio_edit" }, { busy: true, studioEditBusy: true, runningJob: null }],
    [{ kind: "canceling", jobId: "12" }, { busy: true, cancelingJobId: "12" }],
    [{ kind: "verifying", authority: "h:443" }, { busy: true, verifyingAuthority: "h:443" }],
    [{ kind: "accepting_pin" }, { busy: true, acceptingPin: true }],
    [{ kind: "dialog" }, { busy: true, dialogOpen: true, acceptingPin: false }],
  ])("the views of %o", (activity, views) => {
    expect(activityViews(activity)).toMatchObject(views);
  });
});
