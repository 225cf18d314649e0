// Starts chromium headless with the extension loaded, for the scripts of this
// folder: the browser, the extension's background (its service worker's
// target) and the extension's id.
import puppeteer from "puppeteer-core";

export async function launchChromium(executable, extension, profile, args = []) {
  const browser = await puppeteer.launch({
    executablePath: executable,
    headless: true,
    userDataDir: profile,
    pipe: true,
    enableExtensions: [extension],
    args: ["--no-sandbox", "--no-first-run", ...args],
  });
  const background = await browser.waitForTarget(
    (t) => t.type() === "service_worker" && t.url().endsWith("/background.js"),
    { timeout: 30000 },
  );
  return { browser, background, id: new URL(background.url()).host };
}
