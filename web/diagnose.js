'use strict';

// A self-test of the page's contract with the program: the injected device descriptor, the
// key on same-origin "/api/" requests, and events coming back through window.vesmiroNative.
// Every check ends in one line; the lines are posted together at the end, because the program
// may end shortly after the first line it prints.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.vesmiro;
  const wartende = new Map();

  window.vesmiroNative = (ereignis) => {
    const antwort = ereignis && wartende.get(ereignis.id);
    if (antwort) {
      wartende.delete(ereignis.id);
      antwort(ereignis);
    }
  };

  function frage(nachricht, frist) {
    return new Promise((fertig, fehler) => {
      const zeitueberschreitung = setTimeout(() => {
        wartende.delete(nachricht.id);
        fehler(new Error('keine Antwort nach ' + frist + ' ms'));
      }, frist);
      wartende.set(nachricht.id, (ereignis) => {
        clearTimeout(zeitueberschreitung);
        fertig(ereignis);
      });
      handler.postMessage(nachricht);
    });
  }

  const pruefungen = {
    geraet: async () => {
      const d = window.vesmiroDevice;
      if (typeof d !== 'object' || d === null) throw new Error('vesmiroDevice fehlt');
      if (d.platform !== 'linux') throw new Error('platform ist ' + d.platform);
      for (const schluessel of ['lidar', 'scanner', 'stream', 'pcmLoop', 'enginePlay',
        'webSignIn', 'notifications', 'updater']) {
        if (typeof d[schluessel] !== 'boolean') throw new Error(schluessel + ' fehlt');
      }
      // Sign-in builds its address from this host; without it the account page cannot sign in.
      if (typeof d.authHost !== 'string' || d.authHost === '') throw new Error('authHost fehlt');
    },
    schluessel: async () => {
      // With the key an unlisted "/api/" path is simply not found; without it the server
      // refuses with 403 before looking.
      const antwort = await fetch('/api/diagnose-unbekannt');
      if (antwort.status !== 404) throw new Error('Status ' + antwort.status);
    },
    ereignisse: async () => {
      const ereignis = await frage({ action: 'serialPorts', id: 'diagnose-ereignisse' }, 5000);
      if (ereignis.event !== 'serial' || ereignis.ok !== true || !Array.isArray(ereignis.ports)) {
        throw new Error('unerwartet: ' + JSON.stringify(ereignis));
      }
    },
  };

  async function pruefe() {
    const zeilen = [];
    let bestanden = 0;
    for (const [name, pruefung] of Object.entries(pruefungen)) {
      try {
        await pruefung();
        bestanden += 1;
        zeilen.push('pruefung ' + name + ': ok');
      } catch (fehler) {
        zeilen.push('pruefung ' + name + ': fehler: ' + fehler.message);
      }
    }
    zeilen.push('ergebnis: ' + bestanden + ' von ' + Object.keys(pruefungen).length);
    const ausgabe = document.getElementById('ergebnis');
    if (ausgabe) ausgabe.textContent = zeilen.join('\n');
    if (handler) for (const zeile of zeilen) handler.postMessage(zeile);
  }

  pruefe();
})();
