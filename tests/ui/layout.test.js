// Both pages under the program's content security policy, at their window
// sizes: no scrolling, no panel outside the grid, screenshots kept as artifacts.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { UI, NOW, FOLDER, useBrowser, openPage, status, artifact } = require('./harness');

const INLINE = '<script>window.__inline = 1</script>';
const withInline = (file) => fs.readFileSync(path.join(UI, file), 'utf8').replace('</head>', INLINE + '</head>');

const env = useBrowser({ '/index-inline.html': withInline('index.html'), '/search-inline.html': withInline('search.html') });

const MAIN = { width: 980, height: 590 };
const SEARCH = { width: 560, height: 132 };

async function mainPage(record, file = 'index.html') {
  const answers = { latest_addon: { resolve: '1.4.0' }, get_status: record ? { resolve: record } : { hold: true } };
  const opened = await openPage(env.browser, `${env.server.base}/${file}`, { answers, viewport: MAIN, clock: NOW * 1000 });
  if (record) await opened.page.waitForFunction(() => document.getElementById('version').textContent !== '');
  return opened;
}

// Everything that makes a page scroll or spill; empty when the layout holds.
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const doc = document.scrollingElement;
    if (doc.scrollHeight > doc.clientHeight || doc.scrollWidth > doc.clientWidth) faults.push('the page scrolls');
    const body = document.body;
    if (body.scrollHeight > body.clientHeight || body.scrollWidth > body.clientWidth) faults.push('the body spills');
    const main = document.querySelector('main');
    if (!main) return faults;
    if (main.scrollHeight > main.clientHeight || main.scrollWidth > main.clientWidth) faults.push('the grid spills');
    const m = main.getBoundingClientRect();
    const cs = getComputedStyle(main);
    const box = {
      left: m.left + parseFloat(cs.paddingLeft),
      right: m.right - parseFloat(cs.paddingRight),
      top: m.top + parseFloat(cs.paddingTop),
      bottom: m.bottom - parseFloat(cs.paddingBottom),
    };
    for (const step of document.querySelectorAll('.step')) {
      const r = step.getBoundingClientRect();
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) {
        faults.push(`${step.id} lies outside the grid`);
      }
      if (step.scrollHeight > step.clientHeight || step.scrollWidth > step.clientWidth) faults.push(`${step.id} is cut off`);
    }
    const footer = document.querySelector('footer').getBoundingClientRect();
    if (footer.bottom > innerHeight + 0.5) faults.push('the footer is below the window');
    return faults;
  });
}

// The shown buttons of the panels that a click at their centre would miss:
// cut off by their panel, or under something else.
function buttonsOutOfReach(page) {
  return page.evaluate(() => {
    const out = [];
    for (const button of document.querySelectorAll('.step button:not([hidden])')) {
      const b = button.getBoundingClientRect();
      const p = button.closest('.step').getBoundingClientRect();
      const inside = b.top >= p.top && b.bottom <= p.bottom && b.left >= p.left && b.right <= p.right;
      if (!inside || document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) !== button) out.push(button.id);
    }
    return out;
  });
}

const PICTURES = {
  load: null,
  ready: status({
    linked: true,
    account_name: 'Thrall',
    device: 'kestrel',
    folder: FOLDER,
    addon_version: '1.4.0',
    files: [{ account: 'ANA', path: FOLDER + '/WTF/x.lua', modified: NOW - 7200, size: 1 }],
    schedule: '5',
    next_check: NOW + 200,
    autostart: true,
    last_sync: NOW - 900,
    last_message: 'Sent 12 new records.',
  }),
  // The tallest texts the page can show at once.
  busy: status({
    linking: true,
    link_code: 'WXYZ-1234',
    folder: '/home/a-rather-long-user-name/.local/share/Games/Battle.net/World of Warcraft/_forever_',
    addon_version: '1.3.9',
    schedule: 'manual',
    hotkey_taken: true,
    hotkey_keys: 'Control+Alt+Shift+Super+F12',
    error: 'Could not reach varnok.com. Check your internet connection and try again in a few minutes.',
  }),
};

