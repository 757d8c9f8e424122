// The extension's service worker: relays each request of a page's content script to the native side
// (one port, opened on first use) and its answer back to the frame that asked. The page's origin
// sent along is the browser's own record of the sender, which the page cannot change; the native
// side decides from it whether the page is served.
'use strict';

const NATIVE_HOST = 'com.halvinor.varno_halvinor_sign.hvrvarnoappextension';

let port = null;
let nextSeq = 1;
const pending = new Map();  // seq -> sendResponse of the content script's message

function nativePort() {
  if (port) return port;
  port = chrome.runtime.connectNative(NATIVE_HOST);
  port.onMessage.addListener((answer) => {
    const respond = pending.get(answer.seq);
    if (!respond) return;
    pending.delete(answer.seq);
    respond(answer.userInfo ? { name: answer.name, userInfo: answer.userInfo } : {});
  });
  port.onDisconnect.addListener(() => {
    port = null;
    for (const respond of pending.values()) respond({});
    pending.clear();
  });
  return port;
}

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (sender.id !== chrome.runtime.id || !message || typeof message !== 'object') return false;
  const seq = nextSeq++;
  pending.set(seq, sendResponse);
  let origin = sender.origin || '';
  if (!origin && sender.url) origin = new URL(sender.url).origin;
  nativePort().postMessage({
    seq,
    name: String(message.name || ''),
    sender: { origin, url: sender.url || '' },
    userInfo: message.userInfo,
  });
  return true;  // sendResponse is called later
});

chrome.action.onClicked.addListener(() => {
  console.log("The extension's toolbar item was clicked");
});
