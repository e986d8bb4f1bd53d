// Drawing of status records by the main page, and its time, version and key texts.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { NOW, FOLDER, useBrowser, openPage, status, snapshot, pick } = require('./harness');

const env = useBrowser();

// Opens the main page under a paused clock at NOW (plus a fraction of a second,
// which the page must drop) with the given latest addon version.
async function mainPage(opts = {}) {
  const answers = { get_status: { hold: true }, latest_addon: { resolve: opts.latest ?? null } };
  if (opts.latestRejected) answers.latest_addon = { reject: 'offline' };
  const opened = await openPage(env.browser, env.server.base + '/index.html', { clock: NOW * 1000 + 700, answers, mac: opts.mac });
  // latest_addon answered, so its refresh was sent: every drawing from here on sees `latest`.
  await opened.bridge.waitCalls(opts.latestRejected ? 2 : 3);
  return opened;
}

async function draw(page, bridge, record) {
  await bridge.fire('status', record);
  return snapshot(page);
}

const READY = { linked: true, account_name: 'Thrall', folder: FOLDER, addon_version: '1.4.0' };
const ONE_FILE = [{ account: 'ANA', path: FOLDER + '/WTF/Account/ANA/SavedVariables/Vivure.lua', modified: NOW - 7200, size: 10 }];

// Each case draws one record (status() with its members) and checks the listed parts.
const CASES = [
  {
    name: 'nothing set: no folder, not linked',
    record: {},
    expect: {
      version: 'Version 0.3.0',
      'error hidden': true,
      error: '',
      'step-game': 'step todo',
      'game-path': 'World of Warcraft: Forever was not found',
      'game-note': 'Choose your World of Warcraft folder. In the Battle.net app: the cog next to Play, then Show in Explorer.',
      'addon hidden': true,
      'step-link': 'step todo',
      'link-state': 'Not linked',
      'link-note': 'Opens varnok.com in your browser. Sign in with Discord there and press Link this computer.',
      'link-code hidden': true,
      'link hidden': false,
      'link-with-code hidden': false,
      'cancel hidden': true,
      'unlink hidden': true,
      'step-sync': 'step',
      'sync disabled': true,
      'sync-state': 'Waiting for steps 1 and 2',
      autostart: false,
      hotkey: true,
      schedule: 'saved',
      keys: 'Ctrl+Alt+Shift+F',
      'keys disabled': false,
      'hotkey-label': 'Search box on',
    },
  },
  {
    name: 'folder without the addon',
    record: { folder: FOLDER },
    expect: {
      'step-game': 'step todo',
      'game-path': FOLDER,
      'game-note': 'The varnok Vivure addon is not installed in this game yet.',
      'addon hidden': false,
      addon: 'Install the addon',
    },
  },
  {
    name: 'addon older than the latest one',
    record: { folder: FOLDER, addon_version: '1.3.9', files: ONE_FILE },
    expect: {
      'step-game': 'step done',
      'game-note': 'Addon version 1.3.9 is installed. Version 1.4.0 is available.',
      'addon hidden': false,
      addon: 'Update the addon',
    },
  },
  {
    name: 'current addon, no saved file yet',
    record: { folder: FOLDER, addon_version: '1.4.0' },
    expect: {
      'step-game': 'step done',
      'game-note': 'Addon version 1.4.0 is installed. Play, collect some auction mail, then log out or type /reload.',
      'addon hidden': true,
    },
  },
  {
    name: 'current addon with saved files: the first (newest) file is named',
    record: {
      folder: FOLDER,
      addon_version: '1.4.0',
      files: [...ONE_FILE, { account: 'BOB', path: '/x', modified: NOW - 9_000_000, size: 1 }],
    },
    expect: {
      'game-note': 'Addon version 1.4.0 installed. Saved file last written 2 hours ago.',
      'addon hidden': true,
    },
  },
  {
    name: 'addon newer than the latest one',
    record: { folder: FOLDER, addon_version: '1.10.0' },
    expect: { 'game-note': 'Addon version 1.10.0 is installed. Play, collect some auction mail, then log out or type /reload.', 'addon hidden': true },
  },
  {
    name: 'linked with a folder but no addon: panel 3 done while panel 1 is to-do',
    record: { linked: true, folder: FOLDER },
    expect: {
      'step-game': 'step todo',
      'step-link': 'step done',
      'step-sync': 'step done',
      'sync disabled': false,
      'link-state': 'Linked to your account',
      'link-note': 'This computer is called kestrel on your account page. It can upload your addon file and nothing else.',
      'link hidden': true,
      'link-with-code hidden': true,
      'cancel hidden': true,
      'unlink hidden': false,
      'sync-state': 'Ready. Your first upload happens after you next log out of the game.',
    },
  },
  {
    name: 'linked without a folder: not ready',
    record: { linked: true, account_name: 'Thrall', device: '' },
    expect: {
      'step-link': 'step done',
      'step-sync': 'step',
      'sync disabled': true,
      'link-state': 'Linked to Thrall',
      'link-note': 'This computer is called  on your account page. It can upload your addon file and nothing else.',
      'sync-state': 'Waiting for steps 1 and 2',
    },
  },
  {
    name: 'linking in the browser',
    record: { linking: true },
    expect: {
      'step-link': 'step todo',
      'link-state': 'Waiting for you in the browser',
      'link-note': 'Sign in with Discord on the page that opened, then press Link this computer.',
      'link-code hidden': true,
      'link hidden': true,
      'link-with-code hidden': true,
      'cancel hidden': false,
      'unlink hidden': true,
    },
  },
  {
    name: 'linking with a code',
    record: { linking: true, link_code: 'WXYZ-1234' },
    expect: {
      'link-state': 'Waiting for you in the browser',
      'link-note': 'Type this code at varnok.com/link. The page has opened in your browser.',
      'link-code': 'WXYZ-1234',
      'link-code hidden': false,
      'cancel hidden': false,
    },
  },
  {
    name: 'code gone again: the code line is hidden and emptied',
    record: { linking: true, link_code: '' },
    expect: { 'link-code': '', 'link-code hidden': true },
  },
  {
    name: 'ready with a timed schedule: last upload and next check',
    record: { ...READY, last_sync: NOW - 600, last_message: 'Sent 3 new records.', schedule: '5', next_check: NOW + 240 },
    expect: {
      'sync-state': 'Sent 3 new records. Last upload 10 minutes ago. Next check in about 4 minutes.',
      schedule: '5',
    },
  },
  {
    name: 'ready, uploaded without a message, schedule manual: no next check is named',
    record: { ...READY, last_sync: NOW - 30, schedule: 'manual', next_check: NOW + 60 },
    expect: { 'sync-state': 'Uploaded. Last upload just now. Automatic sending is off.', schedule: 'manual' },
  },
  {
    name: 'ready, a message but no upload yet, schedule saved',
    record: { ...READY, last_message: 'Addon installed. If the game is open, type /reload to load it.' },
    expect: { 'sync-state': 'Addon installed. If the game is open, type /reload to load it.' },
  },
  {
    name: 'ready, nothing uploaded, manual',
    record: { ...READY, schedule: 'manual' },
    expect: { 'sync-state': 'Ready. Your first upload happens after you next log out of the game. Automatic sending is off.' },
  },
  {
    name: 'not ready: the schedule adds nothing',
    record: { folder: FOLDER, schedule: 'manual', last_sync: NOW - 30 },
    expect: { 'sync-state': 'Waiting for steps 1 and 2', schedule: 'manual' },
  },
  {
    name: 'settings: start at login on, shortcut off',
    record: { autostart: true, schedule: '10', hotkey: false, hotkey_keys: 'Alt+Shift+F5' },
    expect: { autostart: true, schedule: '10', hotkey: false, keys: 'Alt+Shift+F5', 'keys disabled': true, 'hotkey-label': 'Search box on' },
  },
  {
    name: 'settings: shortcut on but its keys are taken',
    record: { schedule: '1', hotkey_taken: true, hotkey_keys: 'Control+Shift+Super+Digit7' },
    expect: {
      autostart: false,
      schedule: '1',
      hotkey: true,
      keys: 'Ctrl+Shift+Win+7',
      'keys disabled': false,
      'hotkey-label': 'Search box (those keys are taken):',
    },
  },
  {
    name: 'an error is shown',
    record: { error: 'Could not reach varnok.com. Check your connection.' },
    expect: { 'error hidden': false, error: 'Could not reach varnok.com. Check your connection.' },
  },
  {
    name: 'the error is hidden again by a record without one',
    record: { error: '' },
    expect: { 'error hidden': true, error: '' },
  },
];

