// Starts a browser headless with the extension of data/browser and drives it
// as its user would, printing one JSON line per step.
//   node drive-extension.mjs BROWSER EXECUTABLE EXTENSION_DIR PROFILE_DIR DOWNLOAD_DIR URL REFERRER [PAGE MANIFEST]
// BROWSER is chromium or firefox. Steps:
//   1. The extension hands URL with REFERRER to the native host, as its
//      context-menu entry does: {"extension": ID, "answer": HOST'S ANSWER}.
//   2. With PAGE (a page whose links #kept, #taken and #left start
//      downloads): a click on #kept with the options page's switch off must
//      end as a download of the browser; then the switch is turned on and a
//      click on #taken must leave the browser's list without a download (the
//      extension handed it over); then the host's MANIFEST is removed (as
//      the program does when its integration is switched off) and a click on
//      #left, whose hand-over fails, must end as a download of the browser:
//      {"kept": ITEM, "taken": ITEMS LEFT, "left": ITEM}.
// Exit status 0 when every step went as said.
import puppeteer from "puppeteer-core";
import { launchChromium } from "./chromium.mjs";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [kind, executable, extension, profile, downloads, url, referrer, page, manifest] = process.argv.slice(2);
const FIREFOX_ID = "kalvo-downloader@kalvo.example";
// The internal address of the extension's pages in Firefox, fixed by a preference.
const FIREFOX_UUID = "6b7c1f0e-4a9d-4e2b-8c3f-5d1e2a9b7c40";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, test, seconds = 60) {
  for (let i = 0; i < seconds * 10; ++i) {
    const value = await test();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Each browser's way in: how it starts, where the extension's pages are and
// how its background's hand-over is called.
const browsers = {
  async chromium() {
    mkdirSync(join(profile, "Default"), { recursive: true });
    writeFileSync(
      join(profile, "Default", "Preferences"),
      JSON.stringify({ download: { default_directory: downloads, prompt_for_download: false } }),
    );
    const { browser, background, id } = await launchChromium(executable, extension, profile);
    const worker = await background.worker();
    return {
      browser,
      id,
      options: `chrome-extension://${id}/options.html`,
      send: (u, r) => worker.evaluate((a, b) => globalThis.kalvoSend(a, b), u, r),
    };
  },
  async firefox() {
    const browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: executable,
      headless: true,
      userDataDir: profile,
      // WebDriver BiDi opens the extension's own pages only with this.
      args: ["--remote-allow-system-access"],
      extraPrefsFirefox: {
        "extensions.webextensions.uuids": JSON.stringify({ [FIREFOX_ID]: FIREFOX_UUID }),
        "browser.download.dir": downloads,
        "browser.download.folderList": 2,
        "browser.download.useDownloadDir": true,
        "browser.download.always_ask_before_handling_new_types": false,
        "browser.download.alwaysOpenPanel": false,
      },
    });
    await browser.installExtension(extension);
    return {
      browser,
      id: FIREFOX_ID,
      options: `moz-extension://${FIREFOX_UUID}/options.html`,
      send: async (u, r) => {
        const tab = await openOptions(browser, `moz-extension://${FIREFOX_UUID}/options.html`);
        return tab.evaluate(async (a, b) => (await browser.runtime.getBackgroundPage()).kalvoSend(a, b), u, r);
      },
    };
  },
};

// A tab with the extension's options page, ready to be used. (Firefox reports
// the navigation into the extension's process as never finished.)
async function openOptions(browser, address) {
  const tab = await browser.newPage();
  await tab.goto(address, { timeout: 5000 }).catch(() => {});
  await tab.waitForFunction(() => document.body && document.body.dataset.ready === "true", { timeout: 30000 });
  return tab;
}

// The browser's download items for an address, as the extension sees them.
function items(tab, address) {
  return tab.evaluate(async (a) => {
    const api = globalThis.browser ?? globalThis.chrome;
    return api.downloads.search({ url: a });
  }, address);
}

// Clicks the page's link `id` and waits until the browser has downloaded it.
async function downloadedByBrowser(web, tab, id) {
  const address = await web.$eval(id, (a) => a.href);
  await web.bringToFront();
  await web.click(id);
  const [item] = await until(`the browser's download of ${id}`, async () => {
    const list = await items(tab, address);
    return list.length && list[0].state === "complete" ? list : null;
  });
  return { state: item.state, filename: item.filename };
}

async function takeOver(browser, options) {
  const web = await browser.newPage();
  await web.goto(page);
  const taken = await web.$eval("#taken", (a) => a.href);
  const tab = await openOptions(browser, options);
  if (await tab.$eval("#takeOver", (box) => box.checked)) throw new Error("the switch is on before it was turned on");

  const kept = await downloadedByBrowser(web, tab, "#kept");

  await tab.bringToFront();
  await tab.click("#takeOver");
  await until("the stored switch", () =>
    tab.evaluate(async () => {
      const api = globalThis.browser ?? globalThis.chrome;
      return (await api.storage.local.get("takeOverDownloads")).takeOverDownloads === true;
    }),
  );
  // The extension's page watches the browser's list: the download of #taken
  // must show up there and be erased again.
  await tab.evaluate((a) => {
    const api = globalThis.browser ?? globalThis.chrome;
    globalThis.watched = { created: [], erased: [] };
    api.downloads.onCreated.addListener((item) => item.url === a && globalThis.watched.created.push(item.id));
    api.downloads.onErased.addListener((id) => globalThis.watched.erased.push(id));
  }, taken);
  await web.bringToFront();
  await web.click("#taken");
  await until("the hand-over of #taken", () =>
    tab.evaluate(() => {
      const { created, erased } = globalThis.watched;
      return created.length > 0 && created.every((id) => erased.includes(id));
    }),
  );
  const takenLeft = await items(tab, taken);

  rmSync(manifest);
  const left = await downloadedByBrowser(web, tab, "#left");
  return { kept, taken: takenLeft, left };
}

const driven = await browsers[kind]();
try {
  const answer = await driven.send(url, referrer);
  console.log(JSON.stringify({ extension: driven.id, answer }));
  if (answer && answer.ok && page) console.log(JSON.stringify(await takeOver(driven.browser, driven.options)));
  process.exitCode = answer && answer.ok ? 0 : 1;
} finally {
  await driven.browser.close();
}
