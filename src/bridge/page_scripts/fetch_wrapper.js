// Adds the per-launch key to the page's same-origin "/api/" requests; the local server refuses
// such a request without it. Other requests leave unchanged, so the key never travels to
// another host.
(() => {
  const key = __VESMIRO_LAUNCH_KEY__;
  const originalFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    try {
      const address = typeof input === 'string' || input instanceof URL ? String(input) : input.url;
      const url = new URL(address, location.href);
      if (url.origin === location.origin && url.pathname.startsWith('/api/')) {
        // Headers given with the call replace those of a Request, as fetch itself does.
        const headers = new Headers(
          (init && init.headers) || (input instanceof Request ? input.headers : undefined));
        headers.set('X-Vesmiro-Key', key);
        init = { ...(init || {}), headers };
      }
    } catch (error) {
      // An address fetch cannot read either is left for fetch to refuse.
    }
    return originalFetch(input, init);
  };
})();