test('show draws every part of a status record', async (t) => {
  const { page, bridge, context, errors } = await mainPage({ latest: '1.4.0' });
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const shown = await draw(page, bridge, status(c.record));
      assert.deepEqual(pick(shown, Object.keys(c.expect)), c.expect);
    });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('texts from the status are set as text, never as markup', async () => {
  const { page, bridge, context } = await mainPage();
  const markup = '<b>Bad gateway</b><img src="x" onerror="window.__ran = 1">';
  const shown = await draw(
    page,
    bridge,
    status({
      error: markup,
      linked: true,
      account_name: '<i>Thrall</i>',
      device: '<u>pc</u>',
      folder: '<s>' + FOLDER,
      addon_version: '<em>1</em>',
      last_message: '<script>window.__ran = 2</script>',
      last_sync: NOW - 10,
    }),
  );
  assert.equal(shown.error, markup);
  assert.equal(shown['link-state'], 'Linked to <i>Thrall</i>');
  assert.match(shown['link-note'], /^This computer is called <u>pc<\/u> on/);
  assert.equal(shown['game-path'], '<s>' + FOLDER);
  assert.match(shown['sync-state'], /^<script>window.__ran = 2<\/script> Last upload/);
  const parsed = await page.evaluate(() => ({
    elements: document.querySelectorAll('#error *, .value *, #game-note *, #link-note *, #link-code *').length,
    ran: window.__ran,
  }));
  assert.deepEqual(parsed, { elements: 0, ran: undefined });
  await context.close();
});

