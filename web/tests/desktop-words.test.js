import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { DESKTOP_TEXT } from '../shared/desktop-text.js';

// Every text the pages and the program show is written in this desktop's words: a Linux desktop
// has a tray icon, a file manager, a Super key and a settings app, not another system's menu bar,
// dock, Finder, Command key or preferences. Shown texts are the literals with Chinese in them;
// a literal of another platform's own spelling (an accelerator name, a key glyph table kept for
// other platforms) carries none and is left alone.

const root = fileURLToPath(new URL('../..', import.meta.url));
const FOLDERS = ['web/renderer', 'web/shared', 'app/src', 'zv-core/src', 'zv-audio', 'zv-touchbar'];
const SOURCE = /\.(js|cpp|hpp|c|h)$/;

const FOREIGN = [
  [/菜单栏/, DESKTOP_TEXT.statusIcon],
  [/程序坞|\bDock\b/, 'no dock here'],
  [/访达|\bFinder\b/, '文件管理器'],
  [/偏好设置|系统偏好/, '设置'],
  [/废纸篓/, '回收站'],
  [/启动台|钥匙串/, 'no such place here'],
  [/[⌘⌥⌃]/, 'Super, Alt, Ctrl'],
  [/\bCommand\b|\bCmd\b|\bOption\b/, 'Super, Ctrl, Alt'],
  [/\bMac\b|macOS|\.command\b/, 'this computer, its own way to start a program'],
];

function sourceFiles(folder) {
  const out = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'vendor' && entry.name !== 'node_modules') out.push(...sourceFiles(path));
    } else if (SOURCE.test(entry.name)) {
      out.push(path);
    }
  }
  return out;
}

// The quoted literals of a source text outside its line comments, escapes left as written.
function literalsOf(text) {
  const found = [];
  for (const line of text.split('\n')) {
    if (/^\s*(\/\/|\*|\/\*)/.test(line)) continue;
    for (const match of line.matchAll(/"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|`((?:[^`\\]|\\.)*)`/g)) {
      found.push(match[1] ?? match[2] ?? match[3]);
    }
  }
  return found;
}

const shown = (literal) => /[\u3040-\u30ff\u3400-\u9fff]/.test(literal);

test('the scan reads the shown texts of the pages and the program', () => {
  for (const folder of ['web/renderer', 'web/shared', 'app/src', 'zv-core/src']) {
    const texts = sourceFiles(join(root, folder)).flatMap((file) => literalsOf(readFileSync(file, 'utf8')).filter(shown));
    assert.ok(texts.length > 10, folder);
  }
  assert.deepEqual(literalsOf('const a = `点${b} → 读书`;\n  // "程序坞"\nf("x", \'菜单栏\');'), ['点${b} → 读书', 'x', '菜单栏']);
});

test('no shown text uses another desktop\'s words', () => {
  const faults = [];
  for (const folder of FOLDERS) {
    for (const file of sourceFiles(join(root, folder))) {
      for (const literal of literalsOf(readFileSync(file, 'utf8')).filter(shown)) {
        for (const [word, instead] of FOREIGN) {
          if (word.test(literal)) faults.push(`${relative(root, file)}: "${literal}" (say: ${instead})`);
        }
      }
    }
  }
  assert.deepEqual(faults, []);
});
