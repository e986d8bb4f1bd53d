// The main page's controls: the command each one sends, what it writes first,
// how answers and rejections are shown, and the recording of the search keys.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { FOLDER, useBrowser, openPage, status, snapshot } = require('./harness');

const env = useBrowser();

// Pictures in which the controls under test are shown and enabled.
const SETUP = status({ folder: FOLDER }); // choose, find, addon, link, link-with-code
const READY = status({ linked: true, folder: FOLDER, addon_version: '1.0.0' }); // unlink, sync, vivure
const LINKING = status({ linking: true }); // cancel

async function mainPage(picture, answers = {}) {
  const opened = await openPage(env.browser, env.server.base + '/index.html', {
    answers: { latest_addon: { resolve: null }, get_status: { resolve: picture }, ...answers },
  });
  await opened.page.waitForFunction(() => document.getElementById('version').textContent !== '');
  await opened.bridge.waitCalls(3);
  await opened.bridge.clear();
  return opened;
}

test('each control sends its command with exactly the named arguments', async (t) => {
  const table = [
    // picture, how, command, arguments
    [SETUP, ['click', '#choose'], 'choose_folder', {}],
    [SETUP, ['click', '#find'], 'find_game', {}],
    [SETUP, ['click', '#addon'], 'install_addon', {}],
    [SETUP, ['click', '#link'], 'start_link', { withCode: false }],
    [SETUP, ['click', '#link-with-code'], 'start_link', { withCode: true }],
    [LINKING, ['click', '#cancel'], 'cancel_link', {}],
    [READY, ['click', '#unlink'], 'unlink', {}],
    [READY, ['click', '#sync'], 'sync_now', {}],
    [READY, ['click', '#vivure'], 'open_site', { page: '/vivure' }],
    [READY, ['check', '#autostart'], 'set_autostart', { on: true }],
    [READY, ['uncheck', '#hotkey'], 'set_hotkey', { on: false }],
    [READY, ['select', '#schedule', '5'], 'set_schedule', { schedule: '5' }],
    [READY, ['select', '#schedule', 'manual'], 'set_schedule', { schedule: 'manual' }],
  ];
  const pages = new Map();
  for (const picture of [SETUP, READY, LINKING]) pages.set(picture, await mainPage(picture));
  for (const [picture, [how, selector, value], cmd, args] of table) {
    await t.test(`${how} ${selector}${value ? ' ' + value : ''}`, async () => {
      const { page, bridge } = pages.get(picture);
      await bridge.fire('status', picture);
      await bridge.clear();
      if (how === 'click') await page.click(selector);
      else if (how === 'check') await page.check(selector);
      else if (how === 'uncheck') await page.uncheck(selector);
      else await page.selectOption(selector, value);
      // Not the page's own refresh (get_status every 30 s), which a slow run reaches.
      await page.waitForFunction(() => window.__bridge.log.some((e) => e.cmd && e.cmd !== 'get_status'));
      const [first] = (await bridge.calls()).filter((c) => c.cmd !== 'get_status');
      assert.deepEqual(first, { cmd, args });
    });
  }
  for (const { context } of pages.values()) await context.close();
});

test('find and sync write their first text, which stays until the next drawing', async () => {
  const { page, bridge, context } = await mainPage(READY, { find_game: { hold: true }, sync_now: { hold: true } });
  await page.click('#find');
  assert.equal(await page.textContent('#game-path'), 'Searching');
  await bridge.release('find_game', { reject: 'The search stopped.' });
  await page.waitForSelector('#error:not([hidden])');
  assert.equal(await page.textContent('#game-path'), 'Searching');

  await page.click('#sync');
  assert.equal(await page.textContent('#sync-state'), 'Uploading');
  await bridge.release('sync_now', { resolve: status({ ...READY, last_message: 'Nothing new to send.' }) });
  await page.waitForFunction(() => document.getElementById('sync-state').textContent.startsWith('Nothing new'));
  assert.equal(await page.textContent('#game-path'), FOLDER);
  assert.equal(await page.isHidden('#error'), true);
  await context.close();
});

test('the install button is disabled while its command runs, in both outcomes', async (t) => {
  const { page, bridge, context } = await mainPage(SETUP, { install_addon: { hold: true } });
  for (const outcome of [{ resolve: SETUP }, { reject: 'Could not reach varnok.com.' }]) {
    await t.test(Object.keys(outcome)[0], async () => {
      await page.click('#addon');
      assert.equal(await page.isDisabled('#addon'), true);
      // A drawing while it runs does not enable it.
      await bridge.fire('status', SETUP);
      assert.equal(await page.isDisabled('#addon'), true);
      await bridge.release('install_addon', outcome);
      await page.waitForFunction(() => !document.getElementById('addon').disabled);
    });
  }
  await context.close();
});

