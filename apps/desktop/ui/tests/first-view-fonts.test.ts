// The shell waits for the first view's font faces, but never on one that fails or hangs.
import { FIRST_VIEW_FACES, LONGEST_FONT_WAIT_MS, firstViewFontsLoaded } from "../src/shell/firstViewFonts";

afterEach(() => vi.useRealTimers());

test.each([
  { name: "every face loads", load: () => Promise.resolve([]), settlesAtMs: 0 },
  { name: "a face fails", load: (face: string) => (face.includes("Jost") ? Promise.reject(new Error("404")) : Promise.resolve([])), settlesAtMs: 0 },
  { name: "a face never arrives", load: (face: string) => (face.startsWith("700") ? new Promise<FontFace[]>(() => {}) : Promise.resolve([])), settlesAtMs: LONGEST_FONT_WAIT_MS },
])("the shell renders when $name", async ({ load, settlesAtMs }) => {
  vi.useFakeTimers();
  const asked: string[] = [];
  let settled = false;
  void firstViewFontsLoaded({ load: (face: string) => (asked.push(face), load(face)) }).then(() => {
    settled = true;
  });
  await vi.advanceTimersByTimeAsync(Math.max(0, settlesAtMs - 1));
  expect(settled).toBe(settlesAtMs === 0);
  await vi.advanceTimersByTimeAsync(1);
  expect(settled).toBe(true);
  expect(asked).toEqual(FIRST_VIEW_FACES);
});
