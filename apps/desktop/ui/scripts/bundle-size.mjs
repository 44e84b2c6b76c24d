// Prints the size of the built front end by kind (script, style, fonts, images, page), raw and
// brotli-compressed as the program embeds it, with the compression ratio.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, extname, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "dist");

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const kinds = { ".js": "script", ".css": "style", ".woff2": "fonts (woff2)", ".woff": "fonts (woff)",
  ".png": "images", ".html": "page" };
const totals = new Map();
let files;
try {
  files = walk(dist);
} catch {
  console.error(`no build output in ${dist}: run npm run build first`);
  process.exit(1);
}
for (const file of files) {
  const kind = kinds[extname(file)] ?? "other";
  const raw = readFileSync(file);
  const br = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  const t = totals.get(kind) ?? { count: 0, raw: 0, br: 0 };
  t.count += 1;
  t.raw += raw.length;
  t.br += br.length;
  totals.set(kind, t);
}
const kb = (n) => (n / 1024).toFixed(1).padStart(9) + " KiB";
console.log("kind            files        raw     brotli   ratio");
let all = { count: 0, raw: 0, br: 0 };
for (const [kind, t] of [...totals].sort()) {
  console.log(`${kind.padEnd(15)} ${String(t.count).padStart(5)} ${kb(t.raw)} ${kb(t.br)}   ${(t.br / t.raw).toFixed(3)}`);
  all = { count: all.count + t.count, raw: all.raw + t.raw, br: all.br + t.br };
}
console.log(`${"total".padEnd(15)} ${String(all.count).padStart(5)} ${kb(all.raw)} ${kb(all.br)}   ${(all.br / all.raw).toFixed(3)}`);