test('linking sends a refresh after start_link, in both outcomes, and draws nothing from its null answer', async (t) => {
  for (const outcome of [{ resolve: null }, { reject: 'A linking is under way.' }]) {
    await t.test(Object.keys(outcome)[0], async () => {
      const { page, bridge, context } = await mainPage(SETUP, { start_link: { hold: true } });
      await bridge.answer('get_status', { hold: true });
      await page.click('#link-with-code');
      await bridge.release('start_link', outcome);
      const calls = await bridge.waitCalls(2);
      assert.deepEqual(calls, [
        { cmd: 'start_link', args: { withCode: true } },
        { cmd: 'get_status', args: {} },
      ]);
      assert.equal(await page.textContent('#link-state'), 'Not linked');
      assert.equal(await page.isHidden('#error'), !('reject' in outcome));
      await bridge.release('get_status', { resolve: LINKING });
      await page.waitForFunction(() => !document.getElementById('cancel').hidden);
      await context.close();
    });
  }
});

test('rejections: shown for run commands, not for cancel_link and open_site', async () => {
  const { page, bridge, context } = await mainPage(LINKING, {
    cancel_link: { reject: 'no linking' },
    open_site: { reject: 'no browser' },
    choose_folder: { reject: '<b>The picker</b> failed' },
  });
  await page.click('#cancel');
  await bridge.waitCalls(1);
  assert.equal(await page.isHidden('#error'), true);
  await bridge.fire('status', READY);
  await page.click('#vivure');
  await bridge.waitCalls(2);
  assert.equal(await page.isHidden('#error'), true);

  await bridge.fire('status', SETUP);
  await page.click('#choose');
  await page.waitForSelector('#error:not([hidden])');
  assert.equal(await page.textContent('#error'), '<b>The picker</b> failed');
  assert.equal(await page.locator('#error b').count(), 0);

  // The next record with an error replaces it; one without hides it.
  await bridge.fire('status', status({ error: 'Site error.' }));
  assert.equal(await page.textContent('#error'), 'Site error.');
  await bridge.fire('status', SETUP);
  assert.equal(await page.isHidden('#error'), true);
  await context.close();
});

test('a check box shows the click at once, then what the answer says', async () => {
  const { page, bridge, context } = await mainPage(READY, { set_autostart: { hold: true } });
  await page.click('#autostart');
  assert.equal(await page.isChecked('#autostart'), true);
  await bridge.release('set_autostart', { resolve: READY }); // start at login could not be switched on
  await page.waitForFunction(() => !document.getElementById('autostart').checked);
  await context.close();
});

const HOLD_NOTE = 'Hold at least two of Ctrl, Alt and Shift and press a letter, number or function key. Esc cancels.';
const FOOT = 'Closing this window keeps it running in the tray.';
const M3 = 'Hold at least two of Ctrl, Alt and Shift, so it cannot clash with typing or a single shortcut.';
const M4 = 'Ctrl and Alt together type symbols on some keyboards. Add Shift, or use a function key.';

async function recording(page) {
  return page.evaluate(() => ({
    keys: document.getElementById('keys').textContent,
    on: document.getElementById('keys').classList.contains('on'),
    note: document.getElementById('foot-note').textContent,
  }));
}

