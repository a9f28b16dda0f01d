// Hostile texts for the injection table: each one would run script or add elements if the page
// ever put outside text into the document as markup.
import assert from "node:assert/strict";

export const HOSTILE = [
  `<img src=x onerror="window.__pwned='img'">`,
  `"><svg onload="window.__pwned='svg'"></svg>`,
  `'><script>window.__pwned='script'</script><b x='`,
  `<iframe srcdoc="<script>parent.__pwned='frame'</script>"></iframe>`,
  `&lt;b&gt;entity&amp;quot;`,
];

// A hostile text that is also a valid single file name and fits in a server address field.
export function hostileName(i) {
  return HOSTILE[i].replaceAll("/", "∕");
}

// Nothing that a hostile text carries has become part of the document or run.
export async function assertInert(page) {
  // give any injected handler the chance to run
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  const found = await page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    img: document.querySelectorAll('img[src="x"]').length,
    svg: document.querySelectorAll("svg").length,
    iframe: document.querySelectorAll("iframe").length,
    scripts: Array.from(document.scripts).map((s) => s.getAttribute("src")),
    injectedB: document.querySelectorAll("b[x]").length,
  }));
  assert.deepEqual(found, {
    pwned: null,
    img: 0,
    svg: 0,
    iframe: 0,
    scripts: ["/__qm_bridge.js", "app.js"],
    injectedB: 0,
  });
}
