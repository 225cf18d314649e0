// Starts chromium headless with the extension loaded and has the extension
// hand an address to the native host, as its context-menu entry does.
//   node send-link.mjs CHROMIUM EXTENSION_DIR USER_DATA_DIR URL REFERRER
// Prints the host's answer as JSON; exit status 0 when it says ok.
import puppeteer from "puppeteer-core";

const [chromium, extension, userData, url, referrer] = process.argv.slice(2);
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: userData,
  pipe: true,
  enableExtensions: [extension],
  args: ["--no-sandbox", "--no-first-run"],
});
try {
  const target = await browser.waitForTarget(
    (t) => t.type() === "service_worker" && t.url().endsWith("/background.js"),
    { timeout: 30000 },
  );
  const worker = await target.worker();
  const answer = await worker.evaluate((u, r) => globalThis.kalvoSend(u, r), url, referrer);
  console.log(JSON.stringify({ extension: new URL(target.url()).host, answer }));
  process.exitCode = answer && answer.ok ? 0 : 1;
} finally {
  await browser.close();
}