test('key recording: refused, then accepted combinations', async () => {
  const { page, bridge, context } = await mainPage(READY, { set_search_keys: { hold: true } });
  await page.click('#keys');
  assert.deepEqual(await recording(page), { keys: 'Press the keys', on: true, note: HOLD_NOTE });

  // A modifier alone is still being gathered: nothing is sent.
  await page.keyboard.press('Shift');
  await page.keyboard.press('Control');
  assert.deepEqual(await bridge.calls(), []);

  // A letter alone goes as its key code and comes back refused; recording goes on.
  await page.keyboard.press('k');
  await bridge.release('set_search_keys', { reject: M3 });
  await page.waitForFunction((m) => document.getElementById('foot-note').textContent === m, M3);
  assert.deepEqual(await recording(page), { keys: 'Press the keys', on: true, note: M3 });

  // A "status" event while recording leaves the button reading "Press the keys".
  await bridge.fire('status', READY);
  assert.deepEqual(await recording(page), { keys: 'Press the keys', on: true, note: M3 });

  // Space would press the focused key button: the recording takes it instead.
  await page.keyboard.press('Space');
  await bridge.release('set_search_keys', { reject: M3 });
  await page.keyboard.press('Control+Alt+KeyK');
  await bridge.release('set_search_keys', { reject: M4 });
  await page.waitForFunction((m) => document.getElementById('foot-note').textContent === m, M4);
  assert.equal((await recording(page)).on, true);

  // Modifiers go in their fixed order, whatever order they were pressed in.
  await page.keyboard.press('Meta+Shift+Control+Alt+F7');
  await bridge.release('set_search_keys', { resolve: status({ ...READY, hotkey_keys: 'Control+Alt+Shift+Super+F7' }) });
  await page.waitForFunction(() => !document.getElementById('keys').classList.contains('on'));
  assert.deepEqual(await recording(page), {
    keys: 'Ctrl+Alt+Shift+Win+F7',
    on: false,
    note: 'Search box keys changed to Ctrl+Alt+Shift+Win+F7.',
  });
  assert.deepEqual(
    (await bridge.calls()).map((c) => c.args.keys),
    ['KeyK', 'Space', 'Control+Alt+KeyK', 'Control+Alt+Shift+Super+F7'],
  );

  // Idle again: keys go to the page as usual and nothing is sent.
  await bridge.clear();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+Alt+KeyJ');
  assert.deepEqual(await bridge.calls(), []);
  await context.close();
});

test('the default foot note says what closing does: hide to the tray, or quit without one', async () => {
  const NO_TRAY = 'Closing this window quits varnok Vede: no tray was found.';
  // Only the records fired here are drawn.
  const { page, bridge, context } = await openPage(env.browser, env.server.base + '/index.html', {
    answers: { latest_addon: { resolve: null }, get_status: { hold: true } },
  });
  const foot = () => page.evaluate(() => document.getElementById('foot-note').textContent);
  assert.equal(await foot(), FOOT, 'a tray until told otherwise');
  await bridge.fire('tray', false);
  assert.equal(await foot(), NO_TRAY, 'no tray');
  // The status record says nothing about the tray, whatever it carries.
  await bridge.fire('status', READY);
  await bridge.fire('status', status({ ...READY, tray: true }));
  assert.equal(await foot(), NO_TRAY, 'a status changes nothing');
  await bridge.fire('tray', true);
  assert.equal(await foot(), FOOT, 'a tray came');

  // A note of its own stays while the tray comes and goes; the default it
  // returns to is the one last heard.
  await page.click('#keys');
  await bridge.fire('tray', false);
  assert.equal(await foot(), HOLD_NOTE);
  await page.keyboard.press('Escape');
  assert.equal(await foot(), NO_TRAY);
  await page.click('#keys');
  await bridge.fire('tray', true);
  assert.equal(await foot(), HOLD_NOTE);
  await page.click('#keys');
  assert.equal(await foot(), FOOT);
  await context.close();
});

