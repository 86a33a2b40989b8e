'use strict';

// The native side calls this for every event it sends; defining it early means nothing that
// arrives while the page starts is lost. The measuring views that use the events come later.
window.vesmiroNative = window.vesmiroNative || function () {};

document.addEventListener('DOMContentLoaded', () => {
  const status = document.getElementById('status');
  if (status) status.textContent = 'Bereit';
});
