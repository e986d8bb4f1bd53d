// The search window: hands what is typed to the native side, which opens the
// site's search in the browser and hides this window. Answers are not read.
(function () {
  'use strict';

  const bridge = window.HostBridge;
  if (!bridge) return;

  const form = document.getElementById('form');
  const field = document.getElementById('q');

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

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    field.value = '';
    send('hide_search', {});
  });

  bridge.listen('search-shown', () => {
    field.value = '';
    field.focus();
  });

  window.addEventListener('focus', () => {
    field.focus();
  });
})();