test('ago: relative times of past events, counts rounded half up', async (t) => {
  const { page, bridge, context } = await mainPage();
  const table = [
    [-500, 'just now'], // in the future
    [0, 'just now'],
    [89, 'just now'],
    [90, '2 minutes ago'],
    [149, '2 minutes ago'],
    [150, '3 minutes ago'],
    [5399, '90 minutes ago'],
    [5400, '2 hours ago'],
    [129_599, '36 hours ago'],
    [129_600, '2 days ago'],
    [10 * 86_400, '10 days ago'],
  ];
  for (const [d, text] of table) {
    await t.test(`${d} seconds`, async () => {
      const shown = await draw(page, bridge, status({ ...READY, last_sync: NOW - d }));
      assert.equal(shown['sync-state'], `Uploaded. Last upload ${text}.`);
    });
  }
  await context.close();
});

test('until: time to the next check, passed times read as under a minute', async (t) => {
  const { page, bridge, context } = await mainPage();
  const table = [
    [-300, 'in under a minute'],
    [0, 'in under a minute'],
    [44, 'in under a minute'],
    [45, 'in about 1 minute'],
    [89, 'in about 1 minute'],
    [90, 'in about 2 minutes'],
    [600, 'in about 10 minutes'],
  ];
  for (const [d, text] of table) {
    await t.test(`${d} seconds`, async () => {
      const shown = await draw(page, bridge, status({ ...READY, schedule: '10', next_check: NOW + d }));
      assert.equal(shown['sync-state'], `Ready. Your first upload happens after you next log out of the game. Next check ${text}.`);
    });
  }
  await context.close();
});

test('older: an update is offered only when the installed addon is older than the latest', async (t) => {
  const table = {
    // latest: [installed, offered]
    '1.10.0': [
      ['1.9.9', true],
      ['1.9', true],
      ['0.99.99', true],
      ['1.x.0', true], // a non-numeric part counts as 0
      ['1..9', true], // so does an empty one
      ['1.10.0', false],
      ['1.10', false], // a missing part equals 0
      ['1.10.0.7', false], // parts after the third are ignored
      ['1.10.1', false],
      ['2', false],
    ],
    '1.2': [
      ['1.1.9', true],
      ['1.2.0', false],
      ['1.2', false],
    ],
    '1.2.x': [
      ['1.1', true],
      ['1.2.0', false],
    ],
    null: [['0.0.1', false]], // latest_addon answered null
    rejected: [['0.0.1', false]],
  };
  for (const [latest, rows] of Object.entries(table)) {
    await t.test(`latest ${latest}`, async () => {
      const opts = latest === 'rejected' ? { latestRejected: true } : { latest: latest === 'null' ? null : latest };
      const { page, bridge, context } = await mainPage(opts);
      for (const [installed, offered] of rows) {
        const shown = await draw(page, bridge, status({ folder: FOLDER, addon_version: installed }));
        const note = offered
          ? `Addon version ${installed} is installed. Version ${latest} is available.`
          : `Addon version ${installed} is installed. Play, collect some auction mail, then log out or type /reload.`;
        assert.deepEqual(
          pick(shown, ['addon hidden', 'addon', 'game-note']),
          { 'addon hidden': !offered, addon: 'Update the addon', 'game-note': note },
          installed,
        );
      }
      await context.close();
    });
  }
});

test('pretty: key combinations as the page shows them, on a Mac and elsewhere', async (t) => {
  const table = [
    // combination, elsewhere, on a Mac
    ['Control+Alt+Shift+KeyF', 'Ctrl+Alt+Shift+F', 'Ctrl+Option+Shift+F'],
    ['Shift+Super+F1', 'Shift+Win+F1', 'Shift+Cmd+F1'],
    ['Alt+Super+KeyK', 'Alt+Win+K', 'Option+Cmd+K'],
    ['Control+Shift+Digit7', 'Ctrl+Shift+7', 'Ctrl+Shift+7'],
    ['KeyDigit1', 'Digit1', 'Digit1'], // only one prefix is taken off
    ['', '', ''],
  ];
  for (const mac of [false, true]) {
    await t.test(mac ? 'Mac' : 'not Mac', async () => {
      const { page, bridge, context } = await mainPage({ mac });
      for (const [keys, other, onMac] of table) {
        const shown = await draw(page, bridge, status({ hotkey_keys: keys }));
        assert.equal(shown.keys, mac ? onMac : other, keys);
      }
      await context.close();
    });
  }
});

test('answers with a version are drawn; other answers are not', async () => {
  const { page, bridge, context } = await mainPage();
  await bridge.release('get_status', { resolve: status({ linked: true, account_name: 'Jaina' }) });
  await page.waitForFunction(() => document.getElementById('link-state').textContent === 'Linked to Jaina');
  await bridge.answer('choose_folder', { resolve: { version: '', linked: false } });
  await page.click('#choose');
  await bridge.answer('find_game', { resolve: null });
  await page.click('#find');
  await bridge.waitCalls(5);
  assert.equal(await page.textContent('#link-state'), 'Linked to Jaina');
  await context.close();
});
