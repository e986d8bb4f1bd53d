// The main page writes only what a status record changes: the same record drawn
// again touches nothing, and one changed member touches only its own elements.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { NOW, FOLDER, useBrowser, openPage, status, snapshot } = require('./harness');

const env = useBrowser();

const READY = {
  linked: true,
  account_name: 'Thrall',
  folder: FOLDER,
  addon_version: '1.4.0',
  files: [{ account: 'ANA', path: FOLDER + '/WTF/Account/ANA/SavedVariables/Vivure.lua', modified: NOW - 7200, size: 10 }],
  last_sync: NOW - 600,
  last_message: 'Uploaded 1 file.',
};

async function mainPage() {
  const opened = await openPage(env.browser, env.server.base + '/index.html', {
    clock: NOW * 1000,
    answers: { latest_addon: { resolve: '1.4.0' }, get_status: { hold: true } },
  });
  await opened.bridge.waitCalls(3);
  return opened;
}

// Records from here on every DOM mutation, and every write of the form
// properties that mutations do not show (checked, value), by element id.
function watch(page) {
  return page.evaluate(() => {
    const seen = [];
    const idOf = (node) => {
      const el = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
      return el.closest('[id]').id;
    };
    const note = (records) => {
      for (const r of records) seen.push(idOf(r.target) + ' ' + (r.attributeName || r.type));
    };
    const observer = new MutationObserver(note);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    for (const [id, prop] of [['autostart', 'checked'], ['hotkey', 'checked'], ['schedule', 'value']]) {
      const el = document.getElementById(id);
      const proto = Object.getPrototypeOf(el);
      const d = Object.getOwnPropertyDescriptor(proto, prop);
      Object.defineProperty(el, prop, {
        get() {
          return d.get.call(this);
        },
        set(v) {
          seen.push(id + ' ' + prop);
          d.set.call(this, v);
        },
      });
    }
    window.__changes = () => {
      note(observer.takeRecords());
      return [...new Set(seen.splice(0))].sort();
    };
  });
}

// What changed since `watch` or the last call.
function changes(page) {
  return page.evaluate(() => window.__changes());
}

test('the same record drawn again changes nothing, from an event or an answer', async () => {
  const { page, bridge, context, errors } = await mainPage();
  await watch(page);
  for (const record of [status(), status(READY), status({ ...READY, schedule: 'manual', autostart: true, hotkey: false })]) {
    await bridge.fire('status', record);
    const before = await snapshot(page);
    await changes(page);
    await bridge.fire('status', record);
    assert.deepEqual(await changes(page), [], 'event');
    await bridge.release('get_status', { resolve: record });
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    assert.deepEqual(await changes(page), [], 'answer');
    assert.deepEqual(await snapshot(page), before);
    // Every refresh of the timer asks again: keep one request held for the next round.
    await page.clock.runFor(30_000);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('one changed member rewrites only the elements that show it', async (t) => {
  const cases = [
    ['last_message', { last_message: 'Nothing new to send.' }, ['sync-state childList']],
    ['error', { error: 'Could not reach varnok.com.' }, ['error childList', 'error hidden']],
    ['hotkey_taken', { hotkey_taken: true }, ['hotkey-label childList']],
    ['autostart', { autostart: true }, ['autostart checked']],
    ['schedule', { schedule: '5', next_check: NOW + 300 }, ['schedule value', 'sync-state childList']],
    ['hotkey off', { hotkey: false }, ['hotkey checked', 'keys disabled']],
    [
      'not linked',
      { linked: false },
      [
        'link hidden',
        'link-note childList',
        'link-state childList',
        'link-with-code hidden',
        'step-link class',
        'step-sync class',
        'sync disabled',
        'sync-state childList',
        'unlink hidden',
      ],
    ],
  ];
  const { page, bridge, context } = await mainPage();
  await bridge.fire('status', status(READY));
  await watch(page);
  for (const [name, over, want] of cases) {
    await t.test(name, async () => {
      await bridge.fire('status', status({ ...READY, ...over }));
      assert.deepEqual(await changes(page), want);
      await bridge.fire('status', status(READY));
      await changes(page);
    });
  }
  await context.close();
});