// Key events as WebKitGTK sends them (a stand-in: Chromium's own keyboard
// names the key "Meta" and sets metaKey): Super is the key "Super" with the
// code "OSLeft", and keys pressed while it is held do not have metaKey set.
test('key recording: Super counts as held from its own key events, as WebKitGTK sends them', async (t) => {
  const cases = [
    ['Control, Super, K', [['down', 'Control', 'ControlLeft'], ['down', 'Super', 'OSLeft'], ['down', 'k', 'KeyK']], 'Control+Super+KeyK'],
    ['right-hand Super as "Meta"', [['down', 'Alt', 'AltLeft'], ['down', 'Meta', 'MetaRight'], ['down', 'F5', 'F5']], 'Alt+Super+F5'],
    ['Super released first', [['down', 'Control', 'ControlLeft'], ['down', 'Shift', 'ShiftLeft'], ['down', 'Super', 'OSLeft'], ['up', 'Super', 'OSLeft'], ['down', 'j', 'KeyJ']], 'Control+Shift+KeyJ'],
    ['Super held while the window lost the focus', [['down', 'Super', 'OSLeft'], ['blur'], ['down', 'Control', 'ControlLeft'], ['down', 'Alt', 'AltLeft'], ['down', 'F3', 'F3']], 'Control+Alt+F3'],
    // The search shortcut pressed while the page lagged: the focus went to
    // the search window before the page saw the modifiers go down, and they
    // were released there ("away": no key event here).
    [
      'modifiers that went down after the focus left',
      [['blur'], ['down', 'Alt', 'AltLeft'], ['down', 'Shift', 'ShiftLeft'], ['down', 'Super', 'OSLeft'], ['away', 'Alt'], ['away', 'Shift'], ['focus'],
        ['down', 'Control', 'ControlLeft'], ['down', 'Alt', 'AltLeft'], ['down', 'F3', 'F3']],
      'Control+Alt+F3',
    ],
    // Released where the page did not see it (its keyup went to another window).
    ['Shift released unseen', [['down', 'Shift', 'ShiftLeft'], ['unseen-up', 'Shift'], ['down', 'Control', 'ControlLeft'], ['down', 'Super', 'OSLeft'], ['down', 'k', 'KeyK']], 'Control+Super+KeyK'],
  ];
  const { page, bridge, context } = await mainPage(READY, { set_search_keys: { reject: M3 } });
  await page.click('#keys');
  for (const [name, events, sent] of cases) {
    await t.test(name, async () => {
      await bridge.clear();
      await page.evaluate((list) => {
        const held = { Control: false, Alt: false, Shift: false };
        for (const [type, key, code] of list) {
          if (type === 'blur' || type === 'focus') {
            window.dispatchEvent(new FocusEvent(type));
            continue;
          }
          if (type === 'away') {
            held[key] = false;
            continue;
          }
          if (type === 'unseen-up') {
            held[key] = false;
            continue;
          }
          if (type === 'down' && key in held) held[key] = true;
          if (type === 'up' && key in held) held[key] = false;
          document.activeElement.dispatchEvent(new KeyboardEvent(type === 'down' ? 'keydown' : 'keyup', {
            key, code, bubbles: true, cancelable: true,
            ctrlKey: held.Control, altKey: held.Alt, shiftKey: held.Shift, metaKey: false,
          }));
        }
        for (const [type, key, code] of list) {
          if (type === 'down') document.dispatchEvent(new KeyboardEvent('keyup', { key, code }));
        }
      }, events);
      assert.deepEqual((await bridge.waitCalls(1)).map((c) => c.args.keys), [sent]);
    });
  }
  // Chromium's own keyboard, with metaKey set, gives the same text.
  await bridge.clear();
  await page.keyboard.press('Control+Meta+KeyK');
  assert.deepEqual((await bridge.waitCalls(1)).map((c) => c.args.keys), ['Control+Super+KeyK']);
  await context.close();
});

test('key recording ends with Escape or a second click, each followed by a refresh', async (t) => {
  const { page, bridge, context } = await mainPage(READY);
  for (const end of ['Escape', 'click']) {
    await t.test(end, async () => {
      await page.click('#keys');
      assert.equal((await recording(page)).on, true);
      await bridge.clear();
      if (end === 'Escape') await page.keyboard.press('Escape');
      else await page.click('#keys');
      assert.deepEqual(await bridge.waitCalls(1), [{ cmd: 'get_status', args: {} }]);
      await page.waitForFunction(() => document.getElementById('keys').textContent === 'Ctrl+Alt+Shift+F');
      assert.deepEqual(await recording(page), { keys: 'Ctrl+Alt+Shift+F', on: false, note: FOOT });
    });
  }
  await context.close();
});

test('the key button is disabled while the search shortcut is off', async () => {
  const { page, context } = await mainPage(status({ ...READY, hotkey: false }));
  const shown = await snapshot(page);
  assert.equal(shown['keys disabled'], true);
  await page.click('#keys', { force: true });
  assert.equal((await recording(page)).on, false);
  await context.close();
});

// A real double click whose first click changes the row before the second
// comes, as a page that answers quickly does: the second click lands where
// the pressed button was, on whatever moved there.
test('the second click of a double click presses nothing, even where a neighbour moved in', async (t) => {
  const cases = [
    // picture, answers, button, what lies under the pointer for the second
    // click, commands sent (but for get_status, which a slow run also gets
    // from the page's own refresh)
    [SETUP, { get_status: { resolve: LINKING } }, 'link-with-code', 'cancel', [{ cmd: 'start_link', args: { withCode: true } }]],
    [READY, { unlink: { resolve: SETUP } }, 'unlink', 'link-with-code', [{ cmd: 'unlink', args: {} }]],
    [READY, {}, 'vivure', 'vivure', [{ cmd: 'open_site', args: { page: '/vivure' } }]],
  ];
  for (const [picture, answers, id, under, sent] of cases) {
    await t.test(id, async () => {
      const { page, bridge, context } = await mainPage(picture);
      for (const [cmd, outcome] of Object.entries(answers)) await bridge.answer(cmd, outcome);
      const box = await page.locator('#' + id).boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down({ clickCount: 1 });
      await page.mouse.up({ clickCount: 1 });
      await page.waitForFunction(
        ([px, py, want]) => document.elementFromPoint(px, py)?.id === want,
        [x, y, under],
      );
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.up({ clickCount: 2 });
      // A click the page does take comes after the dropped one.
      await page.focus('#choose');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__bridge.log.some((e) => e.cmd === 'choose_folder'));
      const calls = (await bridge.calls()).filter((c) => c.cmd !== 'get_status');
      assert.deepEqual(calls, [...sent, { cmd: 'choose_folder', args: {} }]);
      await context.close();
    });
  }
});

