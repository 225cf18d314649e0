// A PNG of the extension's options page as chromium shows it in a language.
//   node options-screenshot.mjs CHROMIUM EXTENSION_DIR PROFILE_DIR LANGUAGE OUT.png
import { launchChromium } from "./chromium.mjs";

const [chromium, extension, profile, language, out] = process.argv.slice(2);
process.env.LANGUAGE = language;
const { browser, id } = await launchChromium(chromium, extension, profile, [`--lang=${language}`]);
try {
  const page = await browser.newPage();
  // About the size of the box a browser gives an extension's options.
  await page.setViewport({ width: 520, height: 140 });
  await page.goto(`chrome-extension://${id}/options.html`);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  await page.screenshot({ path: out });
} finally {
  await browser.close();
}
