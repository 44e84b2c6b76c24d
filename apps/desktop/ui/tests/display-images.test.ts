// The build's copies of the brand images at the size they are shown: the PNG reader, the
// shrinking, and the copy of the real logo.
import logoInline from "../src/assets/tolv-logo-white.png?inline";
import { decodePng, displayCopy, encodePng, shrink } from "../scripts/display-images.mjs";

const bytesOf = (base64: string) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
const pixels = (image: { rgba: Uint8Array }) => Array.from(image.rgba);

// 2 × 4 pixels, written by another encoder, one row per filter: Sub, Paeth, Up, Average.
const kEveryFilter =
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAAECAYAAACk7+45AAAAKElEQVR42mPkEpH7z8rKysDCxMTEAGIwMTIyMgDxSWY+WZ0GLn4RGQA51ANZa7V7mgAAAABJRU5ErkJggg==";

test("the reader undoes every row filter", () => {
  const image = decodePng(bytesOf(kEveryFilter));
  expect([image.width, image.height]).toEqual([2, 4]);
  // prettier-ignore
  expect(pixels(image)).toEqual([
    10, 20, 30, 255, 15, 25, 35, 255,
    12, 22, 32, 255, 20, 30, 40, 255,
    13, 23, 33, 255, 21, 31, 41, 200,
    20, 40, 60, 255, 30, 50, 70, 255,
  ]);
});

test.each([
  ["another file", 1, 0x51, /not a PNG/],
  ["a palette image", 25, 3, /only 8-bit RGBA non-interlaced/],
  ["16 bits per sample", 24, 16, /only 8-bit RGBA non-interlaced/],
  ["an interlaced image", 28, 1, /only 8-bit RGBA non-interlaced/],
])("the reader refuses %s rather than misread it", (_, offset, value, message) => {
  const png = encodePng(1, 1, new Uint8Array([255, 255, 255, 255]));
  png[offset] = value;
  expect(() => decodePng(png)).toThrow(message);
});

const image = (width: number, height: number, rgba: number[]) => ({ width, height, rgba: new Uint8Array(rgba) });

test.each([
  {
    // Transparent pixels weigh nothing: a white edge stays white, only less opaque.
    name: "opaque white beside transparent black",
    from: image(2, 2, [255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0]),
    height: 1,
    want: [255, 255, 255, 128],
  },
  {
    // 3 → 2: the middle pixel is shared half and half.
    name: "a third of a step",
    from: image(3, 3, [
      0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255,
      0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255,
      0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255,
    ]),
    height: 2,
    want: [30, 30, 30, 255, 150, 150, 150, 255, 30, 30, 30, 255, 150, 150, 150, 255],
  },
  {
    name: "the same height",
    from: image(1, 2, [1, 2, 3, 4, 5, 6, 7, 8]),
    height: 2,
    want: [1, 2, 3, 4, 5, 6, 7, 8],
  },
])("shrinking $name", ({ from, height, want }) => {
  expect(pixels(shrink(from, height))).toEqual(want);
});

test("the logo's copy keeps its aspect and its ink", () => {
  const source = bytesOf(logoInline.slice(logoInline.indexOf(",") + 1));
  const full = decodePng(source);
  expect([full.width, full.height]).toEqual([2372, 1127]);
  const copy = decodePng(displayCopy(source, 72));
  expect([copy.width, copy.height]).toEqual([152, 72]);
  const ink = (im: { width: number; height: number; rgba: Uint8Array }) => {
    let alpha = 0;
    for (let i = 3; i < im.rgba.length; i += 4) alpha += im.rgba[i]!;
    return alpha / (im.width * im.height);
  };
  expect(ink(copy)).toBeGreaterThan(ink(full) * 0.99);
  expect(ink(copy)).toBeLessThan(ink(full) * 1.01);
  for (let i = 0; i < copy.rgba.length; i += 4) {
    if (copy.rgba[i + 3]! > 0) expect(copy.rgba[i]).toBeGreaterThan(250);
  }
  expect(() => shrink(full, 2000)).toThrow(/cannot shrink/);
});
