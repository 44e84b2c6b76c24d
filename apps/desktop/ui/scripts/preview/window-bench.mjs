// Start-up figures of the front end in a real WebKit window: from asking the driver for a
// window to the page's first contentful paint, and to the first discovery result shown in the
// header. Runs the program (SHOTS_BINARY) and, as the peer, MiniBrowser showing the same
// bundle from loopback with an instant stand-in host; prints both and their ratio.
const driver = `http://127.0.0.1:${process.argv[2] ?? 4444}`;
const page = `http://127.0.0.1:${process.argv[3] ?? 8123}`;
const runs = Number(process.env.BENCH_RUNS ?? 5);

async function wd(method, path, body) {
  const r = await fetch(driver + path, { method, headers: { "content-type": "application/json" }, body: body ? JSON.stringify(body) : undefined });
  const j = await r.json();
  if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j)}`);
  return j.value;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function once(binary, url) {
  const t0 = Date.now();
  const s = await wd("POST", "/session", { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } });
  const sid = s.sessionId;
  const js = (script) => wd("POST", `/session/${sid}/execute/sync`, { script, args: [] });
  try {
    if (url) await wd("POST", `/session/${sid}/url`, { url });
    let paint = null;
    let discovered = null;
    for (let i = 0; i < 600 && (paint === null || discovered === null); i++) {
      const v = await js(`const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
        const h = document.querySelector("header [aria-live]");
        const t = h ? h.textContent : "";
        return [p ? performance.timeOrigin + p.startTime : null, t, Date.now()];`);
      if (paint === null && v[0] !== null) paint = v[0] - t0;
      if (discovered === null && v[1] && !v[1].startsWith("Initializing") && !v[1].startsWith("Scanning")) discovered = v[2] - t0;
      await sleep(20);
    }
    return { paint, discovered };
  } finally {
    await wd("DELETE", `/session/${sid}`).catch(() => undefined);
  }
}

async function series(name, binary, url) {
  const paints = [], founds = [];
  for (let i = 0; i < runs; i++) {
    const r = await once(binary, url);
    paints.push(r.paint ?? Number.NaN);
    founds.push(r.discovered ?? Number.NaN);
  }
  console.log(`${name.padEnd(12)} first paint ${median(paints).toFixed(0).padStart(6)} ms   first discovery result ${median(founds).toFixed(0).padStart(6)} ms   (median of ${runs})`);
  return { paint: median(paints), found: median(founds) };
}

const app = process.env.SHOTS_BINARY;
const peer = await series("MiniBrowser", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", `${page}/?scenario=empty`);
if (app) {
  const own = await series("program", app, null);
  console.log(`ratio program / MiniBrowser: first paint ${(own.paint / peer.paint).toFixed(2)}, first discovery result ${(own.found / peer.found).toFixed(2)}`);
}
