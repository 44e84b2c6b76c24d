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

const root = document.getElementById("root");
if (root) createRoot(root).render(<AppShell api={createApi(webkitTransport())} />);

// Spinners turn once the first frame is on the screen: under software drawing every frame of an
// animation is composited again, and the first paint should not wait behind them.
requestAnimationFrame(() => requestAnimationFrame(() => document.documentElement.setAttribute("data-first-frame", "")));
