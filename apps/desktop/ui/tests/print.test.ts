import { describe, expect, test } from "vitest";
import {
  INITIAL_PRINT_TICKET,
  alignCopiesText,
  clampCopies,
  colorLabel,
  colorOptions,
  copiesBounds,
  effectivePrintCaps,
  fitPrintTicket,
  formatFileSize,
  mediaLabel,
  mediaOptions,
  readCopiesText,
  sidesLabel,
} from "../src/logic/print";
import type { PrintCaps, PrintTicket } from "../src/types";
import { PRINT_FILES, device, printCaps, route } from "./fixtures/devices";

const ticket = (over: Partial<PrintTicket> = {}): PrintTicket => ({ ...INITIAL_PRINT_TICKET, ...over });

describe("fitting a ticket to captured printer capabilities", () => {
  // what each printer's own reply makes of an A3, automatic-colour ticket for five copies
  test.each([
    ["brother-mfc-j5320dw-gpa.bin", "iso_a3_297x420mm", "one-sided", "auto", { min: 1, max: 99 }],
    ["cups-hp-laserjet-100-m175-gpa.bin", "na_letter_8.5x11in", "one-sided", "color", { min: 1, max: 999 }],
    ["epson-xp-6000-gpa.bin", "na_letter_8.5x11in", "one-sided", "auto", { min: 1, max: 99 }],
    ["kyocera-ecosys-m2040dn-gpa.bin", "iso_a4_210x297mm", "one-sided", "auto", { min: 1, max: 999 }],
    ["xerox-b210-gpa.bin", "iso_a4_210x297mm", "one-sided", "auto", { min: 1, max: 255 }],
    ["brother-invalid-media-type-supported.bin", "om_brother-label-29x90mm_29x90mm", "one-sided", "auto", { min: 1, max: 1 }],
  ] as const)("%s", (file, media, sides, color, bounds) => {
    const caps = printCaps(file);
    const fitted = fitPrintTicket(ticket({ copies: 5, media: "iso_a3_297x420mm", media_source: "no-such-tray" }), caps);
    expect(fitted.media).toBe(media);
    expect(fitted.sides).toBe(sides);
    expect(fitted.color_mode).toBe(color);
    expect(copiesBounds(caps)).toEqual(bounds);
    expect(fitted.copies).toBe(Math.min(5, bounds.max));
    expect(fitted.media_source).toBeNull();
    // fitting a fitted ticket changes nothing
    expect(fitPrintTicket(fitted, caps)).toBe(fitted);
  });

  test("every captured reply fits to values it offers", () => {
    for (const file of PRINT_FILES) {
      const caps = printCaps(file);
      const fitted = fitPrintTicket(ticket({ media: "iso_a3_297x420mm", sides: "two-sided-short-edge", color_mode: "color" }), caps);
      expect(caps.media_supported).toContain(fitted.media);
      expect(caps.sides_supported).toContain(fitted.sides);
      expect(caps.color_modes_supported).toContain(fitted.color_mode);
    }
  });

  test("a tray the printer lists stays; case counts", () => {
    const caps = printCaps("xerox-b235-gpa.bin");
    expect(fitPrintTicket(ticket({ media_source: "tray-1" }), caps).media_source).toBe("tray-1");
    expect(fitPrintTicket(ticket({ media_source: "Tray-1" }), caps).media_source).toBeNull();
  });

  const bare = (over: Partial<PrintCaps>): PrintCaps => ({
    ...printCaps("kyocera-ecosys-m2040dn-gpa.bin"),
    media_default: null,
    sides_default: null,
    color_mode_default: null,
    ...over,
  });

  test.each([
    ["capitalised A4 is taken as the printer writes it", { media_supported: ["ISO_A4_210X297MM"] }, { media: "iso_a4_210x297mm" }, { media: "ISO_A4_210X297MM" }],
    ["a standard size beats the first entry", { media_supported: ["custom_min_1x1in", "iso_a4_210x297mm"] }, {}, { media: "iso_a4_210x297mm" }],
    ["only long-edge duplex", { sides_supported: ["two-sided-long-edge"] }, {}, { sides: "two-sided-long-edge" }],
    ["no colour list keeps the colour", { color_modes_supported: [] }, { color_mode: "bi-level" }, { color_mode: "bi-level" }],
    ["the default colour wins over auto", { color_modes_supported: ["monochrome", "color", "auto"], color_mode_default: "COLOR" }, { color_mode: "process-monochrome" }, { color_mode: "color" }],
  ] as [string, Partial<PrintCaps>, Partial<PrintTicket>, Partial<PrintTicket>][])("%s", (_name, over, start, expected) => {
    expect(fitPrintTicket(ticket(start), bare(over))).toMatchObject(expected);
  });

  test("without capabilities only copies and the tray are touched", () => {
    const t = ticket({ copies: 2000, media_source: "tray-1", media: "x", sides: "y", color_mode: "z" });
    expect(fitPrintTicket(t, null)).toEqual({ ...t, copies: 999, media_source: null });
  });

  test("option lists: the current foreign value first, repeats folded", () => {
    const caps = bare({ color_modes_supported: [] });
    expect(colorOptions(caps, "bi-level").map((o) => o.value)).toEqual(["bi-level", "auto", "color", "monochrome"]);
    const dup = bare({ media_supported: ["iso_a4_210x297mm", "ISO_A4_210X297MM", "na_letter_8.5x11in"] });
    expect(mediaOptions(dup, "iso_a4_210x297mm").map((o) => o.value)).toEqual(["iso_a4_210x297mm", "na_letter_8.5x11in"]);
  });
});

