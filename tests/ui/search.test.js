// The search window's page.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, openPage } = require('./harness');

const env = useBrowser();

const SIZE = { width: 560, height: 132 };

async function searchPage(opts = {}) {
  const opened = await openPage(env.browser, env.server.base + '/search.html', { viewport: SIZE, ...opts });
  // autofocus lands a moment after load; keys typed before it would be lost
  await opened.page.waitForFunction(() => document.activeElement.id === 'q');
  return opened;
}

const field = (page) => page.evaluate(() => ({ value: document.getElementById('q').value, focused: document.activeElement.id }));

test('the page as loaded: texts, attributes, and the field has the focus', async () => {
  const { page, context, bridge } = await searchPage();
  const shown = await page.evaluate(() => {
    const q = document.getElementById('q');
    return {
      title: document.title,
      bodyClass: document.body.className,
      label: document.querySelector('label[for="q"]').textContent,
      note: document.querySelector('form p').textContent,
      attrs: ['type', 'maxlength', 'spellcheck', 'placeholder', 'autofocus'].map((a) => q.getAttribute(a)),
      autocomplete: document.getElementById('form').getAttribute('autocomplete'),
    };
  });
  assert.deepEqual(shown, {
    title: 'Search varnok',
    bodyClass: 'search',
    label: 'Search varnok for an item',
    note: 'Enter opens it on your auction house in your browser. Esc closes this.',
    attrs: ['text', '80', 'false', 'Arcanite Bar', ''],
    autocomplete: 'off',
  });
  assert.equal((await field(page)).focused, 'q');
  assert.deepEqual(await bridge.log(), [{ listen: 'search-shown' }]);
  await context.close();
});

test('Enter sends the text as typed, or hides the window when there is none', async (t) => {
  const { page, context, bridge } = await searchPage();
  const table = [
    ['Arcanite Bar', { cmd: 'search_site', args: { text: 'Arcanite Bar' } }],
    ['  Arcanite   Bar ', { cmd: 'search_site', args: { text: '  Arcanite   Bar ' } }],
    ['<b>é</b>', { cmd: 'search_site', args: { text: '<b>é</b>' } }],
    ['', { cmd: 'hide_search', args: {} }],
    ['    ', { cmd: 'hide_search', args: {} }],
    ['a'.repeat(90), { cmd: 'search_site', args: { text: 'a'.repeat(80) } }], // the field keeps 80
  ];
  for (const [typed, sent] of table) {
    await t.test(typed.length > 20 ? `${typed.length} letters` : JSON.stringify(typed), async () => {
      await bridge.clear();
      await page.fill('#q', '');
      if (typed) await page.keyboard.insertText(typed);
      await page.keyboard.press('Enter');
      assert.deepEqual(await bridge.waitCalls(1), [sent]);
      assert.deepEqual(await field(page), { value: '', focused: 'q' });
      assert.equal(new URL(page.url()).pathname, '/search.html'); // the form never navigates
    });
  }
  await context.close();
});

test('Escape empties the field and hides the window', async () => {
  const { page, context, bridge } = await searchPage({ answers: { hide_search: { reject: 'no window' } } });
  await page.keyboard.type('Thorium');
  await page.keyboard.press('Escape');
  assert.deepEqual(await bridge.waitCalls(1), [{ cmd: 'hide_search', args: {} }]);
  assert.equal((await field(page)).value, '');
  await context.close();
});

test('Escape is taken by the page, so the web view passes nothing on to a window being hidden', async () => {
  const { page, context, bridge } = await searchPage();
  await page.evaluate(() => {
    window.addEventListener('keydown', (e) => { window.__escapeTaken = e.defaultPrevented; });
  });
  await page.keyboard.press('Escape');
  await bridge.waitCalls(1);
  assert.equal(await page.evaluate(() => window.__escapeTaken), true);
  await context.close();
});

test('a click beside the field leaves the focus in it, and typing goes on there', async (t) => {
  const { page, context } = await searchPage();
  const places = [
    ['the note', 'form p'],
    ['the label', 'label'],
    ['the padding', null],
  ];
  for (const [name, selector] of places) {
    await t.test(name, async () => {
      await page.fill('#q', 'Iron');
      if (selector) await page.click(selector);
      else await page.mouse.click(4, 4);
      await page.keyboard.type(' Ore');
      assert.deepEqual(await field(page), { value: 'Iron Ore', focused: 'q' });
    });
  }
  await context.close();
});

