'use strict';

// Reports what the page finds about its host as one line; the program prints it to standard
// output, where the end-to-end tests read it.
(() => {
  const befund = {
    seite: 'diagnose',
    ursprung: location.origin,
    geraet: typeof window.vesmiroDevice,
    native: typeof window.vesmiroNative,
    agent: navigator.userAgent,
  };
  const zeile = JSON.stringify(befund);
  const ausgabe = document.getElementById('ergebnis');
  if (ausgabe) ausgabe.textContent = zeile;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vesmiro;
  if (handler && typeof handler.postMessage === 'function') handler.postMessage(zeile);
})();
