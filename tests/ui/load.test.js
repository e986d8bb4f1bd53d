// The main page before its first drawing, its start sequence and its scope.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { UI, NOW, useBrowser, openPage, status, snapshot } = require('./harness');

const env = useBrowser();

const HOLD = { hold: true };

test('load state: the texts and states before the first status is drawn', async () => {
  const { page, context, errors } = await openPage(env.browser, env.server.base + '/index.html', {
    answers: { get_status: HOLD, latest_addon: HOLD },
  });
  assert.deepEqual(await snapshot(page), {
    version: '',
    'game-path': 'Looking for World of Warcraft: Forever',
    'game-note': '',
    'link-state': 'Not linked',
    'link-note': 'Opens varnok.com in your browser. Sign in with Discord there and press Link this computer.',
    'sync-state': 'Waiting for steps 1 and 2',
    'hotkey-label': 'Search box:',
    'foot-note': 'Closing this window keeps it running in the tray.',
    error: '',
    'error hidden': true,
    'link-code': '',
    'link-code hidden': true,
    addon: 'Install the addon',
    'addon hidden': true,
    'step-game': 'step',
    'step-link': 'step',
    'step-sync': 'step',
    'link hidden': false,
    'link-with-code hidden': false,
    'cancel hidden': true,
    'unlink hidden': true,
    'addon disabled': false,
    'sync disabled': true,
    autostart: false,
    hotkey: false,
    schedule: 'saved',
    keys: 'Ctrl+Alt+Shift+F',
    'keys disabled': false,
    'keys on': false,
  });
  const fixed = await page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.lang,
    tagline: document.getElementById('tagline').textContent,
    h1: document.querySelector('h1').textContent,
    headings: [...document.querySelectorAll('h2')].map((h) => h.textContent),
    options: [...document.querySelectorAll('#schedule option')].map((o) => [o.value, o.textContent, o.selected]),
    shownSchedule: document.getElementById('schedule').selectedOptions[0].textContent,
    keysTitle: document.getElementById('keys').title,
    buttons: [...document.querySelectorAll('button')].map((b) => [b.id, b.type, b.textContent]),
  }));
  assert.deepEqual(fixed, {
    title: 'varnok Vede',
    lang: 'en',
    tagline: 'Keeps your ledger on varnok.com up to date.',
    h1: 'varnok Vede',
    headings: ['1Your game', '2Your varnok account', '3Uploading'],
    options: [
      ['saved', 'As soon as the game saves', true],
      ['1', 'Every minute', false],
      ['5', 'Every 5 minutes', false],
      ['10', 'Every 10 minutes', false],
      ['manual', 'Only when I press Vede now', false],
    ],
    shownSchedule: 'As soon as the game saves',
    keysTitle: 'Click, then press the keys you want',
    buttons: [
      ['choose', 'button', 'Choose folder'],
      ['find', 'button', 'Search again'],
      ['addon', 'button', 'Install the addon'],
      ['link', 'button', 'Link this computer'],
      ['link-with-code', 'button', 'Link with a code'],
      ['cancel', 'button', 'Cancel'],
      ['unlink', 'button', 'Unlink'],
      ['sync', 'button', 'Vede now'],
      ['vivure', 'button', 'Open my ledger'],
      ['keys', 'button', 'Ctrl+Alt+Shift+F'],
    ],
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('start: listens for "status" and "tray", asks for the latest addon, refreshes, then every 30 seconds', async () => {
  const { page, context, bridge } = await openPage(env.browser, env.server.base + '/index.html', {
    clock: NOW * 1000,
    answers: { latest_addon: HOLD, get_status: { resolve: status() } },
  });
  assert.deepEqual(await bridge.log(), [
    { listen: 'status' },
    { listen: 'tray' },
    { cmd: 'latest_addon', args: {} },
    { cmd: 'get_status', args: {} },
  ]);
  await bridge.clear();
  await bridge.release('latest_addon', { resolve: '1.4.0' });
  assert.deepEqual(await bridge.waitCalls(1), [{ cmd: 'get_status', args: {} }]);

  await bridge.clear();
  await page.clock.runFor(29_999);
  assert.deepEqual(await bridge.calls(), []);
  await page.clock.runFor(1);
  assert.deepEqual(await bridge.calls(), [{ cmd: 'get_status', args: {} }]);
  await page.clock.runFor(60_000);
  assert.equal((await bridge.calls()).length, 3);
  await context.close();
});

test('start: a rejected latest_addon is ignored and triggers no second refresh', async () => {
  const { page, context, bridge, errors } = await openPage(env.browser, env.server.base + '/index.html', {
    answers: { latest_addon: { reject: 'site down' }, get_status: { resolve: status() } },
  });
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  assert.deepEqual(
    (await bridge.calls()).map((c) => c.cmd),
    ['latest_addon', 'get_status'],
  );
  assert.equal(await page.locator('#error').isHidden(), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the scripts define no global names', async () => {
  const names = ['run', 'refresh', 'show', 'ago', 'until', 'older', 'pretty', 'note', 'stopCapture', 'latest', 'capturing', 'mac', 'SITE', 'bridge'];
  for (const file of ['index.html', 'search.html']) {
    const { page, context } = await openPage(env.browser, `${env.server.base}/${file}`, {});
    // Evaluated as global code, so top-level let and const would show too.
    const leaked = [];
    for (const n of names) if ((await page.evaluate(`typeof ${n}`)) !== 'undefined') leaked.push(n);
    const extra = await page.evaluate(() => {
      const blank = document.createElement('iframe');
      document.body.appendChild(blank);
      const own = new Set(Object.getOwnPropertyNames(blank.contentWindow));
      blank.remove();
      return Object.getOwnPropertyNames(window).filter((n) => !own.has(n) && n !== '__bridge' && n !== 'HostBridge');
    });
    const found = { leaked, extra };
    assert.deepEqual(found, { leaked: [], extra: [] }, file);
    await context.close();
  }
});

test('the pages hold no inline script, inline style or event-handler attribute', () => {
  for (const file of ['index.html', 'search.html']) {
    const html = fs.readFileSync(path.join(UI, file), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1, file);
    assert.match(scripts[0][1], /^ src="(app|search)\.js"$/, file);
    assert.equal(scripts[0][2], '', file);
    assert.doesNotMatch(html, /<style\b|\sstyle=|\son[a-z]+=/i, file);
  }
});
