// Shared pieces of the page tests: a loopback server for the real files of ui/
// with the policy header the program sends, Debian's Chromium, and a test
// HostBridge placed into each page before its scripts run.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { before, after } = require('node:test');
const { chromium } = require('playwright-core');

const UI = path.resolve(__dirname, '../../ui');
const ARTIFACTS = path.join(__dirname, 'artifacts');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

function scriptHash(name) {
  const digest = crypto.createHash('sha256').update(fs.readFileSync(path.join(UI, name))).digest('base64');
  return `'sha256-${digest}'`;
}

// The policy of an HTML page: the fixed directives plus script-src with the two hashes.
function contentPolicy() {
  return (
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
    `script-src 'self' ${scriptHash('app.js')} ${scriptHash('search.js')}`
  );
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

// Serves the files of ui/ by exact name; any other path gets index.html, as the
// program's own page lookup does. `extra` maps a path to an HTML text of a test's own.
async function startServer(extra = {}) {
  const files = new Map();
  for (const name of fs.readdirSync(UI)) files.set('/' + name, fs.readFileSync(path.join(UI, name)));
  const policy = contentPolicy();
  const server = http.createServer((req, res) => {
    const p = new URL(req.url, 'http://127.0.0.1').pathname;
    let name = p;
    let body = extra[p];
    if (body === undefined) {
      if (!files.has(name)) name = '/index.html';
      body = files.get(name);
    } else {
      name = '/extra.html';
    }
    const type = TYPES[path.extname(name)] || 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((resolve) => server.close(resolve)) };
}

function launch() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true });
}

// Runs in the page before its scripts. Every invoke is recorded with a copy of its
// arguments and answered from `answers`: { resolve: value }, { reject: text } or
// { hold: true } (left pending until the test releases it); no entry answers null.
function installBridge(init) {
  const log = [];
  const answers = init.answers || {};
  const held = {};
  const listeners = {};
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  function settle(outcome, resolve, reject) {
    if ('reject' in outcome) reject(outcome.reject);
    else resolve(copy(outcome.resolve));
  }
  window.__bridge = {
    log,
    answers,
    fire(event, payload) {
      for (const cb of listeners[event] || []) cb({ payload: copy(payload) });
    },
    release(cmd, outcome) {
      const waiting = (held[cmd] || []).shift();
      if (!waiting) throw new Error('nothing held for ' + cmd);
      settle(outcome, waiting.resolve, waiting.reject);
    },
    heldCount(cmd) {
      return (held[cmd] || []).length;
    },
  };
  if (init.mac) Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });
  window.HostBridge = {
    invoke(cmd, args) {
      log.push({ cmd, args: copy(args) });
      return new Promise((resolve, reject) => {
        const outcome = answers[cmd];
        if (!outcome) resolve(null);
        else if (outcome.hold) (held[cmd] = held[cmd] || []).push({ resolve, reject });
        else settle(outcome, resolve, reject);
      });
    },
    listen(event, cb) {
      log.push({ listen: event });
      (listeners[event] = listeners[event] || []).push(cb);
      return Promise.resolve(() => {});
    },
  };
}

// One server and one browser for a test file, started before its tests and
// closed after them. The returned record gets `server` and `browser`.
function useBrowser(extra) {
  const env = {};
  before(async () => {
    [env.server, env.browser] = await Promise.all([startServer(extra), launch()]);
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// Opens a page with the test bridge. Options: answers, mac, bridge (false leaves
// HostBridge out), viewport, clock (a time in ms: installs a paused fake clock).
async function openPage(browser, url, opts = {}) {
  const context = await browser.newContext({ viewport: opts.viewport || { width: 980, height: 590 } });
  const page = await context.newPage();
  // Waits end when their condition holds; the limit is for a loaded machine.
  page.setDefaultTimeout(120_000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (opts.clock !== undefined) {
    // An installed clock runs on until paused, and it cannot be paused in its past.
    await page.clock.install({ time: opts.clock - 60_000 });
    await page.clock.pauseAt(opts.clock);
  }
  if (opts.bridge !== false) await page.addInitScript(installBridge, { answers: opts.answers || {}, mac: !!opts.mac });
  await page.goto(url);
  return { page, context, errors, bridge: new Bridge(page) };
}

// The test's handle on the page's bridge.
class Bridge {
  constructor(page) {
    this.page = page;
  }
  log() {
    return this.page.evaluate(() => window.__bridge.log);
  }
  calls() {
    return this.page.evaluate(() => window.__bridge.log.filter((e) => e.cmd));
  }
  clear() {
    return this.page.evaluate(() => window.__bridge.log.splice(0));
  }
  answer(cmd, outcome) {
    return this.page.evaluate(([c, o]) => (window.__bridge.answers[c] = o), [cmd, outcome]);
  }
  fire(event, payload) {
    return this.page.evaluate(([e, p]) => window.__bridge.fire(e, p), [event, payload]);
  }
  async release(cmd, outcome) {
    await this.page.waitForFunction((c) => window.__bridge.heldCount(c) > 0, cmd);
    await this.page.evaluate(([c, o]) => window.__bridge.release(c, o), [cmd, outcome]);
  }
  // Waits until at least n commands were recorded and returns them.
  async waitCalls(n) {
    await this.page.waitForFunction((k) => window.__bridge.log.filter((e) => e.cmd).length >= k, n);
    return this.calls();
  }
}

const NOW = 1_760_000_000; // seconds; pages under a fake clock read this as now

// A complete status record; `over` replaces members.
function status(over = {}) {
  return {
    linked: false,
    linking: false,
    link_code: null,
    account_name: null,
    device: 'kestrel',
    folder: null,
    flavour: null,
    files: [],
    addon_version: null,
    schedule: 'saved',
    next_check: null,
    autostart: false,
    hotkey: true,
    hotkey_taken: false,
    hotkey_keys: 'Control+Alt+Shift+KeyF',
    last_sync: null,
    last_message: null,
    error: null,
    version: '0.3.0',
    ...over,
  };
}

const FOLDER = '/home/ana/Games/World of Warcraft/_forever_';

// What the page shows, by element, in one flat record.
function snapshot(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const out = {};
    for (const id of ['version', 'game-path', 'game-note', 'link-state', 'link-note', 'sync-state', 'hotkey-label', 'foot-note']) {
      out[id] = $(id).textContent;
    }
    for (const id of ['error', 'link-code', 'addon']) {
      out[id] = $(id).textContent;
      out[id + ' hidden'] = $(id).hidden;
    }
    for (const id of ['step-game', 'step-link', 'step-sync']) out[id] = $(id).className;
    for (const id of ['link', 'link-with-code', 'cancel', 'unlink']) out[id + ' hidden'] = $(id).hidden;
    out['addon disabled'] = $('addon').disabled;
    out['sync disabled'] = $('sync').disabled;
    out.autostart = $('autostart').checked;
    out.hotkey = $('hotkey').checked;
    out.schedule = $('schedule').value;
    out.keys = $('keys').textContent;
    out['keys disabled'] = $('keys').disabled;
    out['keys on'] = $('keys').classList.contains('on');
    return out;
  });
}

function pick(record, keys) {
  const out = {};
  for (const k of keys) out[k] = record[k];
  return out;
}

function artifact(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

module.exports = { UI, NOW, FOLDER, useBrowser, openPage, status, snapshot, pick, artifact, contentPolicy };
