// Serves the built page with the stand-in host script in front of it (loopback only).
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { join, extname, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "..", "..", "dist");
const caps = readFileSync(join(here, "..", "..", "tests", "fixtures", "device-caps.json"), "utf8");
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".woff2": "font/woff2", ".woff": "font/woff" };
const port = Number(process.argv[2] ?? 8123);
createServer((req, res) => {
  const path = new URL(req.url ?? "/", "http://x").pathname;
  if (path === "/__fake_host.js") {
    res.writeHead(200, { "content-type": "text/javascript" });
    res.end(`window.__PREVIEW_CAPS__ = ${caps};\n` + readFileSync(join(here, "fake-host.js"), "utf8"));
    return;
  }
  const file = join(dist, path);
  if (path !== "/" && existsSync(file) && file.startsWith(dist)) {
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
    return;
  }
  const html = readFileSync(join(dist, "index.html"), "utf8").replace("<title>", '<script src="/__fake_host.js"></script><title>');
  res.writeHead(200, { "content-type": "text/html" });
  res.end(html);
}).listen(port, "127.0.0.1");