test('Tab and Shift+Tab keep the focus in the only field, and typing and Enter go on there', async (t) => {
  const { page, context, bridge } = await searchPage();
  for (const key of ['Tab', 'Shift+Tab']) {
    await t.test(key, async () => {
      await bridge.clear();
      await page.keyboard.type('Iron');
      for (let i = 0; i < 2; i++) {
        await page.keyboard.press(key);
        assert.deepEqual(await field(page), { value: 'Iron', focused: 'q' });
      }
      await page.keyboard.type(' Bar');
      await page.keyboard.press('Enter');
      assert.deepEqual(await bridge.waitCalls(1), [{ cmd: 'search_site', args: { text: 'Iron Bar' } }]);
    });
  }
  // WebKitGTK gives Shift+Tab the key "Unidentified" and the code Tab.
  const taken = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    document.getElementById('q').dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(taken, true);
  await context.close();
});

test('"search-shown" empties and focuses the field; window focus returns to the field', async () => {
  const { page, context, bridge, errors } = await searchPage({ answers: { search_site: { reject: 'x' } } });
  await page.keyboard.type('Elixir');
  await page.evaluate(() => document.getElementById('q').blur());
  assert.deepEqual(await field(page), { value: 'Elixir', focused: '' });
  await bridge.fire('search-shown', null);
  assert.deepEqual(await field(page), { value: '', focused: 'q' });

  await page.keyboard.type('Linen');
  await page.evaluate(() => document.getElementById('q').blur());
  await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
  assert.deepEqual(await field(page), { value: 'Linen', focused: 'q' });

  // Answers and rejections are not looked at.
  await page.keyboard.press('Enter');
  await bridge.waitCalls(1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('without HostBridge the script stops at once and wires nothing', async () => {
  const { page, context, errors } = await searchPage({ bridge: false });
  await page.keyboard.type('Thorium');
  await page.keyboard.press('Escape');
  assert.equal((await field(page)).value, 'Thorium');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the field text can be selected; the label and the note cannot', async () => {
  const { page, context } = await searchPage();
  await page.keyboard.type('Arcanite');
  await page.dblclick('form p');
  assert.equal(await page.evaluate(() => String(window.getSelection())), '');
  await page.dblclick('label');
  assert.equal(await page.evaluate(() => String(window.getSelection())), '');
  await page.dblclick('#q');
  assert.equal(await page.evaluate(() => {
    const q = document.getElementById('q');
    return q.value.slice(q.selectionStart, q.selectionEnd);
  }), 'Arcanite');
  await context.close();
});

// Playwright marks each later key-down of a held key as a repeat.
test('a held Enter searches once; the next press searches again', async () => {
  const { page, context, bridge } = await searchPage();
  await page.keyboard.type('Arcanite');
  for (let i = 0; i < 6; i++) await page.keyboard.down('Enter');
  await page.keyboard.up('Enter');
  await page.keyboard.type('Thorium');
  await page.keyboard.press('Enter');
  assert.deepEqual(await bridge.waitCalls(2), [
    { cmd: 'search_site', args: { text: 'Arcanite' } },
    { cmd: 'search_site', args: { text: 'Thorium' } },
  ]);
  await context.close();
});

// What counts is the page's own record of the keys held, not the event's
// repeat flag: WebKitGTK's can be set on a first press (through an input
// method) and cleared on a repeat (once another key went down or up).
test('an Enter key-down submits unless Enter is held, whatever its repeat flag', async (t) => {
  const cases = [
    ['first press flagged as a repeat', [['keydown', 'Enter', true]], false],
    ['held, flag lost to a Shift in between', [['keydown', 'Enter', false], ['keydown', 'Shift', false], ['keyup', 'Shift', false], ['keydown', 'Enter', false]], true],
    ['its release went to another window', [['keydown', 'Enter', false], ['blur'], ['focus'], ['keydown', 'Enter', true]], false],
  ];
  const { page, context } = await searchPage();
  for (const [name, events, cancelled] of cases) {
    await t.test(name, async () => {
      const got = await page.evaluate((list) => {
        const q = document.getElementById('q');
        let last = null;
        for (const [type, key, repeat] of list) {
          if (type === 'blur' || type === 'focus') {
            window.dispatchEvent(new FocusEvent(type));
            continue;
          }
          last = new KeyboardEvent(type, { key, code: key, repeat, bubbles: true, cancelable: true });
          q.dispatchEvent(last);
        }
        q.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', code: 'Enter', bubbles: true }));
        return last.defaultPrevented;
      }, events);
      assert.equal(got, cancelled);
    });
  }
  await context.close();
});
