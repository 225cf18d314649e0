// A PNG of the extension's options page as chromium shows it in a language.
//   node options-screenshot.mjs CHROMIUM EXTENSION_DIR PROFILE_DIR LANGUAGE OUT.png
import puppeteer from "puppeteer-core";

const [chromium, extension, profile, language, out] = process.argv.slice(2);
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: profile,
  pipe: true,
  enableExtensions: [extension],
  args: ["--no-sandbox", "--no-first-run", `--lang=${language}`],
  env: { ...process.env, LANGUAGE: language },
});
try {
  const target = await browser.waitForTarget(
    (t) => t.type() === "service_worker" && t.url().endsWith("/background.js"),
    { timeout: 30000 },
  );
  const page = await browser.newPage();
  // About the size of the box a browser gives an extension's options.
  await page.setViewport({ width: 520, height: 140 });
  await page.goto(`chrome-extension://${new URL(target.url()).host}/options.html`);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  await page.screenshot({ path: out });
} finally {
  await browser.close();
}
