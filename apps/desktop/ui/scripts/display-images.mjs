// Copies of the brand images at the size they are shown. The listed images are far larger than
// their place in the window (the maker logo is 2372 × 1127 pixels and shown 24 px high), and
// WebKit keeps an image decoded at its full size: 10 MiB of the web process for the logo alone.
// An import of "IMAGE.png?display" resolves to a copy of IMAGE.png shrunk to the height the
// build gives for it; the listed image stays in the bundle unchanged under its own name.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { deflateSync, inflateSync } from "node:zlib";

const kSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const kQuery = "?display";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) crc = crcTable[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** An 8-bit RGBA PNG of `rgba` (width × height × 4 bytes, not premultiplied). */
export function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 6; // RGBA
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) Buffer.from(rgba.buffer, rgba.byteOffset + y * stride, stride).copy(raw, y * (stride + 1) + 1);
  return Buffer.concat([kSignature, chunk("IHDR", header), chunk("IDAT", deflateSync(raw, { level: 9 })), chunk("IEND", Buffer.alloc(0))]);
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/** Reads an 8-bit RGBA, non-interlaced PNG (the form of the brand images); throws on any other. */
export function decodePng(input) {
  const bytes = Buffer.from(input.buffer, input.byteOffset, input.byteLength);
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(kSignature)) throw new Error("not a PNG file");
  let width = 0, height = 0;
  const data = [];
  for (let at = 8; at + 12 <= bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (body.length !== length) throw new Error(`PNG chunk ${type} is cut short`);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) {
        throw new Error(`only 8-bit RGBA non-interlaced PNG is read (bit depth ${body[8]}, colour type ${body[9]}, interlace ${body[12]})`);
      }
    } else if (type === "IDAT") {
      data.push(body);
    } else if (type === "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (width === 0 || height === 0) throw new Error("PNG has no image header");
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  if (raw.length < (stride + 1) * height) throw new Error("PNG image data is cut short");
  const rgba = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let x = 0; x < stride; x++) {
      const left = x >= 4 ? rgba[row + x - 4] : 0;
      const up = y > 0 ? rgba[row - stride + x] : 0;
      const upLeft = y > 0 && x >= 4 ? rgba[row - stride + x - 4] : 0;
      const predicted =
        filter === 0 ? 0 : filter === 1 ? left : filter === 2 ? up : filter === 3 ? (left + up) >> 1 : filter === 4 ? paeth(left, up, upLeft) : -1;
      if (predicted < 0) throw new Error(`PNG row ${y} has unknown filter ${filter}`);
      rgba[row + x] = (line[x] + predicted) & 0xff;
    }
  }
  return { width, height, rgba };
}

// Each target pixel averages the source area it covers, pixels cut by its edges counted by the
// share they lie inside: [first source index, weight] lists per target index.
function coverage(from, to) {
  const scale = from / to;
  return Array.from({ length: to }, (_, i) => {
    const start = i * scale, end = (i + 1) * scale;
    const weights = [];
    for (let s = Math.floor(start); s < Math.min(from, Math.ceil(end)); s++) {
      weights.push([s, (Math.min(end, s + 1) - Math.max(start, s)) / scale]);
    }
    return weights;
  });
}

/**
 * `image` shrunk to `height` pixels, its width following the aspect ratio. Colours are averaged
 * weighted by their alpha, so that transparent pixels do not darken the edges of a white logo.
 */
export function shrink(image, height) {
  const { width: w, height: h, rgba } = image;
  if (!(height > 0 && height <= h)) throw new Error(`cannot shrink a ${w} × ${h} image to ${height} pixels high`);
  const width = Math.max(1, Math.round((w * height) / h));
  const columns = coverage(w, width), rows = coverage(h, height);
  // Horizontal pass into premultiplied floats, then the vertical one.
  const wide = new Float64Array(width * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      for (const [s, weight] of columns[x]) {
        const i = (y * w + s) * 4;
        const a = (rgba[i + 3] / 255) * weight;
        wide[o] += rgba[i] * a;
        wide[o + 1] += rgba[i + 1] * a;
        wide[o + 2] += rgba[i + 2] * a;
        wide[o + 3] += a;
      }
    }
  }
  const out = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (const [s, weight] of rows[y]) {
        const i = (s * width + x) * 4;
        r += wide[i] * weight;
        g += wide[i + 1] * weight;
        b += wide[i + 2] * weight;
        a += wide[i + 3] * weight;
      }
      const o = (y * width + x) * 4;
      if (a > 0) {
        out[o] = Math.min(255, Math.round(r / a));
        out[o + 1] = Math.min(255, Math.round(g / a));
        out[o + 2] = Math.min(255, Math.round(b / a));
      }
      out[o + 3] = Math.min(255, Math.round(a * 255));
    }
  }
  return { width, height, rgba: out };
}

/** The PNG file that a "?display" import of `source` shows: `source` shrunk to `heightPx`. */
export function displayCopy(source, heightPx) {
  const copy = shrink(decodePng(source), heightPx);
  return encodePng(copy.width, copy.height, copy.rgba);
}

/**
 * The build step: `heightsPx` maps an image's file name to the pixel height of its copy.
 * The copies are written below Vite's cache folder and then bundled like any imported image;
 * the sources are emitted too, unchanged.
 */
export function displayImages(heightsPx) {
  let cacheDir = "";
  let building = false;
  const sources = new Map();
  return {
    name: "tolv-display-images",
    enforce: "pre",
    configResolved(config) {
      cacheDir = join(config.cacheDir, "display-images");
      building = config.command === "build";
    },
    async resolveId(id, importer) {
      if (!id.endsWith(kQuery)) return null;
      const found = await this.resolve(id.slice(0, -kQuery.length), importer, { skipSelf: true });
      if (!found) return null;
      // The tests and the development server show the image itself (the test runner loads
      // nothing from below node_modules but code).
      if (!building) return found;
      const name = basename(found.id);
      const heightPx = heightsPx[name];
      if (heightPx === undefined) throw new Error(`${name} is imported for display but the build gives it no height`);
      const bytes = readFileSync(found.id);
      sources.set(found.id, bytes);
      const out = resolve(cacheDir, `${name.replace(/\.png$/, "")}-${heightPx}px.png`);
      const copy = displayCopy(bytes, heightPx);
      let current = null;
      try {
        current = readFileSync(out);
      } catch {
        // first build
      }
      if (!current || !current.equals(copy)) {
        mkdirSync(dirname(out), { recursive: true });
        writeFileSync(out, copy);
      }
      return out;
    },
    buildEnd() {
      if (!building) return;
      for (const [path, bytes] of sources) {
        this.emitFile({ type: "asset", name: basename(path), originalFileName: path, source: bytes });
      }
    },
  };
}
