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
import { firstViewFontsLoaded } from "./shell/firstViewFonts";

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

const root = document.getElementById("root");
if (root) {
  startSpinnersAfterFirstFrame(root);
  void firstViewFontsLoaded().then(() => createRoot(root).render(<AppShell api={createApi(webkitTransport())} />));
}
