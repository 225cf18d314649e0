// Kalvo Downloader's browser extension: a context-menu entry on links and
// images that hands the address, with the page it is on, to the program
// through its native-messaging host.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "com.kalvo_downloader.host";
const MENU_ID = "kalvo-download";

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
function send(url, referrer) {
  return new Promise((resolve) => {
    api.runtime.sendNativeMessage(HOST, { url, referrer }, (answer) => {
      const failure = api.runtime.lastError;
      resolve(failure ? { ok: false, error: failure.message } : answer);
    });
  });
}

api.runtime.onInstalled.addListener(createMenu);
api.runtime.onStartup.addListener(createMenu);

api.contextMenus.onClicked.addListener(async (info) => {
  if (info.menuItemId !== MENU_ID) return;
  const url = info.linkUrl || info.srcUrl;
  if (!url) return;
  const answer = await send(url, info.pageUrl || "");
  if (!answer || !answer.ok) console.warn("Kalvo Downloader:", answer && answer.error);
});

// For tests and scripts: the same hand-over as the menu entry.
globalThis.kalvoSend = send;
