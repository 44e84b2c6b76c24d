// Screenshots of every view, light and dark, wide and narrow, from the built page in WebKit's
// MiniBrowser driven by WebKitWebDriver. Run inside a private network namespace by shots.sh.
import { mkdirSync, writeFileSync } from "node:fs";

const driver = `http://127.0.0.1:${process.argv[2] ?? 4444}`;
const page = `http://127.0.0.1:${process.argv[3] ?? 8123}`;
const out = process.argv[4] ?? "/tmp/ui-shots";
const scenarios = (process.argv[5] ?? "lab").split(",");
mkdirSync(out, { recursive: true });

async function wd(method, path, body) {
  const r = await fetch(driver + path, { method, headers: { "content-type": "application/json" }, body: body ? JSON.stringify(body) : undefined });
  const j = await r.json();
  if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j)}`);
  return j.value;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// SHOTS_BINARY names the real program instead of MiniBrowser; it then loads its own page.
const realApp = !!process.env.SHOTS_BINARY;
const binary = process.env.SHOTS_BINARY || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const session = await wd("POST", "/session", {
  capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
});
const sid = session.sessionId;
const js = (script, args = []) => wd("POST", `/session/${sid}/execute/sync`, { script, args });
const click = (selector, text) =>
  js(`const [sel, t] = arguments;
      const b = [...document.querySelectorAll(sel)].find((x) => x.offsetParent !== null && (x.textContent.trim().startsWith(t) || (x.getAttribute("aria-label") || "").startsWith(t)));
      if (b) b.click(); return !!b;`, [selector, text]);
try {
  for (const scenario of scenarios) {
    for (const [wname, w] of [["wide", 1160], ["narrow", 380]]) {
      await wd("POST", `/session/${sid}/window/rect`, { width: w, height: 2600, x: 0, y: 0 });
      if (!realApp) await wd("POST", `/session/${sid}/url`, { url: `${page}/?scenario=${scenario}` });
      await sleep(realApp ? 4000 : 1200);
      if (!realApp && scenario !== "empty") {
        await js(`window.__PREVIEW__.drop(["/home/user/Documents/Quarterly report — final ✅.pdf"]);`);
        await sleep(400);
      }
      for (const theme of ["light", "dark"]) {
        for (const view of ["Quick", "Print", "Scan", "Diagnostics"]) {
          if (!(await click("nav button", view))) console.log("no view button", view);
          await sleep(500);
          const dims = await js(`const m = document.querySelector("main"); return [m.scrollWidth, m.clientWidth, document.documentElement.scrollWidth, window.innerWidth];`);
          const shot = await wd("GET", `/session/${sid}/screenshot`);
          const name = `${scenario}-${wname}-${theme}-${view.toLowerCase()}.png`;
          writeFileSync(`${out}/${name}`, Buffer.from(shot, "base64"));
          const overflow = dims[0] > dims[1] || dims[2] > dims[3];
          let culprits = [];
          if (overflow)
            culprits = await js(`const w = document.querySelector("main").getBoundingClientRect().right; const out = [];
              for (const el of document.querySelectorAll("main *")) { const r = el.getBoundingClientRect();
                if ((r.right > w + 1 || r.left < -1) && r.width > 0) out.push(el.tagName + "." + (el.className.baseVal ?? el.className).toString().slice(0, 60) + " l=" + Math.round(r.left) + " w=" + Math.round(r.width)); }
              return out.slice(0, 6);`);
          const more = await js(`const m = document.querySelector("main"); if (m.scrollHeight <= m.clientHeight + 10) return false; m.scrollTop = m.clientHeight - 200; return true;`);
          if (more) {
            await sleep(200);
            writeFileSync(`${out}/${name.replace(".png", "-2.png")}`, Buffer.from(await wd("GET", `/session/${sid}/screenshot`), "base64"));
            await js(`document.querySelector("main").scrollTop = 0;`);
          }
          console.log(name, overflow ? `HORIZONTAL OVERFLOW ${JSON.stringify(dims)} ${culprits.join(" | ")}` : "");
        }
        await click("button", wname === "wide" ? "Theme" : "Switch theme");
        await sleep(300);
      }
    }
  }
} finally {
  await wd("DELETE", `/session/${sid}`).catch(() => undefined);
}