test('Enter and Space on a focused button still press it', async () => {
  const { page, bridge, context } = await mainPage(READY);
  await page.focus('#vivure');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  const pressed = { cmd: 'open_site', args: { page: '/vivure' } };
  await page.waitForFunction(() => window.__bridge.log.filter((e) => e.cmd === 'open_site').length >= 2);
  assert.deepEqual((await bridge.calls()).filter((c) => c.cmd !== 'get_status'), [pressed, pressed]);
  await context.close();
});

// A held key repeats its key-down (Playwright marks each later one as a
// repeat, as WebKitGTK does): the button is pressed once, and a new press
// after the release presses it again.
test('a held Enter or Space presses a button once', async (t) => {
  const cases = [
    ['Enter', '#vivure', { cmd: 'open_site', args: { page: '/vivure' } }],
    ['Enter', '#sync', { cmd: 'sync_now', args: {} }],
    ['Space', '#vivure', { cmd: 'open_site', args: { page: '/vivure' } }],
    ['Enter', '#choose', { cmd: 'choose_folder', args: {} }],
  ];
  for (const [key, selector, pressed] of cases) {
    await t.test(`${key} on ${selector}`, async () => {
      const { page, bridge, context } = await mainPage(READY);
      await page.focus(selector);
      for (let i = 0; i < 8; i++) await page.keyboard.down(key);
      await page.keyboard.up(key);
      await page.keyboard.press(key);
      const sent = () => window.__bridge.log.filter((e) => e.cmd && e.cmd !== 'get_status').length >= 2;
      await page.waitForFunction(sent);
      assert.deepEqual((await bridge.calls()).filter((c) => c.cmd !== 'get_status'), [pressed, pressed]);
      await context.close();
    });
  }
});

// WebKitGTK marks a repeat only while the held key is the last one that went
// down or up, so the page keeps its own record of the keys held. Events
// dispatched here run no default action: what counts is whether the page
// cancelled the last Enter.
test('an Enter key-down is a repeat while Enter is held, whatever its repeat flag', async (t) => {
  const cases = [
    ['held, flag lost to a Shift in between', [['keydown', 'Enter'], ['keydown', 'Shift'], ['keyup', 'Shift'], ['keydown', 'Enter']], true],
    ['released, then pressed again', [['keydown', 'Enter'], ['keyup', 'Enter'], ['keydown', 'Enter']], false],
    ['its release went to another window', [['keydown', 'Enter'], ['blur'], ['focus'], ['keydown', 'Enter']], false],
  ];
  const { page, context } = await mainPage(READY);
  await page.focus('#vivure');
  for (const [name, events, cancelled] of cases) {
    await t.test(name, async () => {
      const got = await page.evaluate((list) => {
        let last = null;
        for (const [type, key] of list) {
          if (type === 'blur' || type === 'focus') {
            window.dispatchEvent(new FocusEvent(type));
            continue;
          }
          last = new KeyboardEvent(type, { key, code: key, bubbles: true, cancelable: true });
          document.activeElement.dispatchEvent(last);
        }
        document.activeElement.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', code: 'Enter', bubbles: true }));
        return last.defaultPrevented;
      }, events);
      assert.equal(got, cancelled);
    });
  }
  await context.close();
});

test('key recording sends a held combination once', async () => {
  const { page, bridge, context } = await mainPage(READY, { set_search_keys: { reject: M3 } });
  await page.click('#keys');
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  for (let i = 0; i < 5; i++) await page.keyboard.down('F9');
  await page.keyboard.up('F9');
  await page.keyboard.press('F9');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  const keys = (await bridge.waitCalls(2)).map((c) => c.args.keys);
  assert.deepEqual(keys, ['Control+Alt+F9', 'Control+Alt+F9']);
  await context.close();
});
