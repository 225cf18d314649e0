// Kalvo Downloader's browser extension: a context-menu entry on links and
// images that hands the address, with the page it is on, to the program
// through its native-messaging host; and, when the options page's switch is
// on, the downloads the browser itself starts are handed over the same way.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.kalvo_downloader.host";
const MENU_ID = "kalvo-download";
// The options page's switch (storage.local); off unless the user turns it on.
const TAKE_OVER_KEY = "takeOverDownloads";
// The schemes the program downloads; any other download stays with the browser.
const TAKEN_SCHEMES = ["http:", "https:", "ftp:"];

function createMenu() {
  api.contextMenus.removeAll(() => {
    api.contextMenus.create({
      id: MENU_ID,
      title: api.i18n.getMessage("downloadWithKalvo"),
      contexts: ["link", "image"],
    });
  });
}

// The answer of the host: {"ok": true} or {"ok": false, "error": text}.
async function send(url, referrer) {
  try {
    const answer = await api.runtime.sendNativeMessage(HOST, { url, referrer });
    return answer ?? { ok: false, error: "no answer" };
  } catch (failure) {
    return { ok: false, error: String(failure && failure.message) };
  }
}

async function takeOverEnabled() {
  const stored = await api.storage.local.get(TAKE_OVER_KEY);
  return stored[TAKE_OVER_KEY] === true;
}

function taken(url) {
  try {
    return TAKEN_SCHEMES.includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

// Hands a download the browser started to the program; only once the program
// has taken it is the browser's copy cancelled and removed from its list, so
// a failed hand-over leaves the download with the browser.
async function takeOver(item) {
  const url = item.finalUrl || item.url;
  if (!taken(url) || !(await takeOverEnabled())) return;
  const answer = await send(url, item.referrer || "");
  if (!answer.ok) {
    console.warn("Kalvo Downloader did not take the download:", answer.error);
    return;
  }
  await api.downloads.cancel(item.id).catch(() => {});
  // A short download may have finished while the program was asked.
  const [now] = await api.downloads.search({ id: item.id });
  if (now && now.state === "complete") await api.downloads.removeFile(item.id).catch(() => {});
  await api.downloads.erase({ id: item.id });
}

api.runtime.onInstalled.addListener(createMenu);
api.runtime.onStartup.addListener(createMenu);

api.contextMenus.onClicked.addListener(async (info) => {
  if (info.menuItemId !== MENU_ID) return;
  const url = info.linkUrl || info.srcUrl;
  if (!url) return;
  const answer = await send(url, info.pageUrl || "");
  if (!answer.ok) console.warn("Kalvo Downloader:", answer.error);
});

api.downloads.onCreated.addListener((item) => {
  takeOver(item).catch((failure) => console.warn("Kalvo Downloader:", failure));
});

// For tests and scripts: the same hand-over as the menu entry.
globalThis.kalvoSend = send;
