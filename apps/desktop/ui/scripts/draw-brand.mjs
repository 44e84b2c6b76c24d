// Draws the two brand images into src/assets: the wing mark (512 × 550) and the white maker
// logo (2372 × 1127), both 8-bit RGBA PNG with a transparent background. Shapes are polygons
// and rings, sampled 4 × 4 per pixel for smooth edges.
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { encodePng as png } from "./display-images.mjs";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "assets");

const poly = (pts, color) => ({ kind: "poly", pts, color, box: bbox(pts) });
const ring = (cx, cy, r1, r2, color) => ({ kind: "ring", cx, cy, r1, r2, color, box: [cx - r1, cy - r1, cx + r1, cy + r1] });
function bbox(pts) {
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
  return [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)];
}
function inside(shape, x, y) {
  if (shape.kind === "ring") {
    const d = Math.hypot(x - shape.cx, y - shape.cy);
    return d <= shape.r1 && d >= shape.r2;
  }
  let c = false;
  const p = shape.pts;
  for (let i = 0, j = p.length - 1; i < p.length; j = i++) {
    const [xi, yi] = p[i], [xj, yj] = p[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) c = !c;
  }
  return c;
}
function render(w, h, shapes) {
  const buf = Buffer.alloc(w * h * 4);
  const S = 4;
  for (const s of shapes) {
    const [x0, y0, x1, y1] = s.box;
    for (let py = Math.max(0, Math.floor(y0)); py < Math.min(h, Math.ceil(y1) + 1); py++) {
      for (let px = Math.max(0, Math.floor(x0)); px < Math.min(w, Math.ceil(x1) + 1); px++) {
        let hit = 0;
        for (let sy = 0; sy < S; sy++)
          for (let sx = 0; sx < S; sx++) if (inside(s, px + (sx + 0.5) / S, py + (sy + 0.5) / S)) hit++;
        if (!hit) continue;
        const a = (hit / (S * S)) * s.color[3];
        const i = (py * w + px) * 4;
        const da = buf[i + 3] / 255;
        const oa = a + da * (1 - a);
        for (let k = 0; k < 3; k++) buf[i + k] = Math.round((s.color[k] * a + buf[i + k] * da * (1 - a)) / (oa || 1));
        buf[i + 3] = Math.round(oa * 255);
      }
    }
  }
  return buf;
}

// The wing: four feathers rising to the right, each a slanted quadrilateral, shortest at the
// bottom, sitting on a curved root.
function wing(ox, oy, scale, colors) {
  const feathers = [
    [[40, 470], [120, 390], [470, 60], [380, 250]],
    [[40, 470], [150, 410], [440, 215], [350, 345]],
    [[40, 470], [170, 435], [400, 345], [300, 420]],
    [[40, 470], [180, 470], [330, 455], [220, 500]],
  ];
  return feathers.map((f, i) =>
    poly(f.map(([x, y]) => [ox + x * scale, oy + y * scale]), colors[i % colors.length]));
}

const gold = [245, 183, 0, 1];
const goldSoft = [255, 210, 63, 1];
const white = [255, 255, 255, 1];
const whiteSoft = [255, 255, 255, 0.78];

writeFileSync(join(out, "tolv-icon-wing.png"), png(512, 550, render(512, 550, wing(0, 10, 1, [gold, goldSoft, gold, goldSoft]))));

// The logo: the wing and the letters T O L V, all white.
const shapes = [...wing(60, 250, 1.25, [white, whiteSoft, white, whiteSoft])];
const base = 820, top = 300, stroke = 120;
const L0 = 760;
shapes.push(poly([[L0, top], [L0 + 380, top], [L0 + 380, top + stroke], [L0, top + stroke]], white));
shapes.push(poly([[L0 + 130, top], [L0 + 250, top], [L0 + 250, base], [L0 + 130, base]], white));
shapes.push(ring(1440, (top + base) / 2, 260, 140, white));
const L2 = 1760;
shapes.push(poly([[L2, top], [L2 + stroke, top], [L2 + stroke, base], [L2, base]], white));
shapes.push(poly([[L2, base - stroke], [L2 + 300, base - stroke], [L2 + 300, base], [L2, base]], white));
const V0 = 2000;
shapes.push(poly([[V0, top], [V0 + 125, top], [V0 + 250, base - 170], [V0 + 190, base]], white));
shapes.push(poly([[V0 + 360, top], [V0 + 235, top], [V0 + 110, base - 170], [V0 + 170, base]], white));
shapes.push(poly([[L0, 930], [2360, 930], [2360, 960], [L0, 960]], whiteSoft));
writeFileSync(join(out, "tolv-logo-white.png"), png(2372, 1127, render(2372, 1127, shapes)));
console.log("wrote", out);
