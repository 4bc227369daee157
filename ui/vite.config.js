import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Two pages with hashed files under /assets; everything they share (React, the
// command channel, the helpers) goes into one script both pages preload.
export default defineConfig({
  plugins: [react()],
  base: "/",
  // Development builds load the pages from here instead of the embedded files.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.QV_UI_OUT_DIR || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { main: "index.html", pill: "pill.html" },
      output: {
        manualChunks(id) {
          if (id.includes("node_modules") || id.includes("/src/shared/")) return "disableBrowserChrome";
          return undefined;
        },
      },
    },
  },
});