test('main page at 980x590: no scrolling, every panel inside the grid', async (t) => {
  for (const [name, record] of Object.entries(PICTURES)) {
    await t.test(name, async () => {
      const { page, context, errors } = await mainPage(record);
      await page.screenshot({ path: artifact(`index-${name}.png`) });
      assert.deepEqual(await layoutFaults(page), []);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

// The same box is measured in the real window under WebKitGTK
// (tests/e2e/pages_e2e.py), whose theme would otherwise draw its own list.
test('the schedule list is drawn by the style sheet alone: 32 px high, ruled, on the page colour', async () => {
  const { page, context } = await mainPage(PICTURES.ready);
  const drawn = await page.evaluate(() => {
    const select = document.getElementById('schedule');
    const cs = getComputedStyle(select);
    const r = select.getBoundingClientRect();
    const pick = select.parentElement.getBoundingClientRect();
    return {
      appearance: cs.appearance,
      height: r.height,
      fillsPicker: r.width === pick.width,
      border: [cs.borderTopWidth, cs.borderTopStyle, cs.borderTopColor, cs.borderRadius],
      padding: [cs.paddingTop, cs.paddingRight, cs.paddingBottom, cs.paddingLeft],
      fill: cs.backgroundColor,
      text: cs.color,
    };
  });
  assert.deepEqual(drawn, {
    appearance: 'none',
    height: 32,
    fillsPicker: true,
    border: ['1px', 'solid', 'rgb(38, 51, 44)', '0px'],
    padding: ['7px', '10px', '7px', '10px'],
    fill: 'rgb(13, 19, 16)',
    text: 'rgb(233, 230, 216)',
  });
  await page.locator('#step-sync').screenshot({ path: artifact('schedule-panel.png') });
  await context.close();
});

// Seen in the real window under WebKitGTK too (tests/e2e/pages_e2e.py): both
// engines' own box is white on the dark page.
test('the check boxes are drawn by the style sheet alone: ruled on the page colour, brass when ticked', async () => {
  const { page, context } = await mainPage(PICTURES.busy);
  const drawn = await page.evaluate(() => ['autostart', 'hotkey'].map((id) => {
    const box = document.getElementById(id);
    const cs = getComputedStyle(box);
    const r = box.getBoundingClientRect();
    return {
      ticked: box.checked,
      appearance: cs.appearance,
      size: [r.width, r.height],
      border: [cs.borderTopWidth, cs.borderTopStyle, cs.borderTopColor],
      fill: cs.backgroundColor,
      tick: cs.backgroundImage.startsWith('url("data:image/svg+xml,'),
    };
  }));
  const box = { appearance: 'none', size: [16, 16] };
  assert.deepEqual(drawn, [
    { ...box, ticked: false, border: ['1px', 'solid', 'rgb(38, 51, 44)'], fill: 'rgb(13, 19, 16)', tick: false },
    { ...box, ticked: true, border: ['1px', 'solid', 'rgb(212, 164, 76)'], fill: 'rgb(212, 164, 76)', tick: true },
  ]);
  await page.locator('footer').screenshot({ path: artifact('footer-check-boxes.png') });
  await context.close();
});

test('search page at 560x132: no scrolling', async () => {
  const { page, context } = await openPage(env.browser, env.server.base + '/search.html', { viewport: SEARCH });
  await page.waitForFunction(() => document.activeElement.id === 'q');
  await page.keyboard.type('Arcanite Bar');
  await page.screenshot({ path: artifact('search.png') });
  assert.deepEqual(await layoutFaults(page), []);
  await context.close();
});

test('under the policy an inline script does not run and both pages still work', async (t) => {
  await t.test('main page', async () => {
    const { page, context, bridge } = await mainPage(status({ linked: true }), 'index-inline.html');
    const injected = await page.evaluate(async () => {
      const blocked = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective)));
      const s = document.createElement('script');
      s.textContent = 'window.__injected = 1';
      document.body.appendChild(s);
      return { directive: await blocked, injected: window.__injected, inline: window.__inline };
    });
    assert.deepEqual(injected, { directive: 'script-src-elem', injected: undefined, inline: undefined });
    assert.equal(await page.textContent('#link-state'), 'Linked to your account');
    await bridge.clear();
    await page.click('#unlink');
    assert.deepEqual(await bridge.waitCalls(1), [{ cmd: 'unlink', args: {} }]);
    await context.close();
  });
  await t.test('search page', async () => {
    const { page, context, bridge } = await openPage(env.browser, env.server.base + '/search-inline.html', { viewport: SEARCH });
    assert.equal(await page.evaluate(() => window.__inline), undefined);
    await page.waitForFunction(() => document.activeElement.id === 'q');
    await page.keyboard.type('Arcanite');
    await page.keyboard.press('Enter');
    assert.deepEqual(await bridge.waitCalls(1), [{ cmd: 'search_site', args: { text: 'Arcanite' } }]);
    await context.close();
  });
});

async function rects(page, selectors) {
  return page.evaluate((list) => {
    const out = {};
    for (const s of list) {
      const r = document.querySelector(s).getBoundingClientRect();
      out[s] = { left: r.left, top: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
    }
    return out;
  }, selectors);
}

test('the error line spans the grid above the panels, which grow shorter by its height', async () => {
  const { page, context, bridge } = await mainPage(status());
  const before = await rects(page, ['main', '#step-game', '#step-link', '#step-sync']);
  // An empty first row stays above the panels: padding 14px plus the 12px gap.
  assert.equal(before['#step-game'].top - before.main.top, 14 + 12);
  await bridge.fire('status', status({ error: 'Could not reach varnok.com.' }));
  const after = await rects(page, ['main', '#error', '#step-game', '#step-link', '#step-sync']);
  assert.equal(after['#error'].left, after.main.left + 20);
  assert.equal(after['#error'].right, after.main.right - 20);
  for (const id of ['#step-game', '#step-link', '#step-sync']) {
    assert.equal(after[id].top, after['#error'].bottom + 12, id);
    assert.equal(before[id].height - after[id].height, after['#error'].height, id);
  }
  await context.close();
});

test('long folder paths break inside panel 1; a path taller than the panel is cut off above its buttons', async (t) => {
  const { page, context, bridge } = await mainPage(status());
  const thirds = (r) => ['#step-game', '#step-link', '#step-sync'].every((s) => Math.abs(r[s].width - (r.main.width - 40 - 24) / 3) < 0.5);
  const normal = await rects(page, ['main', '#step-game', '#step-link', '#step-sync']);
  for (const [name, folder] of [
    ['one long word', '/' + 'x'.repeat(120)],
    ['taller than the panel', ('/' + 'y'.repeat(60)).repeat(60)],
  ]) {
    await t.test(name, async () => {
      await bridge.fire('status', status({ folder }));
      const r = await rects(page, ['main', '#step-game', '#step-link', '#step-sync']);
      assert.ok(thirds(r), 'each panel keeps a third of the grid');
      assert.deepEqual(r['#step-game'], normal['#step-game']);
      const path = await page.evaluate(() => {
        const p = document.getElementById('game-path');
        return { fits: p.scrollWidth <= p.clientWidth };
      });
      assert.deepEqual(path, { fits: true });
      // A path taller than the panel is cut off inside it, above the buttons.
      assert.deepEqual(await layoutFaults(page), []);
      assert.deepEqual(await buttonsOutOfReach(page), []);
    });
  }
  await context.close();
});

test('text selection, disabled buttons, upper case and the footer lines', async () => {
  const { page, context } = await mainPage(status({ linking: true, link_code: 'WXYZ-1234' }));
  const selected = async (selector) => {
    await page.evaluate(() => window.getSelection().removeAllRanges());
    await page.click(selector, { clickCount: 3 });
    return page.evaluate(() => String(window.getSelection()).trim());
  };
  assert.equal(await selected('#link-code'), 'WXYZ-1234');
  for (const selector of ['#link-note', '#link-state', 'h1', '#foot-note', '.step .hint']) assert.equal(await selected(selector), '', selector);

  const looks = await page.evaluate(() => {
    const css = (id, prop) => getComputedStyle(document.getElementById(id))[prop];
    return {
      sync: [document.getElementById('sync').disabled, css('sync', 'opacity'), css('sync', 'cursor')],
      choose: [css('choose', 'opacity'), css('choose', 'cursor'), css('choose', 'textTransform')],
      keys: css('keys', 'textTransform'),
    };
  });
  assert.deepEqual(looks, { sync: [true, '0.45', 'default'], choose: ['1', 'pointer', 'uppercase'], keys: 'none' });

  const r = await rects(page, ['footer', '#keys', '#version', '#foot-note', 'label.check']);
  assert.ok(r['#foot-note'].top >= r['#keys'].bottom, 'the note starts a line of its own');
  assert.equal(r['#foot-note'].left, r.footer.left + 20);
  assert.equal(r['#version'].right, r.footer.right - 20);
  assert.ok(Math.abs(r['#version'].top + r['#version'].height / 2 - (r['#keys'].top + r['#keys'].height / 2)) < 1.5, 'the version is on the first line');
  await context.close();
});

// A text from the site as long as it comes: the error line shows three lines
// and scrolls, by wheel and by keys, while every panel button stays in reach.
test('a long error keeps every panel button in reach and scrolls to its end', async (t) => {
  for (const length of [300, 1500]) {
    for (const picture of ['ready', 'busy']) {
      await t.test(`${length} characters, ${picture}`, async () => {
        const words = Array.from({ length: length / 10 }, (_, i) => `err${String(i).padStart(5, '0')} `).join('');
        const error = words.slice(0, length - 4) + 'END.';
        const { page, context, bridge } = await mainPage(status({ ...PICTURES[picture], error }));
        await page.screenshot({ path: artifact(`index-error-${length}-${picture}.png`) });
        assert.deepEqual(await layoutFaults(page), []);
        assert.deepEqual(await buttonsOutOfReach(page), []);
        const line = await page.evaluate(() => {
          const e = document.getElementById('error');
          return { text: e.textContent, height: e.getBoundingClientRect().height, scrolls: e.scrollHeight > e.clientHeight };
        });
        assert.equal(line.text, error);
        assert.ok(line.height <= 3 * 14 * 1.45 + 22 + 0.5, `the line is ${line.height} px high`);
        if (length === 1500) assert.ok(line.scrolls, 'the line scrolls');

        // Tab reaches the line first; End scrolls it to the text's last word.
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'error');
        await page.keyboard.press('End');
        await page.waitForFunction(() => {
          const e = document.getElementById('error');
          return e.scrollTop + e.clientHeight >= e.scrollHeight - 1;
        });
        const end = await page.evaluate(() => {
          const e = document.getElementById('error').getBoundingClientRect();
          const range = document.createRange();
          const text = document.getElementById('error').firstChild;
          range.setStart(text, text.length - 4);
          range.setEnd(text, text.length);
          const r = range.getBoundingClientRect();
          return r.top >= e.top && r.bottom <= e.bottom;
        });
        assert.equal(end, true, 'the last word is in view');

        if (picture === 'ready') {
          await bridge.clear();
          await page.click('#vivure');
          await page.click('#sync');
          const sent = (await bridge.waitCalls(2)).filter((c) => c.cmd !== 'get_status');
          assert.deepEqual(sent, [{ cmd: 'open_site', args: { page: '/vivure' } }, { cmd: 'sync_now', args: {} }]);
        }
        await context.close();
      });
    }
  }
});
