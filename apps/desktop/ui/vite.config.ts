import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { displayImages } from "./scripts/display-images.mjs";

// The window serves the built files from the program itself: one script, one style sheet,
// fonts and images under /assets/, and an entry page without inline code.
export default defineConfig({
  plugins: [
    // Three times the largest CSS height each image is shown at (for HiDPI screens): the logo
    // 24 px in the rail, the wing mark 40 px in the rail and 32 px in the narrow header.
    displayImages({ "tolv-logo-white.png": 72, "tolv-icon-wing.png": 120 }),
    react(),
    tailwindcss(),
  ],
  base: "/",
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: "es2022",
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./tests/setup.ts"],
    testTimeout: 60000,
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
});
