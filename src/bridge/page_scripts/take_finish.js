// Joins the pieces into the event's "data" (and "data2" for a second channel) and hands the
// event to the page; the pieces go either way.
(() => {
  const take = window.__vesmiroTake;
  delete window.__vesmiroTake;
  const event = __VESMIRO_EVENT__;
  event.data = take[0].join('');
  if (take[1].length) event.data2 = take[1].join('');
  window.vesmiroNative && window.vesmiroNative(event);
})()
