// The main page: draws each status record it receives and turns every press
// into one command for the native side. It keeps no copy of the settings.
(function () {
  'use strict';

  const SITE = 'varnok.com';
  const FOOT_NOTE = 'Closing this window keeps it running in the tray.';
  const FOOT_NOTE_NO_TRAY = 'Closing this window quits varnok Vede: no tray was found.';
  const PRESS_KEYS = 'Press the keys';
  const bridge = window.HostBridge;
  const mac = String(navigator.platform).includes('Mac');

  let latest = null;
  let capturing = false;
  // The foot note's own text, or '' for the default; the default follows
  // whether the native side last said a tray is there (assumed until told).
  let footText = '';
  let tray = true;

  const el = (id) => document.getElementById(id);
  const version = el('version');
  const error = el('error');
  const stepGame = el('step-game');
  const gamePath = el('game-path');
  const gameNote = el('game-note');
  const addon = el('addon');
  const stepLink = el('step-link');
  const linkState = el('link-state');
  const linkNote = el('link-note');
  const linkCode = el('link-code');
  const link = el('link');
  const linkWithCode = el('link-with-code');
  const cancel = el('cancel');
  const unlink = el('unlink');
  const stepSync = el('step-sync');
  const syncState = el('sync-state');
  const sync = el('sync');
  const autostart = el('autostart');
  const hotkey = el('hotkey');
  const hotkeyLabel = el('hotkey-label');
  const schedule = el('schedule');
  const keys = el('keys');
  const footNote = el('foot-note');

  // Null, false, 0 and the empty text all count as "not set".
  function isSet(v) {
    return v !== null && v !== undefined && v !== false && v !== 0 && v !== '';
  }

  function isStatus(answer) {
    return answer !== null && answer !== undefined && isSet(answer.version);
  }

  function errorText(e) {
    return e instanceof Error ? e.message : String(e);
  }

  // A direct command: nothing is drawn from its answer and a rejection is dropped.
  function send(cmd, args) {
    bridge.invoke(cmd, args || {}).catch(() => {});
  }

  function run(cmd, args) {
    return bridge.invoke(cmd, args || {}).then(
      (answer) => {
        if (isStatus(answer)) show(answer);
        return answer;
      },
      (e) => {
        error.textContent = errorText(e);
        error.hidden = false;
      },
    );
  }

  function refresh() {
    return run('get_status');
  }

  function nowSecs() {
    return Math.floor(Date.now() / 1000);
  }

  function ago(t) {
    const d = Math.max(0, nowSecs() - t);
    if (d < 90) return 'just now';
    if (d < 5400) return Math.round(d / 60) + ' minutes ago';
    if (d < 129600) return Math.round(d / 3600) + ' hours ago';
    return Math.round(d / 86400) + ' days ago';
  }

  function until(t) {
    const d = t - nowSecs();
    if (d < 45) return 'in under a minute';
    const n = Math.round(d / 60);
    return 'in about ' + n + (n === 1 ? ' minute' : ' minutes');
  }

  function versionParts(v) {
    const parts = String(v === null || v === undefined ? '' : v).split('.');
    const out = [];
    for (let i = 0; i < 3; i++) {
      const p = parts[i];
      out.push(p !== undefined && /^[0-9]+$/.test(p) ? Number(p) : 0);
    }
    return out;
  }

  function older(a, b) {
    const pa = versionParts(a);
    const pb = versionParts(b);
    for (let i = 0; i < 3; i++) {
      if (pa[i] !== pb[i]) return pa[i] < pb[i];
    }
    return false;
  }

  function pretty(k) {
    const text = k === null || k === undefined ? '' : String(k);
    return text
      .split('+')
      .map((part) => {
        if (part === 'Control') return 'Ctrl';
        if (part === 'Alt') return mac ? 'Option' : 'Alt';
        if (part === 'Super') return mac ? 'Cmd' : 'Win';
        if (part.startsWith('Key')) return part.slice(3);
        if (part.startsWith('Digit')) return part.slice(5);
        return part;
      })
      .join('+');
  }

  function defaultNote() {
    return tray ? FOOT_NOTE : FOOT_NOTE_NO_TRAY;
  }

  function note(text) {
    footText = text || '';
    footNote.textContent = footText || defaultNote();
  }

  function stopCapture() {
    capturing = false;
    keys.classList.remove('on');
    refresh();
  }

  function gameNoteText(s, v, newer) {
    if (!isSet(s.folder)) {
      return 'Choose your World of Warcraft folder. In the Battle.net app: the cog next to Play, then Show in Explorer.';
    }
    if (!isSet(v)) return 'The varnok Vivure addon is not installed in this game yet.';
    if (newer) return 'Addon version ' + v + ' is installed. Version ' + latest + ' is available.';
    const files = Array.isArray(s.files) ? s.files : [];
    if (files.length === 0) {
      return 'Addon version ' + v + ' is installed. Play, collect some auction mail, then log out or type /reload.';
    }
    return 'Addon version ' + v + ' installed. Saved file last written ' + ago(files[0].modified) + '.';
  }

  function linkNoteText(s) {
    if (isSet(s.linked)) {
      return 'This computer is called ' + s.device + ' on your account page. It can upload your addon file and nothing else.';
    }
    if (isSet(s.link_code)) return 'Type this code at ' + SITE + '/link. The page has opened in your browser.';
    if (isSet(s.linking)) return 'Sign in with Discord on the page that opened, then press Link this computer.';
    return 'Opens ' + SITE + ' in your browser. Sign in with Discord there and press Link this computer.';
  }

  function syncStateText(s, ready) {
    if (!ready) return 'Waiting for steps 1 and 2';
    let text;
    if (isSet(s.last_sync)) {
      text = (isSet(s.last_message) ? s.last_message : 'Uploaded.') + ' Last upload ' + ago(s.last_sync) + '.';
    } else {
      text = isSet(s.last_message) ? s.last_message : 'Ready. Your first upload happens after you next log out of the game.';
    }
    if (s.schedule === 'manual') text += ' Automatic sending is off.';
    else if (isSet(s.next_check)) text += ' Next check ' + until(s.next_check) + '.';
    return text;
  }

  // Writes a property only when it differs from what the element holds:
  // WebKit restyles and repaints even when a text is set to its own value, and
  // the status is drawn every 10 seconds while nothing changes.
  function put(node, prop, value) {
    if (node[prop] !== value) node[prop] = value;
  }

  function show(s) {
    put(version, 'textContent', 'Version ' + s.version);

    put(error, 'hidden', !isSet(s.error));
    put(error, 'textContent', isSet(s.error) ? String(s.error) : '');

    const v = s.addon_version;
    const newer = isSet(latest) && older(v, latest);
    put(stepGame, 'className', isSet(s.folder) && isSet(v) ? 'step done' : 'step todo');
    put(gamePath, 'textContent', isSet(s.folder) ? String(s.folder) : 'World of Warcraft: Forever was not found');
    put(gameNote, 'textContent', gameNoteText(s, v, newer));
    put(addon, 'hidden', !(isSet(s.folder) && (!isSet(v) || newer)));
    put(addon, 'textContent', isSet(v) ? 'Update the addon' : 'Install the addon');

    const linked = isSet(s.linked);
    const linking = isSet(s.linking);
    put(stepLink, 'className', linked ? 'step done' : 'step todo');
    if (linked) put(linkState, 'textContent', 'Linked to ' + (isSet(s.account_name) ? s.account_name : 'your account'));
    else put(linkState, 'textContent', linking ? 'Waiting for you in the browser' : 'Not linked');
    put(linkNote, 'textContent', linkNoteText(s));
    put(linkCode, 'hidden', !isSet(s.link_code));
    put(linkCode, 'textContent', isSet(s.link_code) ? String(s.link_code) : '');
    put(link, 'hidden', linked || linking);
    put(linkWithCode, 'hidden', linked || linking);
    put(cancel, 'hidden', !linking);
    put(unlink, 'hidden', !linked);

    // Uploading needs a link and a folder; the addon is not required.
    const ready = linked && isSet(s.folder);
    put(stepSync, 'className', ready ? 'step done' : 'step');
    put(sync, 'disabled', !ready);
    put(syncState, 'textContent', syncStateText(s, ready));

    put(autostart, 'checked', isSet(s.autostart));
    put(schedule, 'value', String(s.schedule));
    put(hotkey, 'checked', isSet(s.hotkey));
    put(keys, 'textContent', capturing ? PRESS_KEYS : pretty(s.hotkey_keys));
    put(keys, 'disabled', !isSet(s.hotkey));
    put(hotkeyLabel, 'textContent', isSet(s.hotkey_taken) ? 'Search box (those keys are taken):' : 'Search box on');
  }

  // Controls

  // A button that a press hides lets its neighbour move under the pointer,
  // so the second click of a double click (detail 2 and on) presses nothing.
  // Enter and Space give detail 0 and still press.
  function onPress(node, fn) {
    node.addEventListener('click', (e) => {
      if (e.detail > 1) return;
      fn();
    });
  }

  onPress(el('choose'), () => {
    run('choose_folder');
  });

  onPress(el('find'), () => {
    gamePath.textContent = 'Searching';
    run('find_game');
  });

  onPress(addon, () => {
    addon.disabled = true;
    run('install_addon').then(() => {
      addon.disabled = false;
    });
  });

  onPress(link, () => {
    run('start_link', { withCode: false }).then(refresh);
  });

  onPress(linkWithCode, () => {
    run('start_link', { withCode: true }).then(refresh);
  });

  onPress(cancel, () => {
    send('cancel_link');
  });

  onPress(unlink, () => {
    run('unlink');
  });

  onPress(sync, () => {
    syncState.textContent = 'Uploading';
    run('sync_now');
  });

  onPress(el('vivure'), () => {
    send('open_site', { page: '/vivure' });
  });

  autostart.addEventListener('change', () => {
    run('set_autostart', { on: autostart.checked });
  });

  hotkey.addEventListener('change', () => {
    run('set_hotkey', { on: hotkey.checked });
  });

  schedule.addEventListener('change', () => {
    run('set_schedule', { schedule: schedule.value });
  });

  // Key recording

  onPress(keys, () => {
    if (capturing) {
      note('');
      stopCapture();
      return;
    }
    capturing = true;
    keys.classList.add('on');
    keys.textContent = PRESS_KEYS;
    note('Hold at least two of Ctrl, Alt and Shift and press a letter, number or function key. Esc cancels.');
  });

  function tryKeys(combination) {
    bridge.invoke('set_search_keys', { keys: combination }).then(
      (answer) => {
        if (!isStatus(answer)) return;
        capturing = false;
        keys.classList.remove('on');
        note('Search box keys changed to ' + pretty(answer.hotkey_keys) + '.');
        show(answer);
      },
      (e) => {
        note(errorText(e));
        // Recording may have been ended while the answer was on its way.
        if (capturing) keys.textContent = PRESS_KEYS;
      },
    );
  }

  // The modifier a key is, by its value or else its physical code. WebKitGTK
  // calls the Super key "Super" (code "OSLeft") and never sets metaKey for it,
  // so a held Super is followed by its own key events.
  const MODIFIERS = { Control: 'Control', Alt: 'Alt', Shift: 'Shift', Meta: 'Super', OS: 'Super', Super: 'Super' };

  function modifierOf(e) {
    if (Object.hasOwn(MODIFIERS, e.key)) return MODIFIERS[e.key];
    const side = /^(\w+?)(Left|Right)$/.exec(e.code);
    return side && Object.hasOwn(MODIFIERS, side[1]) ? MODIFIERS[side[1]] : null;
  }

  // Keys held down: each physical key to the modifier it is, or null. A held
  // key repeats its key-down; one press is one action. WebKitGTK's own
  // repeat flag is not used: it forgets a held key once another key goes
  // down or up, and it marks the next real press of a key whose release
  // went to another window (the folder picker) as a repeat.
  const held = new Map();
  document.addEventListener(
    'keyup',
    (e) => {
      held.delete(e.code || e.key);
    },
    true,
  );
  // Keys released while another window has the focus are never seen here,
  // and key events still on their way when the focus left arrive after the
  // blur, their releases going to the other window: both ways start afresh.
  window.addEventListener('blur', () => held.clear());
  window.addEventListener('focus', () => held.clear());

  // Capture phase, so the focused control never sees the keys being recorded.
  document.addEventListener(
    'keydown',
    (e) => {
      const id = e.code || e.key;
      const repeat = held.has(id);
      const modifier = modifierOf(e);
      held.set(id, modifier);
      if (!capturing) {
        // Enter and Space press the focused button.
        if (repeat && (e.key === 'Enter' || e.key === ' ')) e.preventDefault();
        return;
      }
      e.preventDefault();
      if (repeat) return;
      if (e.key === 'Escape') {
        note('');
        stopCapture();
        return;
      }
      if (modifier) return;
      // The key's own flags tell Control, Alt and Shift; Super, which
      // WebKitGTK leaves out of them, is known from its own key events.
      const words = [];
      if (e.ctrlKey) words.push('Control');
      if (e.altKey) words.push('Alt');
      if (e.shiftKey) words.push('Shift');
      if (e.metaKey || [...held.values()].includes('Super')) words.push('Super');
      words.push(e.code);
      tryKeys(words.join('+'));
    },
    true,
  );

  // Start

  bridge.listen('status', (event) => {
    show(event.payload);
  });
  // Only a payload that says so means no tray.
  bridge.listen('tray', (event) => {
    tray = event.payload !== false;
    if (!footText) put(footNote, 'textContent', defaultNote());
  });
  bridge.invoke('latest_addon', {}).then(
    (answer) => {
      latest = answer === null || answer === undefined ? null : String(answer);
      refresh();
    },
    () => {},
  );
  refresh();
  setInterval(refresh, 30000);
})();
