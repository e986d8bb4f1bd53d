// The search window: hands what is typed to the native side, which opens the
// site's search in the browser and hides this window. Answers are not read.
(function () {
  'use strict';

  const bridge = window.HostBridge;
  if (!bridge) return;

  const form = document.getElementById('form');
  const field = document.getElementById('q');
  // At once, not when autofocus gets to it: the window is already shown, and
  // the keys held for this page go on as soon as it has loaded.
  field.focus();

  function send(cmd, args) {
    bridge.invoke(cmd, args).catch(() => {});
  }

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const text = field.value;
    field.value = '';
    // Sent as typed: the native side trims and cuts it.
    if (/\S/.test(text)) send('search_site', { text: text });
    else send('hide_search', {});
  });

  // Keys held down, by physical key: a held Enter repeats its key-down, and
  // only the first one searches. WebKitGTK's own repeat flag forgets a held
  // key once another key goes down or up, and with an input method the
  // first press in a field may already carry it.
  const down = new Set();
  document.addEventListener('keyup', (e) => down.delete(e.code || e.key));
  window.addEventListener('blur', () => down.clear());

  document.addEventListener('keydown', (e) => {
    const id = e.code || e.key;
    const repeat = down.has(id);
    down.add(id);
    if (e.key === 'Enter' && repeat) {
      e.preventDefault();
      return;
    }
    // WebKitGTK names Shift+Tab's key "Unidentified"; its code is still Tab.
    if (e.key === 'Tab' || e.code === 'Tab') {
      // The field is the page's only control: Tab would leave the page with
      // no focus at all, and typed keys would go nowhere.
      e.preventDefault();
      field.focus();
      return;
    }
    if (e.key !== 'Escape') return;
    // Taken here: WebKitGTK hands a key the page left alone back to the
    // window, which is hidden by then, and then swallows the next key typed.
    e.preventDefault();
    field.value = '';
    send('hide_search', {});
  });

  // A press beside the field would move the focus to the page itself.
  document.addEventListener('mousedown', (e) => {
    if (e.target !== field) e.preventDefault();
  });

  bridge.listen('search-shown', () => {
    field.value = '';
    field.focus();
  });

  window.addEventListener('focus', () => {
    down.clear();
    field.focus();
  });
})();
