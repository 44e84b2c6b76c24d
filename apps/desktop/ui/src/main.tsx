import { createRoot } from "react-dom/client";
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/jost/500.css";
import "@fontsource/jost/600.css";
import "@fontsource/jost/700.css";
import "./styles.css";
import { AppShell } from "./AppShell";
import { createApi } from "./bridge/api";
import { webkitTransport } from "./bridge/transport";

// Spinners turn once the first frame of the shell is on the screen: under software drawing each
// turning icon is a layer of its own, composited again in every frame, and the first paint
// should not wait behind them. The frames are counted from the shell's first commit (the render
// runs after this module), else the second one is already the shell's first.
function startSpinnersAfterFirstFrame(root: HTMLElement) {
  const committed = new MutationObserver(() => {
    committed.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => document.documentElement.setAttribute("data-first-frame", "")));
  });
  committed.observe(root, { childList: true });
}

// The faces of the first view. Laid out before they have loaded, every text would first be
// matched against each system family of its fallback list, in every size and weight (measured:
// a fifth of the web process's start-up), and laid out and painted again once they arrive. The
// embedded files load in a few milliseconds; a face that fails does not hold the shell back,
// nor does a slow one for longer than a moment.
const kFirstViewFaces = ["400 1em Inter", "500 1em Inter", "600 1em Inter", "700 1em Inter", "600 1em Jost"];
const kLongestFontWaitMs = 250;

function firstViewFontsLoaded(): Promise<unknown> {
  const loads = Promise.allSettled(kFirstViewFaces.map((face) => document.fonts.load(face)));
  return Promise.race([loads, new Promise((resolve) => setTimeout(resolve, kLongestFontWaitMs))]);
}

const root = document.getElementById("root");
if (root) {
  startSpinnersAfterFirstFrame(root);
  void firstViewFontsLoaded().then(() => createRoot(root).render(<AppShell api={createApi(webkitTransport())} />));
}
