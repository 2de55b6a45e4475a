import { test } from 'node:test';
import assert from 'node:assert/strict';

import { acceleratorFromEvent, isSuperCode, prettyShortcut, keyOfCode } from '../shared/shortcuts.js';

const press = (code, mods = '') => ({
  code,
  metaKey: mods.includes('M'),
  ctrlKey: mods.includes('C'),
  altKey: mods.includes('A'),
  shiftKey: mods.includes('S'),
});

test('a key press makes an accelerator from the physical key', () => {
  const cases = [
    [press('KeyD', 'MS'), 'Command+Shift+D'],
    [press('KeyD', 'S'), ''],
    [press('KeyD'), ''],
    [press('ShiftLeft', 'S'), ''],
    [press('MetaLeft', 'M'), ''],
    [press('F5'), 'F5'],
    [press('F12', 'S'), 'Shift+F12'],
    [press('Digit7', 'CA'), 'Control+Alt+7'],
    [press('ArrowLeft', 'ASMC'), 'Command+Control+Alt+Shift+Left'],
    [press('Space', 'A'), 'Alt+Space'],
    [press('Slash', 'C'), 'Control+/'],
    [press('Backquote', 'M'), 'Command+`'],
    [press('Backslash', 'M'), 'Command+\\'],
    [press('Numpad1', 'C'), ''],
    [press('IntlYen', 'C'), ''],
  ];
  for (const [event, accelerator] of cases) assert.equal(acceleratorFromEvent(event), accelerator, event.code);
  assert.equal(keyOfCode('F99'), 'F99');
  assert.equal(keyOfCode('F0'), '');
  assert.equal(keyOfCode(undefined), '');
});

test('on Linux only the Super key held makes Command, whatever the meta flag says', () => {
  const cases = [
    [press('KeyD', 'S'), true, 'Command+Shift+D'],
    [press('KeyD', 'MS'), false, ''],
    [press('KeyD', 'MAS'), false, 'Alt+Shift+D'],
    [press('KeyD', 'C'), true, 'Command+Control+D'],
    [press('OSLeft'), true, ''],
    [press('F3'), false, 'F3'],
  ];
  for (const [event, superHeld, accelerator] of cases) {
    assert.equal(acceleratorFromEvent(event, { platform: 'linux', superHeld }), accelerator, JSON.stringify([event, superHeld]));
  }
  assert.equal(acceleratorFromEvent(press('KeyD', 'S'), { platform: 'darwin', superHeld: true }), '');
  assert.deepEqual(['OSLeft', 'OSRight', 'MetaLeft', 'MetaRight', 'AltLeft', 'ControlLeft'].map(isSuperCode), [true, true, true, true, false, false]);
});

test('shortcuts read as glyphs on macOS and as key names on Linux', () => {
  const cases = [
    ['Command+Shift+D', '⌘⇧D', 'Super+Shift+D'],
    ['Control+Alt+Left', '⌃⌥Left', 'Ctrl+Alt+Left'],
    ['Command+Control+Alt+Shift+F1', '⌘⌃⌥⇧F1', 'Super+Ctrl+Alt+Shift+F1'],
    ['Control+=', '⌃=', 'Ctrl+='],
    ['Control++', '⌃+', 'Ctrl++'],
    ['', '', ''],
  ];
  for (const [accelerator, mac, linux] of cases) {
    assert.equal(prettyShortcut(accelerator, 'darwin'), mac);
    assert.equal(prettyShortcut(accelerator, 'linux'), linux);
  }
});

// The key is stored by its place; the user's layout decides what is shown on it. Keys the
// layout prints as a US keyboard does, and keys it has no label for, show as stored.
test('a shortcut shows its key as the keyboard layout labels it', () => {
  const german = { Y: 'Z', Z: 'Y', ';': 'Ö', '/': '-', '`': '^', D: 'D' };
  const french = { A: 'Q', Q: 'A', W: 'Z', Z: 'W', M: ',', 1: '&', ',': ';' };
  const cases = [
    ['Control+Alt+Y', german, 'Ctrl+Alt+Z'],
    ['Control+Alt+Z', german, 'Ctrl+Alt+Y'],
    ['Command+;', german, 'Super+Ö'],
    ['Control+Alt+`', german, 'Ctrl+Alt+^'],
    ['Control+Alt+D', german, 'Ctrl+Alt+D'],
    ['Control+Alt+A', french, 'Ctrl+Alt+Q'],
    ['Control+M', french, 'Ctrl+,'],
    ['Alt+Shift+1', french, 'Alt+Shift+&'],
    ['Control+Alt+,', french, 'Ctrl+Alt+;'],
    ['Control+Alt+F5', french, 'Ctrl+Alt+F5'],
    ['Control+Alt+Y', {}, 'Ctrl+Alt+Y'],
    ['Control+Alt+Y', undefined, 'Ctrl+Alt+Y'],
    ['Control+Alt+Y', null, 'Ctrl+Alt+Y'],
    ['', german, ''],
  ];
  for (const [accelerator, labels, shown] of cases)
    assert.equal(prettyShortcut(accelerator, 'linux', labels), shown, accelerator);
  assert.equal(prettyShortcut('Control+Alt+Y', 'darwin', german), '⌃⌥Z');
});
