// Injected into pages: a page asks with
//   window.postMessage({type: 'HVRVARNORequest', seq, name, userInfo: {param: JSON text}}, origin)
// and receives the reply of that request as
//   {type: 'HVRVARNOMessage', seq, name: 'message', userInfo: {..., ret, func}}
// (seq is the page's own, handed back unchanged).
'use strict';

window.addEventListener('message', (event) => {
  if (event.source !== window || !event.data || event.data.type !== 'HVRVARNORequest') return;
  const { seq, name, userInfo } = event.data;
  chrome.runtime.sendMessage({ name: name || 'request', userInfo }, (reply) => {
    if (chrome.runtime.lastError || !reply || !reply.userInfo) return;
    window.postMessage({ type: 'HVRVARNOMessage', seq, name: reply.name, userInfo: reply.userInfo },
                       window.location.origin);
  });
});