describe("effective capabilities", () => {
  const caps = printCaps("xerox-b210-gpa.bin");
  test("a printer whose only current capabilities belong to a route that cannot run", () => {
    const p = device({ routes: [route({ id: "a", execution_ready: true, print_caps: { ...caps, current: false } }), route({ id: "b", execution_ready: false, print_caps: caps })] });
    expect(effectivePrintCaps(p, "auto")).toBe(p.routes[1]?.print_caps);
    expect(effectivePrintCaps(p, "a")).toBeNull();
    expect(effectivePrintCaps(p, "b")).toBe(p.routes[1]?.print_caps);
    expect(effectivePrintCaps(null, "auto")).toBeNull();
  });
});

describe("copies", () => {
  test.each([
    [{ min: 5, max: 3 }, 5, 5],
    [{ min: 0, max: 2000 }, 1, 999],
    [null, 1, 999],
    [{ min: Number.NaN, max: Number.POSITIVE_INFINITY }, 1, 999],
  ])("bounds of %j", (range, min, max) => {
    const caps = { ...printCaps("xerox-b210-gpa.bin"), copies_supported: range };
    expect(copiesBounds(caps)).toEqual({ min, max });
  });

  test.each([
    ["007", 7],
    [" 12 ", 12],
    ["0", null],
    ["", null],
    ["2.5", null],
    ["-3", null],
    ["+3", null],
    ["1e3", null],
  ])("reading %j", (text, n) => expect(readCopiesText(text)).toBe(n));

  test("clamping and the shown text", () => {
    const caps = printCaps("xerox-b210-gpa.bin"); // 1..255
    expect(clampCopies("1000", caps)).toBe(255);
    expect(clampCopies("", caps)).toBe(1);
    expect(clampCopies(3.7, caps)).toBe(3);
    expect(alignCopiesText("1000", 999, null)).toBe("999");
    expect(alignCopiesText("05", 5, null)).toBe("5");
    expect(alignCopiesText("", 4, null)).toBe("4");
    expect(alignCopiesText("4", 4, null)).toBe("4");
  });
});

test("labels", () => {
  expect(mediaLabel("ISO_A4_210x297mm")).toBe("A4 (210×297 mm)");
  expect(mediaLabel("om_brother-label-29x90mm_29x90mm")).toBe("brother-label-29x90mm 29x90mm");
  expect(mediaLabel("JIS_b5_182x257mm")).toBe("b5 182x257mm");
  expect(sidesLabel("two-sided-long-edge")).toBe("Two-sided (long edge)");
  expect(sidesLabel("tumble-ish")).toBe("tumble ish");
  expect(colorLabel("auto-monochrome")).toBe("Automatic (Monochrome)");
  expect(colorLabel("highlight-color")).toBe("highlight color");
});

test.each([
  [Number.NaN, "0 B"],
  [-1, "0 B"],
  [1023, "1023 B"],
  [1536, "1.5 KB"],
  [5 * 1024 * 1024, "5.00 MB"],
])("file size %d", (n, text) => expect(formatFileSize(n)).toBe(text));
